// The settings view: language, Node.js runtime, local gateway, credentials
// file and the application version with a manual update check.

import { useEffect, type ReactNode } from 'react';

import type { Locale, Translate } from '../i18n/locale';
import type { ProxyStatus, RuntimeStatus, UpdateInfo } from '../records';
import { runtimeVersions } from './ConnectView';
import { LanguageSelect } from './LanguageSelect';

/** The credentials file's fixed name; its path is not shown. */
const CREDENTIALS_FILE = 'credentials.json';

function Row(props: { title: string; line: ReactNode; children: ReactNode; name: string }) {
  return (
    <div className="settings-row" data-row={props.name}>
      <div className="settings-row-text">
        <strong>{props.title}</strong>
        <span className="muted">{props.line}</span>
      </div>
      <div className="settings-row-control">{props.children}</div>
    </div>
  );
}

/** The running version, then whether an update is available when a record is known. */
export function versionLine(updateInfo: UpdateInfo | null, appVersion: string, t: Translate): string {
  const version = updateInfo?.currentVersion || appVersion || '—';
  if (updateInfo?.updateAvailable) {
    return `${version} · ${t('settingsUpdateAvailable')}: ${updateInfo.latestVersion}`;
  }
  return updateInfo ? `${version} · ${t('settingsNoUpdate')}` : version;
}

export function SettingsPage(props: {
  locale: Locale;
  onLocaleChange(locale: Locale): void;
  runtime: RuntimeStatus | null;
  proxyStatus: ProxyStatus | null;
  proxyError: string;
  updateInfo: UpdateInfo | null;
  appVersion: string;
  updateChecking: boolean;
  onCheckUpdate(): void;
  /** Runs each time the page opens: the gateway row shows the core's state of now. */
  onShown?(): void;
  t: Translate;
}) {
  const { t, runtime, onShown } = props;
  useEffect(() => {
    onShown?.();
  }, [onShown]);
  const running = props.proxyStatus?.running === true;
  return (
    <div className="settings-page">
      <h2>{t('settingsTitle')}</h2>
      <div className="settings-list">
        <Row name="language" title={t('language')} line={t('languageChangeLater')}>
          <LanguageSelect locale={props.locale} onChange={props.onLocaleChange} t={t} />
        </Row>
        <Row
          name="runtime"
          title={t('runtimeLabel')}
          line={runtime ? runtimeVersions(runtime) : t('reading')}
        >
          {runtime?.ok ? <span className="badge ok">OK</span> : <span className="fine">{t('nodeMissing')}</span>}
        </Row>
        <Row
          name="proxy"
          title={t('settingsProxy')}
          line={props.proxyError || (running ? t('settingsProxyRunningHint') : t('settingsProxyStoppedHint'))}
        >
          {running ? (
            <span className="badge ok">{t('settingsProxyRunning')}</span>
          ) : (
            <span className="badge">{t('settingsProxyStopped')}</span>
          )}
        </Row>
        <Row name="storage" title={t('settingsStorage')} line={<span className="mono">{CREDENTIALS_FILE}</span>}>
          <span className="fine">{t('settingsCredentials')}</span>
        </Row>
        <Row name="version" title={t('settingsVersion')} line={versionLine(props.updateInfo, props.appVersion, t)}>
          <button type="button" className="secondary" disabled={props.updateChecking} onClick={props.onCheckUpdate}>
            {props.updateChecking ? t('settingsChecking') : t('settingsCheckUpdates')}
          </button>
        </Row>
      </div>
    </div>
  );
}
