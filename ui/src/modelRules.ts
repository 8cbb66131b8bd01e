// Which catalog models suit an agent: the wire protocols each agent can
// speak, the agents that take several models, how a selection stays on one
// protocol, and the texts built from a model or a configure result.

import { joinSentences, type Locale, type Translate } from './i18n/locale';
import type { CatalogModel } from './records';

const ANTHROPIC = 'anthropic';
const RESPONSES = 'openai-responses';
const CHAT = 'openai-chat';
const GEMINI = 'gemini';

/** The protocols through which each agent can call a model; an agent missing here has none. */
export const AGENT_PROTOCOLS: Readonly<Record<string, readonly string[]>> = {
  'claude-code': [ANTHROPIC],
  'claude-desktop': [ANTHROPIC],
  codex: [RESPONSES],
  'grok-build': [RESPONSES],
  'gemini-cli': [GEMINI],
  codebuddy: [CHAT],
  opencode: [CHAT],
  openclaw: [ANTHROPIC, CHAT],
  hermes: [ANTHROPIC, CHAT],
  pi: [ANTHROPIC, CHAT],
  'minimax-code': [ANTHROPIC, CHAT],
  'kimi-code': [ANTHROPIC, CHAT],
  'oh-my-pi': [ANTHROPIC, CHAT],
};

/** The agents whose selection may hold several models; the others take one. */
export const MULTI_MODEL_AGENTS: ReadonlySet<string> = new Set([
  'claude-code',
  'claude-desktop',
  'codex',
  'opencode',
  'openclaw',
  'hermes',
  'pi',
  'minimax-code',
  'kimi-code',
  'oh-my-pi',
  'codebuddy',
]);

/** Claude Code takes at most this many models in the configure dialog. */
export const CLAUDE_CODE_MODEL_LIMIT = 6;

/** The agents that reach the service through the local gateway. */
export const GATEWAY_AGENTS: ReadonlySet<string> = new Set(['claude-desktop', 'gemini-cli']);

const shares = (a: readonly string[], b: readonly string[]) => a.some((p) => b.includes(p));

/** The catalog models, in catalog order, that speak a protocol of the agent; all of them for an agent without protocols. */
export function filterByProtocol(catalog: readonly CatalogModel[], agentId: string): CatalogModel[] {
  const protocols = AGENT_PROTOCOLS[agentId];
  if (!protocols) return [...catalog];
  return catalog.filter((model) => shares(model.protocols, protocols));
}

/** The agent's protocols narrowed by every model of `ids` that the catalog holds. */
export function commonProtocols(ids: readonly string[], catalog: readonly CatalogModel[], agentId: string): string[] {
  let common = [...(AGENT_PROTOCOLS[agentId] ?? [])];
  if (common.length === 0) return common;
  for (const id of ids) {
    const model = catalog.find((m) => m.id === id);
    if (model) common = common.filter((p) => model.protocols.includes(p));
  }
  return common;
}

/**
 * The ids, in order, that `models` holds and that keep one protocol in common
 * with the agent and every id kept before them.
 */
export function chainFilter(ids: readonly string[], models: readonly CatalogModel[], agentId: string): string[] {
  const protocols = AGENT_PROTOCOLS[agentId];
  let running = protocols ? [...protocols] : null;
  const kept: string[] = [];
  for (const id of ids) {
    const model = models.find((m) => m.id === id);
    if (!model) continue;
    if (running) {
      if (!shares(model.protocols, running)) continue;
      running = running.filter((p) => model.protocols.includes(p));
    }
    kept.push(id);
  }
  return kept;
}

/** The dialog's list: the agent's compatible models, recommended first, then by id. */
export function dialogModels(catalog: readonly CatalogModel[], agentId: string): CatalogModel[] {
  return filterByProtocol(catalog, agentId).sort(
    (a, b) => Number(b.recommended) - Number(a.recommended) || a.id.localeCompare(b.id),
  );
}

/** "$in / $out per 1M tokens", each price with exactly four decimals. */
export function formatPrice(model: CatalogModel, t: Translate): string {
  return `$${model.inputPricePerMillion.toFixed(4)} / $${model.outputPricePerMillion.toFixed(4)} ${t('priceSuffix')}`;
}

/** The notice after configuring one agent from its dialog. */
export function configuredMessage(
  agent: { id: string; name: string },
  backupPath: string | null | undefined,
  locale: Locale,
  t: Translate,
): string {
  const parts = [t('configured', { name: agent.name })];
  if (typeof backupPath === 'string' && backupPath !== '') parts.push(t('backupAt', { path: backupPath }));
  parts.push(t('restart', { name: agent.name }));
  if (GATEWAY_AGENTS.has(agent.id)) parts.push(t('keepRunning'));
  return joinSentences(parts, locale);
}

/** Display names joined the way the language lists them. */
export function joinNames(names: readonly string[], locale: Locale): string {
  return names.join(locale === 'zh' || locale === 'ja' ? '、' : ', ');
}
