// The root component's state and the flows that change it: start-up, the
// account load, sign-in, sign-out, the password-change reset, the update
// check and the language choice.

import {
  useCallback,
  useEffect,
  useMemo,
  useRef,
  useState,
  type Dispatch,
  type SetStateAction,
} from 'react';

import {
  clearedAccount,
  errorText,
  initialState,
  keyRequestUnanswered,
  SIGNED_OUT,
  type AppState,
  type View,
} from './appState';
import * as api from './commands';
import {
  detectLocale,
  documentLanguage,
  storedLocale,
  storeLocale,
  translate,
  type Locale,
  type Translate,
} from './i18n/locale';
import { mergeSelections, readSelections, writeSelections } from './selections';
import { cachedUpdateInfo, readUpdateCache, writeUpdateCache } from './updateCache';

type Settled<T> = { ok: true; value: T } | { ok: false; error: unknown };

function settle<T>(promise: Promise<T>): Promise<Settled<T>> {
  return promise.then(
    (value) => ({ ok: true as const, value }),
    (error: unknown) => ({ ok: false as const, error }),
  );
}

/**
 * State changes bound to the account that was signed in when an action
 * started: after a sign-out or a password change they are dropped, so a
 * late answer never fills the next account's state.
 */
export interface AccountScope {
  update(patch: Partial<AppState>): void;
  setState(change: (state: AppState) => AppState): void;
}

export interface AppController {
  state: AppState;
  t: Translate;
  changeLocale(locale: Locale): void;
  chooseLanguage(locale: Locale): void;
  setView(view: View): void;
  signIn(): Promise<void>;
  signOut(): Promise<void>;
  afterPasswordChange(): void;
  checkUpdates(): Promise<void>;
  onUpdateNow(): Promise<void>;
  onQuit(): void;
  refreshAccount(): Promise<void>;
  /** Asks the core for the gateway's state and shows its answer. */
  refreshProxy(): Promise<void>;
  /** Runs one connect-view action unless another one is running. */
  runExclusive(busy: string, action: (account: AccountScope) => Promise<void>): Promise<void>;
  /** The connect-view action that runs right now, ahead of the next render. */
  busyNow(): string;
  update(patch: Partial<AppState>): void;
  setState: Dispatch<SetStateAction<AppState>>;
  /** A text in the current language, for flows that finish after a language change. */
  text: Translate;
  localeNow(): Locale;
  nextDialogRequest(): number;
  currentDialogRequest(): number;
}

export function useApp(): AppController {
  const [state, setState] = useState<AppState>(() => {
    const stored = storedLocale();
    return initialState(detectLocale(undefined, stored), stored !== null);
  });
  const update = useCallback((patch: Partial<AppState>) => setState((s) => ({ ...s, ...patch })), []);

  // The current language for texts set inside flows.
  const localeRef = useRef(state.locale);
  localeRef.current = state.locale;
  const localeNow = useCallback(() => localeRef.current, []);
  const text = useCallback<Translate>((key, values) => translate(localeRef.current, key, values), []);

  // Each account load carries a number; sign-out, a password change and a
  // newer load make the answers of an older one stale, and they are dropped.
  const loadGeneration = useRef(0);
  // Ends the wait of the running load when it goes stale, so that a sign-in
  // interrupted by a sign-out does not stay busy until old answers arrive.
  const abandonLoad = useRef<() => void>(() => undefined);
  const retireLoad = useCallback(() => {
    loadGeneration.current++;
    abandonLoad.current();
  }, []);
  // Set synchronously beside `busy`, so a second click in the same frame
  // cannot start a second action before React re-renders.
  const busyRef = useRef('');
  const busyOwner = useRef<object | null>(null);
  // Leaving an account frees the busy marker at once: the old account's
  // action finishes in the background with its state changes dropped.
  const releaseBusy = useCallback((): Partial<AppState> => {
    busyOwner.current = null;
    busyRef.current = '';
    return { busy: '' };
  }, []);
  // The configure dialog's catalog requests are numbered; the count lives
  // here so that every opening and closing gets a fresh number at once.
  const dialogRequest = useRef(0);
  const nextDialogRequest = useCallback(() => ++dialogRequest.current, []);
  const currentDialogRequest = useCallback(() => dialogRequest.current, []);

  const loadAll = useCallback(
    async (email: string | null): Promise<boolean> => {
      retireLoad();
      const generation = loadGeneration.current;
      const current = () => generation === loadGeneration.current;
      const abandoned = new Promise<'stale'>((resolve) => {
        abandonLoad.current = () => resolve('stale');
      });

      const stored = readSelections(email);
      update({ account: null, keyLoading: true, keyUnreachable: false });

      const catalogCall = settle(api.catalog());
      const agentsCall = api.agents();
      const agentsResult = settle(agentsCall);
      // Issued only once the agent list has arrived; a failed detection fails it too.
      const launchResult = settle(agentsCall.then(() => api.launchStatus()));

      const key = await Promise.race([settle(api.ensureKey()), abandoned]);
      if (key === 'stale' || !current()) return false;
      update({
        keyInfo: key.ok ? key.value : null,
        keyLoading: false,
        keyUnreachable: !key.ok && keyRequestUnanswered(key.error),
      });

      const accountResult = settle(api.account());
      const runtimeResult = settle(api.runtimeStatus());
      const results = await Promise.race([
        Promise.all([accountResult, catalogCall, agentsResult, runtimeResult, launchResult]),
        abandoned,
      ]);
      if (results === 'stale' || !current()) return false;
      const [accountR, catalogR, agentsR, runtimeR, launchR] = results;

      setState((s) => {
        const next = { ...s };
        if (accountR.ok) next.account = accountR.value;
        if (catalogR.ok) next.catalog = catalogR.value;
        if (runtimeR.ok) next.runtime = runtimeR.value;
        if (launchR.ok) next.launchStatus = launchR.value;
        if (agentsR.ok) {
          next.agents = agentsR.value;
          next.selections = mergeSelections(
            stored,
            s.selections,
            agentsR.value,
            catalogR.ok ? catalogR.value : [],
          );
          next.selectionsLoaded = true;
        }
        return next;
      });

      const failure = [key, catalogR, agentsR].find((r) => !r.ok);
      if (failure && !failure.ok) throw failure.error;
      return true;
    },
    [update, retireLoad],
  );

  // The gateway's state as the core sees it now. Each request carries a
  // number; only the newest answer is applied.
  const proxyRequest = useRef(0);
  const refreshProxy = useCallback(
    async (wanted: () => boolean = () => true) => {
      const request = ++proxyRequest.current;
      const current = () => wanted() && request === proxyRequest.current;
      try {
        const status = await api.proxyStatus();
        if (current()) update({ proxyStatus: status, proxyError: status.error ?? '' });
      } catch (error) {
        if (current()) update({ proxyError: errorText(error) });
      }
    },
    [update],
  );

  // Each update check carries a number; only the newest check's outcome is applied.
  const updateCheck = useRef(0);
  const checkUpdates = useCallback(async () => {
    const check = ++updateCheck.current;
    const current = () => check === updateCheck.current;
    update({ updateChecking: true, updateError: '' });
    try {
      const info = await api.updateStatus();
      if (!current()) return;
      writeUpdateCache(info);
      update({ updateInfo: info });
    } catch (error) {
      const version = await api.appVersion().then(
        (v) => (typeof v === 'string' ? v : ''),
        () => '',
      );
      if (!current()) return;
      const fallback = cachedUpdateInfo(readUpdateCache(), version);
      update(fallback ? { updateInfo: fallback, updateError: errorText(error) } : { updateError: errorText(error) });
    } finally {
      if (current()) update({ updateChecking: false, updateCheckedOnce: true });
    }
  }, [update]);

  const onUpdateNow = useCallback(async () => {
    update({ updateInstalling: true, updateMessage: '', updateFailed: false });
    try {
      await api.installUpdate();
      update({ updateMessage: text('updateOpened'), bannerDismissed: true });
    } catch (error) {
      update({ updateMessage: `${text('updateFailed')}: ${errorText(error)}`, updateFailed: true });
    } finally {
      update({ updateInstalling: false });
    }
  }, [update, text]);

  const onQuit = useCallback(() => {
    api.quit().catch(() => undefined);
  }, []);

  // Start-up: three requests at once, none waiting for the language gate.
  useEffect(() => {
    let alive = true;
    api.sessionInfo().then(
      (session) => {
        if (!alive) return;
        update({ session });
        if (!session.loggedIn) return;
        loadAll(session.email).catch((error) => update({ error: errorText(error) }));
        void refreshProxy(() => alive);
      },
      (error) => alive && update({ session: SIGNED_OUT, error: errorText(error) }),
    );
    void checkUpdates();
    api.appVersion().then(
      (version) => alive && update({ appVersion: version }),
      () => undefined,
    );
    return () => {
      alive = false;
    };
  }, [update, loadAll, checkUpdates, refreshProxy]);

  // The document language follows the chosen one.
  useEffect(() => {
    document.documentElement.lang = documentLanguage(state.locale);
  }, [state.locale]);

  // Selections are stored per account once they have been loaded.
  const email = state.session?.email ?? null;
  useEffect(() => {
    if (state.selectionsLoaded && email) writeSelections(email, state.selections);
  }, [state.selections, state.selectionsLoaded, email]);

  const accountScope = useCallback((): AccountScope => {
    const generation = loadGeneration.current;
    const live = () => generation === loadGeneration.current;
    return {
      update: (patch) => live() && update(patch),
      setState: (change) => live() && setState(change),
    };
  }, [update]);

  const runExclusive = useCallback(
    async (busy: string, action: (account: AccountScope) => Promise<void>) => {
      if (busyRef.current) return;
      const owner = {};
      busyOwner.current = owner;
      busyRef.current = busy;
      update({ busy });
      try {
        await action(accountScope());
      } finally {
        // A sign-out may have released the marker meanwhile, and a new action taken it.
        if (busyOwner.current === owner) {
          busyOwner.current = null;
          busyRef.current = '';
          update({ busy: '' });
        }
      }
    },
    [update, accountScope],
  );

  const busyNow = useCallback(() => busyRef.current, []);

  const signIn = useCallback(
    () =>
      runExclusive('login', async () => {
        update({ error: '', proxyError: '', notice: '', statusAgent: null, account: null });
        try {
          const session = await api.startLogin();
          update({ session, view: 'connect' });
          if (await loadAll(session.email)) update({ notice: text('loginSuccess') });
        } catch (error) {
          update({ error: errorText(error) });
        }
      }),
    [runExclusive, update, loadAll, text],
  );

  const signOut = useCallback(async () => {
    retireLoad();
    await api.logout().catch(() => null);
    const request = nextDialogRequest();
    const released = releaseBusy();
    setState((s) => ({
      ...s,
      ...clearedAccount(request),
      ...released,
      keyLoading: false,
      runtime: null,
      notice: '',
      // The last account's failure line goes with it too.
      error: '',
      proxyError: '',
    }));
  }, [retireLoad, nextDialogRequest, releaseBusy]);

  const afterPasswordChange = useCallback(() => {
    retireLoad();
    const request = nextDialogRequest();
    const released = releaseBusy();
    setState((s) => ({ ...s, ...clearedAccount(request), ...released, notice: text('passwordChanged') }));
  }, [retireLoad, nextDialogRequest, releaseBusy, text]);

  const refreshAccount = useCallback(async () => {
    try {
      update({ account: await api.account() });
    } catch {
      // A failed background refresh keeps the last balance.
    }
  }, [update]);

  const changeLocale = useCallback(
    (locale: Locale) => {
      storeLocale(locale);
      update({ locale });
    },
    [update],
  );

  const chooseLanguage = useCallback(
    (locale: Locale) => {
      storeLocale(locale);
      update({ locale, languageChosen: true });
    },
    [update],
  );

  const setView = useCallback((view: View) => update({ view }), [update]);

  const t = useMemo<Translate>(
    () => (key, values) => translate(state.locale, key, values),
    [state.locale],
  );

  return {
    state,
    t,
    changeLocale,
    chooseLanguage,
    setView,
    signIn,
    signOut,
    afterPasswordChange,
    checkUpdates,
    onUpdateNow,
    onQuit,
    refreshAccount,
    refreshProxy,
    runExclusive,
    busyNow,
    update,
    setState,
    text,
    localeNow,
    nextDialogRequest,
    currentDialogRequest,
  };
}
