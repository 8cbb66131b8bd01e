// The core's records as the page receives them from its commands. Only the
// fields the page reads are relied on; the rest are carried for completeness.

export interface SessionInfo {
  loggedIn: boolean;
  email: string | null;
}

export interface SpendLimit {
  enabled: boolean;
  limitUsd: number | null;
  spentUsd: number;
  reached: boolean;
  resetAt: string | null;
}

export interface KeyInfo {
  keyMasked: string;
  keyType: string;
  created: boolean;
  spendLimit: SpendLimit;
}

export interface AccountInfo {
  email: string;
  balanceUsd: number;
  currency: string;
}

export interface CatalogModel {
  id: string;
  name: string;
  billing: string;
  protocols: string[];
  recommended: boolean;
  inputPricePerMillion: number;
  outputPricePerMillion: number;
  cachedInputPricePerMillion: number;
  cacheWriteInputPricePerMillion: number;
}

export interface AgentInfo {
  id: string;
  name: string;
  kind: 'cli' | 'desktop';
  installed: boolean;
  configPath: string | null;
  configured: boolean;
  restartRequired: boolean;
}

export interface ConfigureResult {
  ok: boolean;
  message: string;
  backupPath: string | null;
  restartRequired: boolean;
}

export interface ProxyStatus {
  configured: boolean;
  running: boolean;
  error: string | null;
}

export interface InstallResult {
  ok: boolean;
  message: string;
}

export interface RuntimeStatus {
  nodeVersion: string | null;
  npmVersion: string | null;
  ok: boolean;
}

export interface UpdateInfo {
  currentVersion: string;
  latestVersion: string;
  minSupportedVersion: string;
  updateAvailable: boolean;
  forceUpdate: boolean;
  downloadUrl: string | null;
  sha256: string | null;
  releaseNotes: string | null;
}

/** Agent id to whether its launch command (or desktop app) was found. */
export type LaunchStatus = Record<string, boolean>;

/** The four studio values pass through the core unread. */
export type StudioValue = unknown;
