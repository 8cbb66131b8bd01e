// The screens of the update check that stand in front of the main frame.

import type { Translate } from '../i18n/locale';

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

/** Stands in place of the whole page while the running version is no longer supported. */
export function ForceUpdateGate() {
  return <main className="hero force-update-gate" />;
}
