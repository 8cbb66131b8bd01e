// The last update state the core reported, kept in web storage so that a
// failed check can still hold a forced update of the running version.

import type { UpdateInfo } from './records';
import { readStored, STORAGE_KEYS, writeStored } from './storage';

export function writeUpdateCache(info: UpdateInfo): void {
  writeStored(STORAGE_KEYS.updateCache, JSON.stringify(info));
}

/** The stored record; anything that is not JSON or lacks the three version texts reads as none. */
export function readUpdateCache(): UpdateInfo | null {
  const text = readStored(STORAGE_KEYS.updateCache);
  if (text === null) return null;
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return null;
  }
  if (typeof value !== 'object' || value === null || Array.isArray(value)) return null;
  const record = value as Record<string, unknown>;
  const versions = [record.currentVersion, record.latestVersion, record.minSupportedVersion];
  if (!versions.every((v) => typeof v === 'string')) return null;
  return value as UpdateInfo;
}

/**
 * What a failed check falls back to: the cached record of the running
 * version, which offers no update unless it forces one; none otherwise.
 */
export function cachedUpdateInfo(cached: UpdateInfo | null, runningVersion: string): UpdateInfo | null {
  if (!cached || runningVersion === '' || cached.currentVersion !== runningVersion) return null;
  return cached.forceUpdate ? cached : { ...cached, updateAvailable: false };
}

/** The installer can be fetched only with both its address and its checksum. */
export function installerOffered(info: UpdateInfo | null): boolean {
  return Boolean(info?.downloadUrl && info.sha256);
}
