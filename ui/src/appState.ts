// The state that the root component owns and shares with every screen.

import type { Locale } from './i18n/locale';
import type {
  AccountInfo,
  AgentInfo,
  CatalogModel,
  KeyInfo,
  LaunchStatus,
  ProxyStatus,
  RuntimeStatus,
  SessionInfo,
  UpdateInfo,
} from './records';
import type { Selections } from './selections';

export type View = 'connect' | 'canvas' | 'settings' | 'me';

export const VIEWS: readonly View[] = ['connect', 'canvas', 'settings', 'me'];

export interface AppState {
  locale: Locale;
  languageChosen: boolean;
  session: SessionInfo | null;
  keyInfo: KeyInfo | null;
  keyLoading: boolean;
  /** The last `ensure_key` did not reach the service: no key is known, and none is promised. */
  keyUnreachable: boolean;
  account: AccountInfo | null;
  catalog: CatalogModel[];
  agents: AgentInfo[];
  runtime: RuntimeStatus | null;
  selections: Selections;
  selectionsLoaded: boolean;
  launchStatus: LaunchStatus;
  // The configure dialog.
  dialogAgentId: string | null;
  dialogSelection: string[];
  dialogLoading: boolean;
  dialogReady: boolean;
  dialogError: string;
  dialogRequest: number;
  /** The one connect-view action that runs: "", "login", "all", an agent id, "launch:…", "install:…". */
  busy: string;
  error: string;
  proxyError: string;
  proxyStatus: ProxyStatus | null;
  view: View;
  notice: string;
  /** The agent whose card shows `error` and `notice`; none: the top of the connect view. */
  statusAgent: string | null;
  showAllAgents: boolean;
  appVersion: string;
  // The update check.
  updateInfo: UpdateInfo | null;
  updateChecking: boolean;
  updateCheckedOnce: boolean;
  updateError: string;
  updateInstalling: boolean;
  updateMessage: string;
  /** `updateMessage` tells of a failed update install. */
  updateFailed: boolean;
  bannerDismissed: boolean;
}

export function initialState(locale: Locale, languageChosen: boolean): AppState {
  return {
    locale,
    languageChosen,
    session: null,
    keyInfo: null,
    keyLoading: false,
    keyUnreachable: false,
    account: null,
    catalog: [],
    agents: [],
    runtime: null,
    selections: {},
    selectionsLoaded: false,
    launchStatus: {},
    dialogAgentId: null,
    dialogSelection: [],
    dialogLoading: false,
    dialogReady: false,
    dialogError: '',
    dialogRequest: 0,
    busy: '',
    error: '',
    proxyError: '',
    proxyStatus: null,
    view: 'connect',
    notice: '',
    statusAgent: null,
    showAllAgents: true,
    appVersion: '',
    updateInfo: null,
    updateChecking: false,
    updateCheckedOnce: false,
    updateError: '',
    updateInstalling: false,
    updateMessage: '',
    updateFailed: false,
    bannerDismissed: false,
  };
}

export const SIGNED_OUT: SessionInfo = { loggedIn: false, email: null };

/**
 * Closes and clears the configure dialog. `request` is a new request number,
 * so that a catalog answer still on its way is dropped.
 */
export function closedDialog(request: number): Partial<AppState> {
  return {
    dialogAgentId: null,
    dialogSelection: [],
    dialogLoading: false,
    dialogReady: false,
    dialogError: '',
    dialogRequest: request,
  };
}

/** The account state that both sign-out and a password change clear. */
export function clearedAccount(dialogRequest: number): Partial<AppState> {
  return {
    ...closedDialog(dialogRequest),
    session: SIGNED_OUT,
    view: 'connect',
    keyInfo: null,
    keyUnreachable: false,
    account: null,
    catalog: [],
    agents: [],
    selections: {},
    selectionsLoaded: false,
    launchStatus: {},
    statusAgent: null,
  };
}

/** The text of a failed command: the core rejects with one message string. */
export function errorText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  return String(error);
}

/** The core's words for a key request that got no answer from the service. */
const KEY_REQUEST_UNANSWERED = 'key provisioning request failed: ';

/** Whether an `ensure_key` failure means the service could not be reached at all. */
export function keyRequestUnanswered(error: unknown): boolean {
  return errorText(error).startsWith(KEY_REQUEST_UNANSWERED);
}
