// The connect view's actions: install or update an agent, launch it in a
// project folder, open the Codex desktop app, and configure every installed
// agent at once. Each runs alone under the shared busy marker.

import { useCallback } from 'react';

import { errorText, type AppState } from './appState';
import * as api from './commands';
import { joinSentences, type Locale, type Translate } from './i18n/locale';
import { chainFilter, filterByProtocol, GATEWAY_AGENTS, joinNames } from './modelRules';
import { rememberPath } from './pathsInText';
import type { AgentInfo } from './records';
import { defaultModelFor } from './selections';
import { readStored, STORAGE_KEYS, writeStored } from './storage';
import type { AppController } from './useApp';

export interface ConnectActions {
  onInstall(agent: AgentInfo): Promise<void>;
  onLaunch(agent: AgentInfo): Promise<void>;
  onLaunchCodexDesktop(): Promise<void>;
  onConfigureAll(): Promise<void>;
  toggleShowAll(): void;
}

/** The Codex desktop app's display name in the launch notice. */
const CODEX_DESKTOP_NAME = 'Codex Desktop';

/** Claude Desktop's install only opens the vendor's download page. */
const DOWNLOAD_ONLY = 'claude-desktop';

const markInstalled = (agents: readonly AgentInfo[], id: string) =>
  agents.map((a) => (a.id === id ? { ...a, installed: true } : a));

/**
 * The outcome of configure-all: every name when all succeeded, else the
 * succeeded names (when any) and the failed ones.
 */
export function configureAllNotice(done: string[], failed: string[], locale: Locale, t: Translate): string {
  const names = (list: string[]) => ({ names: joinNames(list, locale) });
  if (failed.length === 0) return t('allDoneAll', names(done));
  const succeeded = done.length > 0 ? t('allDone', names(done)) : '';
  return joinSentences([succeeded, t('allFailed', names(failed))], locale);
}

export function useConnect(app: AppController): ConnectActions {
  const { state, runExclusive, text, localeNow, refreshProxy } = app;

  const onInstall = useCallback(
    (agent: AgentInfo) =>
      runExclusive(`install:${agent.id}`, async ({ update, setState }) => {
        update({ error: '', notice: '', statusAgent: agent.id });
        let result;
        try {
          result = await api.installAgent(agent.id);
        } catch (error) {
          update({ error: errorText(error) });
          return;
        }
        update({ notice: result.message });
        if (agent.id === DOWNLOAD_ONLY) return;

        setState((s) => {
          const selections = { ...s.selections };
          if ((selections[agent.id]?.length ?? 0) === 0) {
            const model = defaultModelFor(agent.id, s.catalog);
            if (model) selections[agent.id] = [model];
          }
          return { ...s, agents: markInstalled(s.agents, agent.id), selections };
        });
        try {
          // Detection may not see a fresh install yet; the card shows it installed anyway.
          const detected = await api.agents();
          update({ agents: markInstalled(detected, agent.id) });
        } catch {
          // The list stays as it was.
        }
        try {
          update({ runtime: await api.runtimeStatus() });
        } catch {
          // The runtime line stays as it was.
        }
        api.launchStatus().then(
          (launchStatus) => update({ launchStatus }),
          () => undefined,
        );
      }),
    [runExclusive],
  );

  const onLaunch = useCallback(
    (agent: AgentInfo) =>
      runExclusive(`launch:${agent.id}`, async ({ update }) => {
        update({ error: '', notice: '', statusAgent: agent.id });
        let cwd: string | null = null;
        if (agent.id !== DOWNLOAD_ONLY) {
          let picked: string | null;
          try {
            picked = await api.pickFolder(readStored(STORAGE_KEYS.lastLaunchDir), text('chooseProjectFolder'), {
              accept: text('selectFolder'),
              cancel: text('cancel'),
            });
          } catch (error) {
            update({ error: errorText(error) });
            return;
          }
          if (typeof picked !== 'string' || picked === '') return;
          writeStored(STORAGE_KEYS.lastLaunchDir, picked);
          cwd = picked;
        }
        try {
          await api.launchAgent(agent.id, cwd);
          rememberPath(cwd);
          update({
            notice:
              cwd === null ? text('launched', { name: agent.name }) : text('launchedIn', { name: agent.name, path: cwd }),
          });
        } catch (error) {
          update({ error: errorText(error) });
        }
      }),
    [runExclusive, text],
  );

  const onLaunchCodexDesktop = useCallback(
    () =>
      runExclusive('launch:codex-desktop', async ({ update }) => {
        update({ error: '', notice: '', statusAgent: 'codex' });
        try {
          await api.launchCodexDesktop();
          update({ notice: text('launched', { name: CODEX_DESKTOP_NAME }) });
        } catch (error) {
          update({ error: errorText(error) });
        }
      }),
    [runExclusive, text],
  );

  const onConfigureAll = useCallback(() => {
    // The catalog and selections as they stand when the button is pressed.
    const { agents, catalog, selections } = state;
    const installed = agents.filter((a) => a.installed);
    return runExclusive('all', async ({ update, setState }) => {
      update({ error: '', notice: '', statusAgent: null });
      const done: string[] = [];
      const failed: string[] = [];
      for (const agent of installed) {
        const compatible = filterByProtocol(catalog, agent.id);
        let models = chainFilter(selections[agent.id] ?? [], compatible, agent.id);
        if (models.length === 0) {
          const model = defaultModelFor(agent.id, compatible);
          if (model) models = [model];
        }
        if (models.length === 0) {
          failed.push(agent.name);
          continue;
        }
        try {
          await api.configure(agent.id, models);
          const chosen = models;
          setState((s) => ({ ...s, selections: { ...s.selections, [agent.id]: chosen } }));
          done.push(agent.name);
        } catch {
          // Only the names of the failed agents are reported.
          failed.push(agent.name);
        }
      }
      try {
        update({ agents: await api.agents() });
      } catch {
        // The badges stay as they were.
      }
      update({ notice: configureAllNotice(done, failed, localeNow(), text) });
      // Configuring a gateway agent has started the gateway.
      if (installed.some((a) => GATEWAY_AGENTS.has(a.id) && done.includes(a.name))) void refreshProxy();
    });
  }, [state, runExclusive, text, localeNow, refreshProxy]);

  const { setState: setAppState } = app;
  const toggleShowAll = useCallback(
    () => setAppState((s: AppState) => ({ ...s, showAllAgents: !s.showAllAgents })),
    [setAppState],
  );

  return { onInstall, onLaunch, onLaunchCodexDesktop, onConfigureAll, toggleShowAll };
}
