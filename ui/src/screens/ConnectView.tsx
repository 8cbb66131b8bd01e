// The signed-in user's main screen: the key and runtime summary with the
// configure-all button, the status lines, the agent cards and the configure
// dialog.

import type { AppState } from '../appState';
import { labelled, withRemark, type Translate } from '../i18n/locale';
import type { AgentInfo } from '../records';
import type { ConnectActions } from '../useConnect';
import type { DialogActions } from '../useConfigureDialog';
import { AgentCard } from './AgentCard';
import { BusyLabel } from './BusyLabel';
import { ConfigureDialog } from './ConfigureDialog';
import { StatusLines } from './StatusLines';

/** "Node v22 · npm 10", each version "—" when absent. */
export function runtimeVersions(runtime: AppState['runtime']): string {
  return `Node ${runtime?.nodeVersion ?? '—'} · npm ${runtime?.npmVersion ?? '—'}`;
}

function keyLine(state: AppState, t: Translate): string {
  const key = state.keyInfo;
  if (state.keyLoading) return labelled(t('apiKey'), t('reading'), state.locale);
  if (key) {
    const origin = key.created ? t('keyCreated') : t('keyReused');
    return labelled(t('apiKey'), withRemark(key.keyMasked, origin, state.locale), state.locale);
  }
  // Without an answer from the service nothing says a key will be created.
  return labelled(t('apiKey'), state.keyUnreachable ? t('keyUnavailable') : t('keyAutoCreate'), state.locale);
}

export function ConnectView(props: {
  state: AppState;
  connect: ConnectActions;
  dialog: DialogActions;
  t: Translate;
}) {
  const { state, connect, dialog, t } = props;
  const installed = state.agents.filter((a) => a.installed);
  const visible = state.showAllAgents ? state.agents : installed;
  const idle = state.busy === '';
  const dialogAgent: AgentInfo | undefined = state.agents.find((a) => a.id === state.dialogAgentId);
  // An agent's action reports on its own card, where the user pressed the
  // button; everything else, and a card that is not shown, at the top.
  const statusCard = visible.some((a) => a.id === state.statusAgent) ? state.statusAgent : null;

  return (
    <div className="connect-view">
      <section className="summary">
        <div className="summary-text">
          <p className="eyebrow">{t('loggedIn')}</p>
          <h2>{t('chooseTools')}</h2>
          <p className="key-line">{keyLine(state, t)}</p>
          {state.keyInfo?.spendLimit?.reached === true && <p className="warning">{t('spendWarning')}</p>}
          <p className="fine runtime-line">
            {labelled(t('runtimeLabel'), state.runtime ? runtimeVersions(state.runtime) : t('reading'), state.locale)}
          </p>
          {state.runtime && !state.runtime.ok && <p className="fine">{t('nodeMissing')}</p>}
        </div>
        <button
          type="button"
          className="primary"
          disabled={!idle || installed.length === 0}
          onClick={() => void connect.onConfigureAll()}
        >
          <BusyLabel
            busy={state.busy === 'all'}
            label={state.busy === 'all' ? t('configuringAll') : t('configureAll', { n: installed.length })}
          />
        </button>
      </section>

      <StatusLines
        error={statusCard === null ? state.error : ''}
        proxyError={state.proxyError}
        notice={statusCard === null ? state.notice : ''}
        t={t}
      />

      <div className="toolbar">
        <h3>{state.showAllAgents ? t('allTitle') : t('installedTitle')}</h3>
        <button type="button" className="link" onClick={connect.toggleShowAll}>
          {state.showAllAgents ? t('showInstalled') : t('showAll')}
        </button>
      </div>
      {state.agents.some((a) => !a.installed) && <p className="fine">{t('installHint')}</p>}

      <div className="agent-grid">
        {visible.map((agent) => (
          <AgentCard
            key={agent.id}
            agent={agent}
            catalog={state.catalog}
            selection={state.selections[agent.id] ?? []}
            launchStatus={state.launchStatus}
            busy={state.busy}
            dialogLoading={state.dialogLoading}
            locale={state.locale}
            onConfigure={(a) => void dialog.onOpenConfigure(a)}
            onInstall={(a) => void connect.onInstall(a)}
            onLaunch={(a) => void connect.onLaunch(a)}
            onLaunchCodexDesktop={() => void connect.onLaunchCodexDesktop()}
            status={statusCard === agent.id ? { error: state.error, notice: state.notice } : null}
            t={t}
          />
        ))}
      </div>
      {installed.length === 0 && !state.showAllAgents && <p className="empty">{t('empty')}</p>}

      <p className="fine safety-fine">{t('safetyFine')}</p>

      {dialogAgent && <ConfigureDialog agent={dialogAgent} state={state} actions={dialog} t={t} />}
    </div>
  );
}
