// The screens of the update check: the checking screen and the forced
// update gate that stand in front of the main frame, and the banner and
// message line above it.

import type { Locale, Translate } from '../i18n/locale';
import type { UpdateInfo } from '../records';
import { installerOffered } from '../updateCache';
import { BusyLabel } from './BusyLabel';
import { LanguageSelect } from './LanguageSelect';

/** Shown until the first update check of the run has finished. */
export function CheckingScreen(props: { t: Translate }) {
  return (
    <main className="hero checking-screen">
      <p className="muted" role="status">
        {props.t('updateChecking')}
      </p>
    </main>
  );
}

export interface UpdateProps {
  info: UpdateInfo;
  installing: boolean;
  onUpdateNow(): void;
  t: Translate;
}

/** Stands in place of the whole page while the running version is no longer supported. */
export function ForceUpdateGate(
  props: UpdateProps & {
    error: string;
    message: string;
    locale: Locale;
    onLocaleChange(locale: Locale): void;
    onRetry(): void;
    onQuit(): void;
  },
) {
  const { info, t } = props;
  return (
    <main className="hero force-update-gate">
      <div className="gate-language">
        <LanguageSelect locale={props.locale} onChange={props.onLocaleChange} t={t} />
      </div>
      <p className="eyebrow">KELVARA</p>
      <h1>{t('forceUpdateTitle')}</h1>
      <p className="lead">{t('forceUpdateBody')}</p>
      <div className="gate-versions">
        <p>
          {t('currentVersion')}: {info.currentVersion}
        </p>
        <p>
          {t('latestVersion')}: {info.latestVersion}
        </p>
      </div>
      <p className="fine">{t('forceUpdateRequired', { version: info.minSupportedVersion })}</p>
      {info.releaseNotes && <p className="fine release-notes">{info.releaseNotes}</p>}
      {props.error && (
        <p className="warning">
          {t('updateCheckFailed')}: {props.error}
        </p>
      )}
      {props.message && <p className="warning">{props.message}</p>}
      {!installerOffered(info) && <p className="warning">{t('updateUnavailable')}</p>}
      <div className="gate-actions">
        {installerOffered(info) && (
          <button type="button" className="primary" disabled={props.installing} onClick={props.onUpdateNow}>
            <BusyLabel busy={props.installing} label={props.installing ? t('updateDownloading') : t('updateNow')} />
          </button>
        )}
        <button type="button" className="secondary" disabled={props.installing} onClick={props.onRetry}>
          {t('retry')}
        </button>
        <button type="button" className="secondary" onClick={props.onQuit}>
          {t('quitApp')}
        </button>
      </div>
    </main>
  );
}

/** The strip above the page while a newer version is available and not dismissed. */
export function UpdateBanner(props: UpdateProps & { onLater(): void }) {
  const { info, t } = props;
  return (
    <div className="update-banner" role="status">
      <span>{t('updateAvailable', { version: info.latestVersion })}</span>
      {installerOffered(info) ? (
        <button type="button" className="link update-now" disabled={props.installing} onClick={props.onUpdateNow}>
          <BusyLabel busy={props.installing} label={props.installing ? t('updateDownloading') : t('updateNow')} />
        </button>
      ) : (
        <span className="fine">{t('updateUnavailable')}</span>
      )}
      <button type="button" className="link" onClick={props.onLater}>
        {t('updateLater')}
      </button>
    </div>
  );
}
