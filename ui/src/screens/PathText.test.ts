import { describe, expect, it } from 'vitest';

import { pathParts, splitPaths } from './PathText';

const paths = (text: string) => splitPaths(text).filter((piece) => piece.path).map((piece) => piece.text);

describe('paths in text', () => {
  it('cuts a path after each separator only', () => {
    expect(pathParts('/home/ana-maria/.kimi-code/config.toml')).toEqual(['/', 'home/', 'ana-maria/', '.kimi-code/', 'config.toml']);
    expect(pathParts('C:\\Users\\ana-maria\\x')).toEqual(['C:\\', 'Users\\', 'ana-maria\\', 'x']);
  });

  it.each([
    ['Previous config backed up to /home/ana-maria/.claude/settings.json.bak.', ['/home/ana-maria/.claude/settings.json.bak']],
    ['原配置已备份到 /home/ana-maria/a-b.toml。', ['/home/ana-maria/a-b.toml']],
    ['Pi を ~/work/web-app で起動しました。', ['~/work/web-app']],
    ['/tmp/x-y could not be written', ['/tmp/x-y']],
    ['Only connection fields (Base URL / API key / model) are changed.', []],
    ['Service at https://api.example.com/v1/models failed', []],
    ['a/b and c/d-e are relative', []],
  ])('%s', (text, expected) => {
    expect(paths(text)).toEqual(expected);
    expect(splitPaths(text).map((piece) => piece.text).join('')).toBe(text);
  });
});
