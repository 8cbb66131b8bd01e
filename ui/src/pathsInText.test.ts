import { describe, expect, it } from 'vitest';

import { pathParts, rememberedPaths, rememberPath, splitPaths } from './pathsInText';

const paths = (text: string, known: string[] = []) =>
  splitPaths(text, known)
    .filter((piece) => piece.path)
    .map((piece) => piece.text);

describe('paths in text', () => {
  it('cuts a path after each separator only', () => {
    expect(pathParts('/home/ana-maria/.kimi-code/config.toml')).toEqual(['/', 'home/', 'ana-maria/', '.kimi-code/', 'config.toml']);
    expect(pathParts('C:\\Users\\ana-maria\\x')).toEqual(['C:\\', 'Users\\', 'ana-maria\\', 'x']);
  });

  it.each([
    ['Previous config backed up to /home/ana-maria/.claude/settings.json.bak.', [], ['/home/ana-maria/.claude/settings.json.bak']],
    ['原配置已备份到 /home/ana-maria/a-b.toml。', [], ['/home/ana-maria/a-b.toml']],
    ['Pi を ~/work/web-app で起動しました。', [], ['~/work/web-app']],
    ['/tmp/x-y could not be written', [], ['/tmp/x-y']],
    ['Only connection fields (Base URL / API key / model) are changed.', [], []],
    ['Service at https://api.example.com/v1/models failed', [], []],
    ['a/b and c/d-e are relative', [], []],
    // A remembered path is found whole, spaces and all; others still by their look.
    [
      'Backed up to /home/ada/.local/share/Kelvara Desktop/backups/gemini-cli/.env.1. Not /tmp/a-b.',
      ['/home/ada/.local/share/Kelvara Desktop/backups/gemini-cli/.env.1', '/home/ada/.local/share/Kelvara Desktop'],
      ['/home/ada/.local/share/Kelvara Desktop/backups/gemini-cli/.env.1', '/tmp/a-b'],
    ],
  ])('%s', (text, known, expected) => {
    expect(paths(text, known)).toEqual(expected);
    expect(
      splitPaths(text, known)
        .map((piece) => piece.text)
        .join(''),
    ).toBe(text);
  });

  it('remembers recent paths, each once', () => {
    rememberPath('/a/b c/d');
    rememberPath('relative');
    rememberPath(null);
    rememberPath('/a/b c/d');
    expect(rememberedPaths().filter((p) => p === '/a/b c/d')).toHaveLength(1);
    expect(rememberedPaths()).not.toContain('relative');
    for (let i = 0; i < 40; i++) rememberPath(`/tmp/${i}`);
    expect(rememberedPaths()).toHaveLength(32);
    expect(rememberedPaths()).not.toContain('/a/b c/d');
  });
});
