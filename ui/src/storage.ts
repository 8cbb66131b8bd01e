// The page's own settings in the web view's local storage. Every access is
// guarded: when storage is unavailable or refuses a write, a read counts as
// nothing stored and a write is skipped, silently.

export const STORAGE_PREFIX = 'zavo.desktop.';

export const STORAGE_KEYS = {
  locale: `${STORAGE_PREFIX}locale`,
  updateCache: `${STORAGE_PREFIX}update-cache`,
  lastLaunchDir: `${STORAGE_PREFIX}last-launch-dir`,
  modelSelection: (email: string) => `${STORAGE_PREFIX}model-selection.v1.${email}`,
} as const;

export function readStored(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

export function writeStored(key: string, value: string): void {
  try {
    window.localStorage.setItem(key, value);
  } catch {
    // Storage full or unavailable: the setting is simply not kept.
  }
}
