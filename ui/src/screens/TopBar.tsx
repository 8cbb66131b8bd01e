// The brand on the left; the language, balance, e-mail and sign-out on the right.

import type { Locale, Translate } from '../i18n/locale';
import type { AccountInfo, SessionInfo } from '../records';
import { LanguageSelect } from './LanguageSelect';

/** "$" and the amount with exactly two decimals. */
export function formatBalance(account: AccountInfo | null): string {
  return account ? `$${account.balanceUsd.toFixed(2)}` : '—';
}

export function TopBar(props: {
  locale: Locale;
  onLocaleChange(locale: Locale): void;
  session: SessionInfo | null;
  account: AccountInfo | null;
  onLogout(): void;
  t: Translate;
}) {
  const { t, session } = props;
  const signedIn = session?.loggedIn === true;
  return (
    <header className="topbar">
      <div className="brand">
        <div className="brand-mark">ZAVO</div>
        <div className="brand-text">
          <strong className="brand-name">Kelvara Desktop</strong>
          <span className="brand-subtitle">{t('appSubtitle')}</span>
        </div>
      </div>
      <div className="topbar-actions">
        <LanguageSelect locale={props.locale} onChange={props.onLocaleChange} t={t} />
        {signedIn && (
          <>
            <span className="balance-pill" title={t('balanceLabel')}>
              {t('balanceLabel')} {formatBalance(props.account)}
            </span>
            <span className="topbar-email" title={session.email ?? undefined}>
              {session.email}
            </span>
            <button type="button" className="link" onClick={props.onLogout}>
              {t('logout')}
            </button>
          </>
        )}
      </div>
    </header>
  );
}
