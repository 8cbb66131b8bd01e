// The configure dialog's flows: opening it fetches the catalog afresh under
// a request number (only the newest request's answer is applied), ticking
// keeps the selection within the agent's limits, and confirming writes the
// agent's configuration through the core.

import { useCallback, useRef } from 'react';

import { closedDialog, errorText, type AppState } from './appState';
import * as api from './commands';
import {
  chainFilter,
  CLAUDE_CODE_MODEL_LIMIT,
  configuredMessage,
  dialogModels,
  filterByProtocol,
  GATEWAY_AGENTS,
  MULTI_MODEL_AGENTS,
} from './modelRules';
import { rememberPath } from './pathsInText';
import type { AgentInfo, CatalogModel } from './records';
import { defaultModelFor } from './selections';
import type { AppController } from './useApp';

export interface DialogActions {
  onOpenConfigure(agent: AgentInfo): Promise<void>;
  onCloseConfigure(): void;
  onConfirmConfigure(): Promise<void>;
  onToggleModel(id: string): void;
  onChooseDefault(id: string): void;
  /** The element that had the focus when the dialog opened. */
  returnFocus(): Element | null;
}

/** The selection after ticking or unticking `id` in the dialog of `agentId`. */
export function toggledSelection(selection: readonly string[], id: string, agentId: string): string[] {
  if (selection.includes(id)) return selection.filter((s) => s !== id);
  if (!MULTI_MODEL_AGENTS.has(agentId)) return [id];
  if (agentId === 'claude-code' && selection.length >= CLAUDE_CODE_MODEL_LIMIT) return [...selection];
  return [...selection, id];
}

/** The selection with `id` moved to the front, the others in their order. */
export function withDefault(selection: readonly string[], id: string): string[] {
  if (!selection.includes(id)) return [...selection];
  return [id, ...selection.filter((s) => s !== id)];
}

/**
 * The dialog's selection once the catalog has arrived: the ticked ids that
 * stay compatible, else the agent's default model, else nothing.
 */
export function loadedSelection(selection: readonly string[], catalog: readonly CatalogModel[], agentId: string): string[] {
  const compatible = filterByProtocol(catalog, agentId);
  const known = selection.filter((id) => compatible.some((m) => m.id === id));
  const kept = chainFilter(known, compatible, agentId);
  if (kept.length > 0) return kept;
  const model = defaultModelFor(agentId, compatible);
  return model ? [model] : [];
}

export function useConfigureDialog(app: AppController): DialogActions {
  const { state, setState, update, runExclusive, busyNow, text, localeNow, refreshProxy } = app;
  const { nextDialogRequest, currentDialogRequest } = app;
  const focusBefore = useRef<Element | null>(null);

  const onOpenConfigure = useCallback(
    async (agent: AgentInfo) => {
      if (busyNow()) return;
      const request = nextDialogRequest();
      if (state.dialogAgentId === null) focusBefore.current = document.activeElement;
      setState((s) => ({
        ...s,
        dialogRequest: request,
        dialogAgentId: agent.id,
        dialogSelection: s.selections[agent.id] ?? [],
        dialogReady: false,
        dialogError: '',
        dialogLoading: true,
      }));
      let patch: (s: AppState) => Partial<AppState>;
      try {
        const catalog = await api.catalog();
        patch = (s) => ({
          catalog,
          dialogSelection: loadedSelection(s.dialogSelection, catalog, agent.id),
          dialogReady: true,
        });
      } catch (error) {
        patch = () => ({ dialogSelection: [], dialogReady: false, dialogError: errorText(error) });
      }
      // A reopening or a closing since then makes this answer stale.
      if (currentDialogRequest() !== request) return;
      setState((s) => (s.dialogRequest !== request ? s : { ...s, ...patch(s), dialogLoading: false }));
    },
    [state.dialogAgentId, setState, busyNow, nextDialogRequest, currentDialogRequest],
  );

  const onCloseConfigure = useCallback(() => {
    if (busyNow()) return;
    const request = nextDialogRequest();
    setState((s) => ({ ...s, ...closedDialog(request) }));
  }, [setState, busyNow, nextDialogRequest]);

  const onToggleModel = useCallback(
    (id: string) => {
      if (busyNow()) return;
      setState((s) =>
        s.dialogAgentId === null ? s : { ...s, dialogSelection: toggledSelection(s.dialogSelection, id, s.dialogAgentId) },
      );
    },
    [setState, busyNow],
  );

  const onChooseDefault = useCallback(
    (id: string) => {
      if (busyNow()) return;
      setState((s) => ({ ...s, dialogSelection: withDefault(s.dialogSelection, id) }));
    },
    [setState, busyNow],
  );

  const onConfirmConfigure = useCallback(async () => {
    const agent = state.agents.find((a) => a.id === state.dialogAgentId);
    if (!agent || !state.dialogReady) return;
    const models = chainFilter(state.dialogSelection, dialogModels(state.catalog, agent.id), agent.id);
    if (models.length === 0) {
      update({ dialogError: text('selectModel') });
      return;
    }
    await runExclusive(agent.id, async (account) => {
      account.update({ dialogError: '', notice: '' });
      let backupPath: string | null;
      try {
        backupPath = (await api.configure(agent.id, models))?.backupPath ?? null;
      } catch (error) {
        account.update({ dialogError: errorText(error) });
        return;
      }
      rememberPath(backupPath);
      account.setState((s) => ({
        ...s,
        selections: { ...s.selections, [agent.id]: models },
        agents: s.agents.map((a) => (a.id === agent.id ? { ...a, configured: true } : a)),
        notice: configuredMessage(agent, backupPath, localeNow(), text),
        statusAgent: agent.id,
        dialogAgentId: null,
        dialogSelection: [],
        dialogReady: false,
      }));
      // Configuring a gateway agent has started the gateway.
      if (GATEWAY_AGENTS.has(agent.id)) void refreshProxy();
      try {
        account.update({ agents: await api.agents() });
      } catch {
        // The agent stays marked configured from the local update.
      }
    });
  }, [state, update, runExclusive, text, localeNow, refreshProxy]);

  const returnFocus = useCallback(() => focusBefore.current, []);

  return { onOpenConfigure, onCloseConfigure, onConfirmConfigure, onToggleModel, onChooseDefault, returnFocus };
}
