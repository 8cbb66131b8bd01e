// The root component: picks the screen from the shared state, first match wins:
// the language gate, the first update check, the forced update, the main frame.

import type { AppState } from './appState';
import { AccountPage } from './screens/AccountPage';
import { ConnectView } from './screens/ConnectView';
import { LanguageGate } from './screens/LanguageGate';
import { SettingsPage } from './screens/SettingsPage';
import { Shell } from './screens/Shell';
import { SignInScreen } from './screens/SignInScreen';
import { TopBar } from './screens/TopBar';
import { CheckingScreen, ForceUpdateGate, UpdateBanner } from './screens/UpdateScreens';
import { CanvasPage } from './studio/CanvasPage';
import { useApp, type AppController } from './useApp';
import { useConfigureDialog } from './useConfigureDialog';
import { useConnect } from './useConnect';

export function App() {
  const app = useApp();
  const connect = useConnect(app);
  const dialog = useConfigureDialog(app);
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
        <ForceUpdateGate
          info={state.updateInfo}
          installing={state.updateInstalling}
          error={state.updateError}
          message={state.updateMessage}
          locale={state.locale}
          onLocaleChange={app.changeLocale}
          onUpdateNow={() => void app.onUpdateNow()}
          onRetry={() => void app.checkUpdates()}
          onQuit={app.onQuit}
          t={t}
        />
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
      {state.updateInfo?.updateAvailable && !state.bannerDismissed && (
        <UpdateBanner
          info={state.updateInfo}
          installing={state.updateInstalling}
          onUpdateNow={() => void app.onUpdateNow()}
          onLater={() => app.update({ bannerDismissed: true })}
          t={t}
        />
      )}
      {state.updateMessage &&
        (state.updateFailed ? (
          <p className="error update-message" role="alert">
            {state.updateMessage}
          </p>
        ) : (
          <p className="notice update-message" role="status">
            {state.updateMessage}
          </p>
        ))}
      {session === null ? (
        <p className="loading-session" role="status">
          {t('loadingSession')}
        </p>
      ) : session.loggedIn ? (
        <Shell view={state.view} onViewChange={app.setView} t={t}>
          <View app={app} state={state} connect={connect} dialog={dialog} />
        </Shell>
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

/** The workspace of the signed-in shell for the current view. */
function View(props: {
  app: AppController;
  state: AppState;
  connect: ReturnType<typeof useConnect>;
  dialog: ReturnType<typeof useConfigureDialog>;
}) {
  const { app, state } = props;
  const { t } = app;
  switch (state.view) {
    case 'connect':
      return <ConnectView state={state} connect={props.connect} dialog={props.dialog} t={t} />;
    case 'settings':
      return (
        <SettingsPage
          locale={state.locale}
          onLocaleChange={app.changeLocale}
          runtime={state.runtime}
          proxyStatus={state.proxyStatus}
          proxyError={state.proxyError}
          updateInfo={state.updateInfo}
          appVersion={state.appVersion}
          updateChecking={state.updateChecking}
          onCheckUpdate={() => void app.checkUpdates()}
          onShown={app.refreshProxy}
          t={t}
        />
      );
    case 'me':
      return state.session ? (
        <AccountPage
          session={state.session}
          account={state.account}
          keyInfo={state.keyInfo}
          runtime={state.runtime}
          onLogout={() => void app.signOut()}
          onPasswordChanged={app.afterPasswordChange}
          t={t}
        />
      ) : null;
    case 'canvas':
      return (
        <CanvasPage
          t={t}
          locale={state.locale}
          accountEmail={state.account?.email ?? state.session?.email ?? null}
          onBalanceChanged={() => void app.refreshAccount()}
        />
      );
    default:
      return null;
  }
}
