import { afterEach, describe, expect, it } from 'vitest';

import type { AgentInfo, CatalogModel } from './records';
import { defaultModelFor, mergeSelections, readSelections, writeSelections } from './selections';

const model = (id: string, recommended = false): CatalogModel => ({
  id,
  name: id.toUpperCase(),
  billing: 'token',
  protocols: ['openai-chat'],
  recommended,
  inputPricePerMillion: 1,
  outputPricePerMillion: 2,
  cachedInputPricePerMillion: 0,
  cacheWriteInputPricePerMillion: 0,
});

const agent = (id: string, installed: boolean): AgentInfo => ({
  id,
  name: id,
  kind: 'cli',
  installed,
  configPath: null,
  configured: false,
  restartRequired: false,
});

describe('defaultModelFor', () => {
  it('prefers the agent default, then the first recommended, then the first model', () => {
    const models = [model('a'), model('b', true), model('claude-sonnet-5.5')];
    expect(defaultModelFor('claude-code', models)).toBe('claude-sonnet-5.5');
    expect(defaultModelFor('codex', models)).toBe('b');
    expect(defaultModelFor('codex', [model('x'), model('y')])).toBe('x');
    expect(defaultModelFor('unknown-agent', [model('x'), model('y', true)])).toBe('y');
    expect(defaultModelFor('codex', [])).toBeNull();
  });
});

describe('stored selections', () => {
  afterEach(() => localStorage.clear());
  const key = 'zavo.desktop.model-selection.v1.me@example.com';

  it('round-trips under the account e-mail and stores nothing without one', () => {
    writeSelections('me@example.com', { codex: ['a', 'b'] });
    expect(localStorage.getItem(key)).toBe('{"codex":["a","b"]}');
    expect(readSelections('me@example.com')).toEqual({ codex: ['a', 'b'] });
    writeSelections(null, { codex: ['c'] });
    expect(localStorage.length).toBe(1);
    expect(readSelections(null)).toEqual({});
  });

  it.each([
    ['not JSON', '{oops'],
    ['an array', '["a"]'],
    ['null', 'null'],
    ['a text', '"a"'],
  ])('reads %s as nothing stored', (_, text) => {
    localStorage.setItem(key, text);
    expect(readSelections('me@example.com')).toEqual({});
  });

  it('drops entries that are not lists of texts and cuts lists to 24 ids', () => {
    const long = Array.from({ length: 30 }, (_, i) => `m${i}`);
    localStorage.setItem(key, JSON.stringify({ pi: ['a', 7], hermes: 'a', codex: long, other: ['x'] }));
    expect(readSelections('me@example.com')).toEqual({ codex: long.slice(0, 24), other: ['x'] });
  });
});

describe('mergeSelections', () => {
  it('overlays memory on storage and gives installed agents without a selection a default', () => {
    const merged = mergeSelections(
      { codex: ['stored'], pi: ['stored-pi'], gone: ['kept'] },
      { codex: ['memory'], hermes: [] },
      [agent('codex', true), agent('pi', false), agent('hermes', true), agent('opencode', false)],
      [model('a'), model('b', true)],
    );
    expect(merged).toEqual({ codex: ['memory'], pi: ['stored-pi'], gone: ['kept'], hermes: ['b'] });
  });

  it('leaves agents without a selection when the catalog is empty', () => {
    expect(mergeSelections({}, {}, [agent('codex', true)], [])).toEqual({});
  });
});
