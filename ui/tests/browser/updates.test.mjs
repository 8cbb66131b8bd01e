// The update gates: the forced update, the banner, the cached fall-back of
// a failed check, "Later" and the installer action.

import assert from 'node:assert/strict';

import { bridgeLog, commandsSent, heldCalls, NO_UPDATE, release, settle, signedInScript, waitFor } from './harness.mjs';

const CACHE = 'zavo.desktop.update-cache';
const OFFER = { downloadUrl: 'https://download.kelvara.app/Kelvara-0.3.1.dmg', sha256: 'c0ffee' };
const FORCED = { ...NO_UPDATE, latestVersion: '0.3.1', minSupportedVersion: '0.3.0', forceUpdate: true, updateAvailable: true };
const AVAILABLE = { ...NO_UPDATE, latestVersion: '0.2.7', updateAvailable: true, ...OFFER };

const gate = (page) => page.locator('.force-update-gate');
const banner = (page) => page.locator('.update-banner');
const mainFrame = (page) => page.locator('.topbar').waitFor();
const sentCount = async (page, cmd) => (await commandsSent(page)).filter((c) => c === cmd).length;

function withUpdate(update, extra = {}) {
  const script = signedInScript();
  script.update_status = update;
  return Object.assign(script, extra);
}

export const tests = [
  [
    'the force gate: versions, notes, a failed install, then Retry leaves it once the force is gone',
    async (t) => {
      const script = withUpdate([{ resolve: { ...FORCED, ...OFFER, releaseNotes: 'Security fixes.' } }, { hold: true }], {
        install_update: [{ hold: true }],
      });
      const { page } = await t.open({ script });
      await gate(page).waitFor();
      assert.equal(await page.locator('.topbar').count(), 0);
      assert.equal(await page.getByRole('heading').textContent(), 'Update required');
      await page.getByText('Current version: 0.2.6').waitFor();
      await page.getByText('Latest version: 0.3.1').waitFor();
      await page.getByText('Minimum supported version: 0.3.0').waitFor();
      await page.getByText('Security fixes.').waitFor();
      // Both a download address and a checksum: the update button, and no banner.
      assert.equal(await page.getByText('The update URL is unavailable', { exact: false }).count(), 0);

      await page.getByRole('button', { name: 'Update now' }).click();
      const downloading = page.getByRole('button', { name: 'Downloading installer…' });
      await downloading.waitFor();
      assert.equal(await downloading.isDisabled(), true);
      assert.equal(await page.getByRole('button', { name: 'Retry' }).isDisabled(), true);
      await release(page, 'install_update', { reject: 'checksum mismatch' });
      await page.locator('.force-update-gate .warning', { hasText: 'Update failed: checksum mismatch' }).waitFor();

      await page.getByRole('button', { name: 'Retry' }).click();
      await waitFor(async () => (await heldCalls(page)).includes('update_status'), 'the retried check');
      assert.equal(await gate(page).count(), 1);
      await release(page, 'update_status', { resolve: NO_UPDATE });
      await mainFrame(page);
      assert.equal(await gate(page).count(), 0);
      // The message of the failed install stays as the update message line.
      await page.locator('.update-message', { hasText: 'Update failed: checksum mismatch' }).waitFor();
    },
  ],
  [
    'the force gate without an installer: the unavailable warning, Quit and the language select',
    async (t) => {
      const { page } = await t.open({ script: withUpdate({ resolve: FORCED }, { quit_app: { resolve: null } }) });
      await gate(page).waitFor();
      await page.getByText('The update URL is unavailable. Contact support for an installer.').waitFor();
      assert.equal(await page.getByRole('button', { name: 'Update now' }).count(), 0);
      await page.getByRole('button', { name: 'Quit' }).click();
      await waitFor(async () => (await sentCount(page, 'quit_app')) === 1, 'quit_app');
      await gate(page).locator('select').selectOption('zh');
      await page.getByRole('heading', { name: '需要更新' }).waitFor();
      assert.equal(await page.evaluate(() => localStorage.getItem('zavo.desktop.locale')), 'zh');
    },
  ],
  [
    'Retry applies only the newest check: an older answer arriving late changes nothing',
    async (t) => {
      const { page } = await t.open({ script: withUpdate([{ reject: 'HTTP 503' }, { hold: true }, { hold: true }]), storage: {
        'zavo.desktop.locale': 'en',
        [CACHE]: JSON.stringify(FORCED),
      } });
      await gate(page).waitFor();
      await page.getByRole('button', { name: 'Retry' }).click();
      await waitFor(async () => (await sentCount(page, 'update_status')) === 2, 'the first retry');
      await page.getByRole('button', { name: 'Retry' }).click();
      await waitFor(async () => (await sentCount(page, 'update_status')) === 3, 'the second retry');
      await release(page, 'update_status', { resolve: NO_UPDATE });
      await settle(page);
      // The older retry answered: the gate stays.
      assert.equal(await gate(page).count(), 1);
      await release(page, 'update_status', { resolve: FORCED });
      await settle(page);
      assert.equal(await gate(page).count(), 1);
      assert.equal(await page.locator('.force-update-gate .warning').count(), 1);
      assert.deepEqual(JSON.parse(await page.evaluate((k) => localStorage.getItem(k), CACHE)), FORCED);
    },
  ],
  [
    'a failed check falls back to the cache of the running version only',
    async (t) => {
      const cases = [
        // [what, cache, app_version, expected screen]
        ['a forced record of this version', FORCED, { resolve: '0.2.6' }, 'gate'],
        ['an available update of this version', AVAILABLE, { resolve: '0.2.6' }, 'frame'],
        ['a forced record of another version', { ...FORCED, currentVersion: '0.2.5' }, { resolve: '0.2.6' }, 'frame'],
        ['a forced record while app_version fails', FORCED, { reject: 'no version' }, 'frame'],
        ['a malformed record', { ...FORCED, minSupportedVersion: 3 }, { resolve: '0.2.6' }, 'frame'],
      ];
      for (const [what, cache, version, expected] of cases) {
        const script = withUpdate({ reject: 'HTTP 503' }, { app_version: version });
        const { page } = await t.open({ script, storage: { 'zavo.desktop.locale': 'en', [CACHE]: JSON.stringify(cache) } });
        if (expected === 'gate') {
          await gate(page).waitFor();
          await page.getByText('Could not check for updates: HTTP 503').waitFor();
        } else {
          await mainFrame(page);
          await page.locator('.agent').first().waitFor();
          assert.equal(await gate(page).count(), 0, what);
          assert.equal(await banner(page).count(), 0, what);
        }
        // The failure falls back without rewriting the cache.
        assert.deepEqual(JSON.parse(await page.evaluate((k) => localStorage.getItem(k), CACHE)), cache, what);
      }
    },
  ],
  [
    'the banner: Later hides it for the run; a successful install hides it and opens the message line',
    async (t) => {
      const { page } = await t.open({ script: withUpdate({ resolve: AVAILABLE }) });
      await banner(page).waitFor();
      assert.equal(await banner(page).getAttribute('role'), 'status');
      assert.equal(await banner(page).locator('span').first().textContent(), 'Version 0.2.7 is available');
      assert.deepEqual(JSON.parse(await page.evaluate((k) => localStorage.getItem(k), CACHE)), AVAILABLE);
      await banner(page).getByRole('button', { name: 'Later' }).click();
      assert.equal(await banner(page).count(), 0);
      await page.reload();
      await banner(page).waitFor();

      const script = withUpdate({ resolve: AVAILABLE }, { install_update: { resolve: '/tmp/Kelvara-0.2.7.dmg' } });
      const second = await t.open({ script });
      await banner(second.page).getByRole('button', { name: 'Update now' }).click();
      await second.page
        .locator('.update-message', { hasText: 'The installer is open. Finish installation, then restart ZAVO Desktop.' })
        .waitFor();
      assert.equal(await banner(second.page).count(), 0);
      assert.equal(await second.page.getByText('/tmp/Kelvara-0.2.7.dmg').count(), 0);
      assert.deepEqual((await bridgeLog(second.page)).filter((c) => c.cmd === 'install_update').map((c) => c.args), [{}]);
    },
  ],
  [
    'the banner without an installer, and a failed install in the message line',
    async (t) => {
      const { page } = await t.open({ script: withUpdate({ resolve: { ...AVAILABLE, sha256: null } }) });
      await banner(page).waitFor();
      await banner(page).getByText('The update URL is unavailable. Contact support for an installer.').waitFor();
      assert.equal(await banner(page).getByRole('button', { name: 'Update now' }).count(), 0);

      const script = withUpdate({ resolve: AVAILABLE }, { install_update: { reject: 'HTTP 404' } });
      const second = await t.open({ script });
      await banner(second.page).getByRole('button', { name: 'Update now' }).click();
      await second.page.locator('.update-message', { hasText: 'Update failed: HTTP 404' }).waitFor();
      assert.equal(await banner(second.page).count(), 1);
      assert.equal(await banner(second.page).getByRole('button', { name: 'Update now' }).isEnabled(), true);
    },
  ],
  [
    'a record that both forces and offers an update shows the gate, not the banner',
    async (t) => {
      const { page } = await t.open({ script: withUpdate({ resolve: { ...FORCED, ...OFFER } }) });
      await gate(page).waitFor();
      assert.equal(await banner(page).count(), 0);
    },
  ],
];
