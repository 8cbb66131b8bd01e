// The settings and account pages: their rows and cards, the password form,
// and the manual update check.

import assert from 'node:assert/strict';

import { bridgeLog, heldCalls, NO_UPDATE, release, settle, signedInScript, waitFor } from './harness.mjs';

const loaded = (page) => page.locator('.balance-pill', { hasText: '$12.30' }).waitFor();
const settingsRow = (page, name) => page.locator(`.settings-row[data-row="${name}"]`);
const rowLine = (page, name) => settingsRow(page, name).locator('.settings-row-text .muted').textContent();
const rowControl = (page, name) => settingsRow(page, name).locator('.settings-row-control').textContent();

async function openView(t, script, label) {
  const { page } = await t.open({ script });
  await page.locator('.sidebar').waitFor();
  await page.locator('.sidebar-item', { hasText: label }).click();
  return page;
}

async function fillPassword(page, current, next, confirmation) {
  await page.getByLabel('Current password').fill(current);
  await page.getByLabel('New password', { exact: true }).fill(next);
  await page.getByLabel('Confirm new password').fill(confirmation);
  await page.getByRole('button', { name: 'Change password' }).click();
}

export const tests = [
  [
    'settings: runtime, gateway, credentials and version rows',
    async (t) => {
      const script = signedInScript();
      script.runtime_status = { hold: true };
      script.proxy_status = { resolve: { configured: true, running: false, error: 'address already in use (os error 98)' } };
      script.update_status = { reject: 'HTTP 503' };
      const page = await openView(t, script, 'Settings');
      await page.getByRole('heading', { name: 'Settings' }).waitFor();
      await waitFor(async () => (await heldCalls(page)).includes('runtime_status'), 'runtime_status');
      // No runtime yet: "Reading…" and the missing-Node.js text in place of the badge.
      assert.equal(await rowLine(page, 'runtime'), 'Reading…');
      assert.equal(await rowControl(page, 'runtime'), 'Node.js is missing; npm-based tools will try to install it automatically');
      await waitFor(async () => (await rowLine(page, 'proxy')) === 'address already in use (os error 98)', 'the gateway row');
      assert.equal(await rowControl(page, 'proxy'), 'Stopped');
      assert.equal(await rowLine(page, 'storage'), 'credentials.json');
      assert.equal(await rowControl(page, 'storage'), 'Credential storage');
      // A failed check without a cache: the version from app_version alone.
      assert.equal(await rowLine(page, 'version'), '0.2.6');

      await release(page, 'runtime_status', { resolve: { nodeVersion: 'v22.4.0', npmVersion: null, ok: true } });
      await waitFor(async () => (await rowLine(page, 'runtime')) === 'Node v22.4.0 · npm —', 'the runtime row');
      assert.equal(await rowControl(page, 'runtime'), 'OK');

      const running = await openView(t, signedInScript(), 'Settings');
      await waitFor(async () => (await rowControl(running, 'proxy')) === 'Running', 'the running gateway');
      assert.equal(
        await rowLine(running, 'proxy'),
        'Claude Desktop and Gemini CLI use this local port while the app stays open.',
      );
      assert.equal(await rowLine(running, 'version'), '0.2.6 · You are up to date');

      // The language select switches every text.
      await settingsRow(running, 'language').locator('select').selectOption('es');
      await running.getByRole('heading', { name: 'Ajustes' }).waitFor();
      assert.equal(await running.evaluate(() => localStorage.getItem('zavo.desktop.locale')), 'es');
    },
  ],
  [
    'settings: checking for updates keeps the page and shows the newer version',
    async (t) => {
      const script = signedInScript();
      script.update_status = [{ resolve: NO_UPDATE }, { hold: true }];
      const page = await openView(t, script, 'Settings');
      const button = page.getByRole('button', { name: 'Check for updates' });
      await button.click();
      const checking = page.getByRole('button', { name: 'Checking…' });
      await checking.waitFor();
      assert.equal(await checking.isDisabled(), true);
      assert.equal(await page.locator('.checking-screen').count(), 0);
      await release(page, 'update_status', {
        resolve: { ...NO_UPDATE, latestVersion: '0.2.9', updateAvailable: true },
      });
      await waitFor(
        async () => (await rowLine(page, 'version')) === '0.2.6 · An update is available: 0.2.9',
        'the version row',
      );
      assert.equal(await button.isEnabled(), true);
      assert.equal(await page.locator('.workspace').getAttribute('data-view'), 'settings');
    },
  ],
  [
    'account: the four cards, with the balance at two decimals and dashes for what is missing',
    async (t) => {
      const page = await openView(t, signedInScript(), 'Account');
      await loaded(page);
      const values = () => page.locator('.account-card .account-value').allTextContents();
      assert.deepEqual(await page.locator('.account-card .muted').allTextContents(), [
        'Email',
        'Account balance',
        'API key',
        'Runtime',
      ]);
      assert.deepEqual(await values(), ['ada@example.com', '$12.30', 'sk-…f00d', 'Node v22.4.0']);

      const script = signedInScript();
      script.ensure_key = { reject: 'HTTP 500 Internal Server Error' };
      script.account_info = { reject: 'offline' };
      script.runtime_status = { reject: 'offline' };
      const bare = await openView(t, script, 'Account');
      await waitFor(async () => (await bridgeLog(bare)).length >= 10, 'the load');
      await settle(bare);
      assert.deepEqual(
        await bare.locator('.account-card .account-value').allTextContents(),
        ['ada@example.com', '—', '—', '—'],
      );
    },
  ],
  [
    'account: the password form checks the length before the match and sends what was typed',
    async (t) => {
      const script = signedInScript();
      script.change_password = [{ reject: 'Current password is incorrect' }, { resolve: null }];
      const page = await openView(t, script, 'Account');
      const alert = page.locator('.password-card .error');
      const sent = async () => (await bridgeLog(page)).filter((c) => c.cmd === 'change_password').map((c) => c.args);

      for (const [next, confirmation, shown] of [
        ['12345', '54321', 'The new password must be at least 6 characters.'],
        ['', '', 'The new password must be at least 6 characters.'],
        ['123456', '123457', 'The new passwords do not match.'],
      ]) {
        await fillPassword(page, 'old-secret', next, confirmation);
        await waitFor(async () => (await alert.textContent()) === shown, shown);
      }
      assert.deepEqual(await sent(), []);

      // The service refuses: its text, and the fields keep their values.
      await fillPassword(page, 'wrong', 'abcdef', 'abcdef');
      await waitFor(async () => (await alert.textContent()) === 'Current password is incorrect', 'the refusal');
      assert.equal(await page.getByLabel('Current password').inputValue(), 'wrong');
      assert.equal(await page.getByLabel('Confirm new password').inputValue(), 'abcdef');

      // An empty current password is sent as it is; success signs out with the notice.
      await fillPassword(page, '', 'abcdef', 'abcdef');
      await page.getByRole('button', { name: 'Sign in with browser' }).waitFor();
      await page.getByText('Password changed. Please sign in again.').waitFor();
      assert.deepEqual(await sent(), [
        { oldPassword: 'wrong', newPassword: 'abcdef' },
        { oldPassword: '', newPassword: 'abcdef' },
      ]);
    },
  ],
  [
    'account: the button reads Configuring… while the change runs, and the fields are marked for autocompletion',
    async (t) => {
      const script = signedInScript();
      script.change_password = { hold: true };
      const page = await openView(t, script, 'Account');
      assert.equal(await page.getByLabel('Current password').getAttribute('autocomplete'), 'current-password');
      assert.equal(await page.getByLabel('New password', { exact: true }).getAttribute('autocomplete'), 'new-password');
      assert.equal(await page.getByLabel('Confirm new password').getAttribute('autocomplete'), 'new-password');
      await fillPassword(page, 'x', 'abcdef', 'abcdef');
      const saving = page.locator('.password-card .primary');
      await waitFor(async () => (await saving.textContent()) === 'Configuring…', 'the saving state');
      assert.equal(await saving.isDisabled(), true);
      await release(page, 'change_password', { reject: 'HTTP 429' });
      await waitFor(async () => (await saving.textContent()) === 'Change password', 'the form again');
      assert.equal(await page.locator('.password-card .error').textContent(), 'HTTP 429');
    },
  ],
];
