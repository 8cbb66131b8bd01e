import { afterEach, describe, expect, it } from 'vitest';

import { translate } from './i18n/locale';
import type { UpdateInfo } from './records';
import { passwordProblem } from './screens/AccountPage';
import { versionLine } from './screens/SettingsPage';
import { cachedUpdateInfo, installerOffered, readUpdateCache, writeUpdateCache } from './updateCache';

const KEY = 'zavo.desktop.update-cache';
const INFO: UpdateInfo = {
  currentVersion: '0.2.6',
  latestVersion: '0.2.7',
  minSupportedVersion: '0.1.0',
  updateAvailable: true,
  forceUpdate: false,
  downloadUrl: 'https://download.example/app.dmg',
  sha256: 'ab12',
  releaseNotes: null,
};
const en = (key: Parameters<typeof translate>[1]) => translate('en', key);

describe('the update cache', () => {
  afterEach(() => localStorage.clear());

  it('round-trips the last record', () => {
    writeUpdateCache(INFO);
    expect(readUpdateCache()).toEqual(INFO);
  });

  it.each([
    ['not JSON', '{'],
    ['an array', '[]'],
    ['a number', '7'],
    ['a record without minSupportedVersion', JSON.stringify({ ...INFO, minSupportedVersion: undefined })],
    ['a record with a numeric latestVersion', JSON.stringify({ ...INFO, latestVersion: 2 })],
  ])('reads %s as no cache', (_, text) => {
    localStorage.setItem(KEY, text);
    expect(readUpdateCache()).toBeNull();
  });

  it('takes a record whole once the three versions are texts', () => {
    localStorage.setItem(KEY, JSON.stringify({ ...INFO, sha256: 5 }));
    expect(readUpdateCache()?.sha256).toBe(5);
  });

  it.each([
    ['the running version, no update offered', INFO, '0.2.6', { ...INFO, updateAvailable: false }],
    ['a forced update, kept as stored', { ...INFO, forceUpdate: true }, '0.2.6', { ...INFO, forceUpdate: true }],
    ['another version', INFO, '0.2.5', null],
    ['an unknown running version', INFO, '', null],
    ['no cache', null, '0.2.6', null],
  ])('falls back on %s', (_, cached, version, expected) => {
    expect(cachedUpdateInfo(cached, version)).toEqual(expected);
  });

  it('offers the installer only with both its address and checksum', () => {
    expect(installerOffered(INFO)).toBe(true);
    expect(installerOffered({ ...INFO, sha256: null })).toBe(false);
    expect(installerOffered({ ...INFO, downloadUrl: '' })).toBe(false);
    expect(installerOffered(null)).toBe(false);
  });
});

describe('the settings version line', () => {
  it.each([
    ['an update', INFO, '0.2.6', '0.2.6 · An update is available: 0.2.7'],
    ['no update', { ...INFO, updateAvailable: false }, '0.2.6', '0.2.6 · You are up to date'],
    ['no record', null, '0.2.6', '0.2.6'],
    ['nothing known', null, '', '—'],
  ])('with %s', (_, info, appVersion, expected) => {
    expect(versionLine(info, appVersion, en)).toBe(expected);
  });
});

describe('the new password', () => {
  it.each([
    ['12345', '54321', 'passwordMin'],
    ['123456', '123457', 'passwordMismatch'],
    ['123456', '123456', null],
    // Counted in UTF-16 code units: three emoji are six.
    ['😀😀😀', '😀😀😀', null],
    ['', '', 'passwordMin'],
  ])('%j confirmed as %j gives %s', (password, confirmation, expected) => {
    expect(passwordProblem(password, confirmation)).toBe(expected);
  });
});
