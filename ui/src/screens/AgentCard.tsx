// One agent's card on the connect view: its state, its chosen models and
// the actions that configure, launch, install or update it.

import { labelled, type Locale, type Translate } from '../i18n/locale';
import { joinNames } from '../modelRules';
import type { AgentInfo, CatalogModel, LaunchStatus } from '../records';
import { BusyLabel } from './BusyLabel';
import { PathText } from './PathText';
import { StatusLines } from './StatusLines';

const DOWNLOAD_ONLY = 'claude-desktop';

export interface AgentCardProps {
  agent: AgentInfo;
  catalog: readonly CatalogModel[];
  selection: readonly string[];
  launchStatus: LaunchStatus;
  busy: string;
  /** The configure dialog is fetching its catalog. */
  dialogLoading: boolean;
  locale: Locale;
  onConfigure(agent: AgentInfo): void;
  onInstall(agent: AgentInfo): void;
  onLaunch(agent: AgentInfo): void;
  onLaunchCodexDesktop(): void;
  /** The outcome of this card's last action, shown on the card. */
  status?: { error: string; notice: string } | null;
  t: Translate;
}

/** The display names of the chosen models that the catalog holds, in selection order. */
export function modelLine(
  selection: readonly string[],
  catalog: readonly CatalogModel[],
  locale: Locale,
  t: Translate,
): string {
  const names = selection.flatMap((id) => catalog.find((m) => m.id === id)?.name ?? []);
  return names.length > 0 ? joinNames(names, locale) : t('modelNotChosen');
}

export function AgentCard(props: AgentCardProps) {
  const { agent, busy, launchStatus, t } = props;
  const idle = busy === '';
  // Only an explicit false means the launch command is missing.
  const launchable = (id: string) => launchStatus[id] !== false;
  const downloadOnly = agent.id === DOWNLOAD_ONLY;
  const installButton = (label: string) => (
    <button
      type="button"
      className="secondary"
      disabled={!idle}
      title={downloadOnly ? t('openDownload') : undefined}
      onClick={() => props.onInstall(agent)}
    >
      <BusyLabel
        busy={busy === `install:${agent.id}`}
        label={busy === `install:${agent.id}` ? t('installing') : downloadOnly ? t('openDownloadShort') : label}
      />
    </button>
  );

  const badge = agent.configured ? (
    <span className="badge ok">{t('badgeConfigured')}</span>
  ) : agent.installed ? (
    <span className="badge">{t('badgeNotConfigured')}</span>
  ) : (
    <span className="badge">{t('badgeNotInstalled')}</span>
  );

  const isCodex = agent.id === 'codex';
  const codexPair = isCodex && launchStatus['codex-desktop'] === true;

  return (
    <article className={agent.installed ? 'agent' : 'agent missing'} data-agent={agent.id}>
      <div className="agent-head">
        <div className="agent-title">
          <strong className="agent-name">{agent.name}</strong>
          {agent.installed ? (
            agent.configPath !== null && (
              <span className="agent-path mono" title={agent.configPath}>
                <PathText path={agent.configPath} />
              </span>
            )
          ) : (
            <span className="agent-path">{t('notDetected')}</span>
          )}
        </div>
        {badge}
      </div>
      {agent.installed ? (
        <>
          <p className="agent-model">
            {labelled(t('modelLabel'), modelLine(props.selection, props.catalog, props.locale, t), props.locale)}
          </p>
          {!launchable(agent.id) && !codexPair && <p className="fine">{t('launchUnavailable')}</p>}
          <div className={isCodex ? 'agent-actions codex-actions' : 'agent-actions'}>
            <button
              type="button"
              className="secondary"
              disabled={!idle || props.dialogLoading}
              onClick={() => props.onConfigure(agent)}
            >
              {t('configureShort')}
            </button>
            {codexPair ? (
              <>
                <button
                  type="button"
                  className="primary"
                  title={t('launchDesktopTitle')}
                  disabled={!idle}
                  onClick={props.onLaunchCodexDesktop}
                >
                  {busy === 'launch:codex-desktop' ? t('launching') : t('launchDesktop')}
                </button>
                <button
                  type="button"
                  className="secondary"
                  title={launchable('codex') ? t('launchCliTitle') : t('launchUnavailable')}
                  disabled={!idle || !launchable('codex')}
                  onClick={() => props.onLaunch(agent)}
                >
                  {busy === 'launch:codex' ? t('launching') : t('launchCli')}
                </button>
              </>
            ) : (
              <button
                type="button"
                className="primary"
                title={launchable(agent.id) ? undefined : t('launchUnavailable')}
                disabled={!idle || !launchable(agent.id)}
                onClick={() => props.onLaunch(agent)}
              >
                {busy === `launch:${agent.id}` ? t('launching') : isCodex ? t('launchCli') : t('launchTool')}
              </button>
            )}
            {installButton(t('updateThis'))}
          </div>
        </>
      ) : (
        <div className="agent-actions single">{installButton(t('installThis'))}</div>
      )}
      {props.status && <StatusLines error={props.status.error} notice={props.status.notice} t={t} />}
    </article>
  );
}
