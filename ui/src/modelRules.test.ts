import { describe, expect, it } from 'vitest';

import { translate, type Locale } from './i18n/locale';
import {
  AGENT_PROTOCOLS,
  chainFilter,
  commonProtocols,
  configuredMessage,
  dialogModels,
  filterByProtocol,
  formatPrice,
  joinNames,
  MULTI_MODEL_AGENTS,
} from './modelRules';
import type { CatalogModel } from './records';
import { DEFAULT_MODELS } from './selections';
import { loadedSelection, toggledSelection, withDefault } from './useConfigureDialog';
import { configureAllNotice } from './useConnect';

const model = (id: string, protocols: string[], recommended = false): CatalogModel => ({
  id,
  name: `${id} name`,
  billing: 'token',
  protocols,
  recommended,
  inputPricePerMillion: 3,
  outputPricePerMillion: 15,
  cachedInputPricePerMillion: 0,
  cacheWriteInputPricePerMillion: 0,
});

const A = model('a', ['anthropic']);
const B = model('b', ['openai-chat']);
const C = model('c', ['anthropic', 'openai-chat']);
const R = model('r', ['openai-responses'], true);
const G = model('g', ['gemini']);
const CATALOG = [A, B, C, R, G];
const en = (key: Parameters<typeof translate>[1], values?: Record<string, string | number>) =>
  translate('en', key, values);

describe('agent tables', () => {
  it('covers the thirteen agents, eleven of them multi-model', () => {
    expect(Object.keys(AGENT_PROTOCOLS).sort()).toEqual(Object.keys(DEFAULT_MODELS).sort());
    expect(Object.keys(AGENT_PROTOCOLS)).toHaveLength(13);
    expect(MULTI_MODEL_AGENTS.size).toBe(11);
    expect(MULTI_MODEL_AGENTS.has('gemini-cli') || MULTI_MODEL_AGENTS.has('grok-build')).toBe(false);
  });
});

describe('filterByProtocol', () => {
  it.each([
    ['claude-code', ['a', 'c']],
    ['codex', ['r']],
    ['gemini-cli', ['g']],
    ['opencode', ['b', 'c']],
    ['openclaw', ['a', 'b', 'c']],
    ['unknown-agent', ['a', 'b', 'c', 'r', 'g']],
  ])('%s keeps %j in catalog order', (agentId, ids) => {
    expect(filterByProtocol(CATALOG, agentId).map((m) => m.id)).toEqual(ids);
  });
});

describe('commonProtocols', () => {
  it.each([
    [[], 'openclaw', ['anthropic', 'openai-chat']],
    [['a'], 'openclaw', ['anthropic']],
    [['c'], 'openclaw', ['anthropic', 'openai-chat']],
    [['a', 'b'], 'openclaw', []],
    [['missing', 'b'], 'hermes', ['openai-chat']],
    [['a'], 'unknown-agent', []],
  ])('%j for %s gives %j', (ids, agentId, expected) => {
    expect(commonProtocols(ids, CATALOG, agentId)).toEqual(expected);
  });
});

describe('chainFilter', () => {
  it.each([
    // The first model narrows the protocol; a later one must share it.
    [['a', 'b', 'c'], 'openclaw', ['a', 'c']],
    [['b', 'a', 'c'], 'openclaw', ['b', 'c']],
    [['c', 'a', 'b'], 'openclaw', ['c', 'a']],
    [['missing', 'a'], 'claude-code', ['a']],
    [['r', 'a'], 'claude-code', ['a']],
    [['g', 'r', 'missing'], 'unknown-agent', ['g', 'r']],
    [[], 'codex', []],
  ])('%j for %s keeps %j', (ids, agentId, expected) => {
    expect(chainFilter(ids, CATALOG, agentId)).toEqual(expected);
  });
});

describe('the dialog list and its selection', () => {
  it('lists recommended models first, then by id', () => {
    const list = [model('z', ['anthropic']), model('m', ['anthropic'], true), model('b2', ['anthropic'])];
    expect(dialogModels(list, 'claude-code').map((m) => m.id)).toEqual(['m', 'b2', 'z']);
  });

  it.each([
    ['keeps the compatible chain of a stored selection', ['a', 'b', 'c'], CATALOG, 'openclaw', ['a', 'c']],
    ['drops ids the catalog lacks', ['gone', 'c'], CATALOG, 'pi', ['c']],
    ['falls back to the agent default', ['gone'], [...CATALOG, model('gpt-6.2-sol', ['openai-responses'])], 'codex', ['gpt-6.2-sol']],
    ['then to the first recommended compatible model', [], [A, model('x', ['anthropic'], true)], 'claude-code', ['x']],
    ['then to the first compatible model', [], [B, A, C], 'claude-code', ['a']],
    ['and to nothing without a compatible model', ['a'], [B], 'claude-code', []],
  ])('%s', (_, selection, catalog, agentId, expected) => {
    expect(loadedSelection(selection, catalog, agentId)).toEqual(expected);
  });

  it.each([
    ['unticks a ticked id', ['a', 'c'], 'a', 'openclaw', ['c']],
    ['appends for a multi-model agent', ['a'], 'c', 'openclaw', ['a', 'c']],
    ['replaces for a single-model agent', ['g1'], 'g2', 'gemini-cli', ['g2']],
    ['replaces for grok-build', ['r1'], 'r2', 'grok-build', ['r2']],
    ['stops Claude Code at six', ['1', '2', '3', '4', '5', '6'], '7', 'claude-code', ['1', '2', '3', '4', '5', '6']],
    ['lets Claude Code untick at six', ['1', '2', '3', '4', '5', '6'], '6', 'claude-code', ['1', '2', '3', '4', '5']],
    ['lets other agents pass 24', Array.from({ length: 24 }, (_, i) => `m${i}`), 'x', 'opencode', [...Array.from({ length: 24 }, (_, i) => `m${i}`), 'x']],
  ])('ticking %s', (_, selection, id, agentId, expected) => {
    expect(toggledSelection(selection, id, agentId)).toEqual(expected);
  });

  it('moves the chosen default to the front and keeps the others in order', () => {
    expect(withDefault(['a', 'b', 'c'], 'c')).toEqual(['c', 'a', 'b']);
    expect(withDefault(['a', 'b'], 'x')).toEqual(['a', 'b']);
  });
});

describe('texts', () => {
  it('formats both prices with four decimals', () => {
    expect(formatPrice({ ...A, inputPricePerMillion: 0.1, outputPricePerMillion: 12.345678 }, en)).toBe(
      '$0.1000 / $12.3457 per 1M tokens',
    );
  });

  it.each([
    [
      { id: 'claude-desktop', name: 'Claude Desktop' },
      '/b/claude.json.bak',
      'Claude Desktop configured. Previous config backed up to /b/claude.json.bak. Restart Claude Desktop to use it. Keep ZAVO Desktop running while you use it.',
    ],
    [{ id: 'claude-code', name: 'Claude Code' }, null, 'Claude Code configured. Restart Claude Code to use it.'],
    [{ id: 'gemini-cli', name: 'Gemini CLI' }, '', 'Gemini CLI configured. Restart Gemini CLI to use it. Keep ZAVO Desktop running while you use it.'],
  ])('the configured notice for %j', (agent, backup, expected) => {
    expect(configuredMessage(agent, backup, 'en', en)).toBe(expected);
  });

  it.each<[Locale, string]>([
    ['zh', 'A、B'],
    ['ja', 'A、B'],
    ['en', 'A, B'],
    ['es', 'A, B'],
  ])('joins names in %s', (locale, expected) => {
    expect(joinNames(['A', 'B'], locale)).toBe(expected);
  });

  it.each([
    [['A', 'B'], [], 'Configured: A, B. Restart the tools to use them.'],
    [['A', 'B'], ['C'], 'Configured: A, B. Failed: C.'],
    [[], ['A', 'B'], 'Failed: A, B.'],
  ])('configure-all with done %j and failed %j', (done, failed, expected) => {
    expect(configureAllNotice(done, failed, 'en', en)).toBe(expected);
  });

  it('lists configure-all names with the Chinese separator and no space after "。"', () => {
    const zh = (key: Parameters<typeof translate>[1], values?: Record<string, string | number>) =>
      translate('zh', key, values);
    expect(configureAllNotice(['A', 'B'], ['C'], 'zh', zh)).toBe('已配置：A、B。失败：C。');
  });

  it.each<[Locale, string]>([
    ['zh', 'Gemini CLI 已配置。原配置已备份到 /b/.env。重启 Gemini CLI 后即可使用。使用期间请保持 ZAVO Desktop 运行。'],
    ['ja', 'Gemini CLI を設定しました。以前の設定は /b/.env にバックアップしました。Gemini CLI を再起動すると使えます。使用中は ZAVO Desktop を起動したままにしてください。'],
    ['es', `${translate('es', 'configured', { name: 'Gemini CLI' })} ${translate('es', 'backupAt', { path: '/b/.env' })} ${translate('es', 'restart', { name: 'Gemini CLI' })} ${translate('es', 'keepRunning')}`],
  ])('joins the configured notice\'s sentences the way %s writes them', (locale, expected) => {
    const t = (key: Parameters<typeof translate>[1], values?: Record<string, string | number>) =>
      translate(locale, key, values);
    expect(configuredMessage({ id: 'gemini-cli', name: 'Gemini CLI' }, '/b/.env', locale, t)).toBe(expected);
  });
});
