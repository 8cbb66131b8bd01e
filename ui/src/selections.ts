// Chosen models per agent: the preferred default model, and the selections
// kept per account in web storage. The first id of a selection is the
// agent's default model.

import type { AgentInfo, CatalogModel } from './records';
import { readStored, STORAGE_KEYS, writeStored } from './storage';

/** Agent id to the ordered list of chosen model ids. */
export type Selections = Record<string, string[]>;

/** The core accepts at most this many models for one agent. */
export const MAX_MODELS = 24;

const ANTHROPIC_DEFAULT = 'claude-sonnet-5.5';
const RESPONSES_DEFAULT = 'gpt-6.2-sol';
const GEMINI_DEFAULT = 'gemini-4-argon';
const CHAT_DEFAULT = 'deepseek-v4.1-flash-1017';

export const DEFAULT_MODELS: Record<string, string> = {
  'claude-code': ANTHROPIC_DEFAULT,
  'claude-desktop': ANTHROPIC_DEFAULT,
  codex: RESPONSES_DEFAULT,
  'grok-build': RESPONSES_DEFAULT,
  'gemini-cli': GEMINI_DEFAULT,
  opencode: CHAT_DEFAULT,
  openclaw: CHAT_DEFAULT,
  hermes: CHAT_DEFAULT,
  pi: CHAT_DEFAULT,
  'minimax-code': CHAT_DEFAULT,
  'kimi-code': CHAT_DEFAULT,
  'oh-my-pi': CHAT_DEFAULT,
  codebuddy: CHAT_DEFAULT,
};

/**
 * The agent's preferred model when the list holds it, else the first
 * recommended one, else the first one; nothing for an empty list.
 */
export function defaultModelFor(agentId: string, models: readonly CatalogModel[]): string | null {
  const preferred = DEFAULT_MODELS[agentId];
  if (preferred && models.some((m) => m.id === preferred)) return preferred;
  return (models.find((m) => m.recommended) ?? models[0])?.id ?? null;
}

/** The stored selections of an account; anything malformed reads as nothing. */
export function readSelections(email: string | null | undefined): Selections {
  if (!email) return {};
  const text = readStored(STORAGE_KEYS.modelSelection(email));
  if (text === null) return {};
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return {};
  }
  if (typeof value !== 'object' || value === null || Array.isArray(value)) return {};
  const selections: Selections = {};
  for (const [agentId, ids] of Object.entries(value)) {
    if (Array.isArray(ids) && ids.every((id) => typeof id === 'string')) {
      selections[agentId] = ids.slice(0, MAX_MODELS);
    }
  }
  return selections;
}

export function writeSelections(email: string | null | undefined, selections: Selections): void {
  if (!email) return;
  writeStored(STORAGE_KEYS.modelSelection(email), JSON.stringify(selections));
}

/**
 * The selections after an agent list arrives: the stored ones overlaid by
 * those already in memory, then a default model for every installed agent
 * that has none.
 */
export function mergeSelections(
  stored: Selections,
  inMemory: Selections,
  agentList: readonly AgentInfo[],
  catalogModels: readonly CatalogModel[],
): Selections {
  const merged: Selections = { ...stored, ...inMemory };
  for (const agent of agentList) {
    if (!agent.installed || (merged[agent.id]?.length ?? 0) > 0) continue;
    const model = defaultModelFor(agent.id, catalogModels);
    if (model) merged[agent.id] = [model];
  }
  return merged;
}
