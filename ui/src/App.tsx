// The root component: picks the screen from the shared state, first match wins:
// the language gate, the first update check, the forced update, the main frame.

import { LanguageGate } from './screens/LanguageGate';
import { Shell } from './screens/Shell';
import { SignInScreen } from './screens/SignInScreen';
import { TopBar } from './screens/TopBar';
import { CheckingScreen, ForceUpdateGate } from './screens/UpdateScreens';
import { useApp } from './useApp';

export function App() {
  const app = useApp();
  const { state, t } = app;

  if (!state.languageChosen) {
    return (
      <div className="app">
        <LanguageGate locale={state.locale} onChoose={app.chooseLanguage} t={t} />
      </div>
    );
  }
  if (!state.updateCheckedOnce) {
    return (
      <div className="app">
        <CheckingScreen t={t} />
      </div>
    );
  }
  if (state.updateInfo?.forceUpdate) {
    return (
      <div className="app">
        <ForceUpdateGate />
      </div>
    );
  }

  const session = state.session;
  return (
    <div className="app">
      <TopBar
        locale={state.locale}
        onLocaleChange={app.changeLocale}
        session={session}
        account={state.account}
        onLogout={() => void app.signOut()}
        t={t}
      />
      {session === null ? (
        <p className="loading-session" role="status">
          {t('loadingSession')}
        </p>
      ) : session.loggedIn ? (
        <Shell
          view={state.view}
          onViewChange={app.setView}
          error={state.error}
          proxyError={state.proxyError}
          notice={state.notice}
          locale={state.locale}
          accountEmail={state.account?.email ?? session.email}
          onBalanceChanged={() => void app.refreshAccount()}
          t={t}
        />
      ) : (
        <SignInScreen
          busy={state.busy}
          error={state.error}
          notice={state.notice}
          onSignIn={() => void app.signIn()}
          t={t}
        />
      )}
    </div>
  );
}
