// What a signed-out user sees: what the app does and the sign-in button.

import type { Translate } from '../i18n/locale';

export function SignInScreen(props: {
  busy: string;
  error: string;
  notice: string;
  onSignIn(): void;
  t: Translate;
}) {
  const { t } = props;
  const waiting = props.busy === 'login';
  return (
    <main className="hero sign-in">
      <p className="eyebrow">{t('heroEyebrow')}</p>
      <h1>{t('heroTitle')}</h1>
      <p className="lead">{t('heroLead')}</p>
      <ol className="steps">
        <li>{t('step1')}</li>
        <li>{t('step2')}</li>
        <li>{t('step3')}</li>
      </ol>
      {props.error && (
        <p className="error" role="alert">
          {props.error}
        </p>
      )}
      {props.notice && (
        <p className="notice" role="status">
          {props.notice}
        </p>
      )}
      <button type="button" className="primary" disabled={waiting} onClick={props.onSignIn}>
        {waiting ? t('waitingBrowser') : t('loginButton')}
      </button>
      <p className="fine">{t('loginFine')}</p>
    </main>
  );
}
