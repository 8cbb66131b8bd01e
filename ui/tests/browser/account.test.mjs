// The top bar's balance, sign-in, sign-out and the stored model selections.

import assert from 'node:assert/strict';

import { AGENTS, bridgeLog, commandsSent, release, SESSION, signedInScript, waitFor } from './harness.mjs';

const selectionKey = (email) => `zavo.desktop.model-selection.v1.${email}`;
const storedSelections = (page, email) =>
  page.evaluate((key) => JSON.parse(localStorage.getItem(key) ?? 'null'), selectionKey(email));

export const tests = [
  [
    'shows the balance pill pending until the account has loaded',
    async (t) => {
      const script = signedInScript();
      script.account_info = { hold: true };
      const { page } = await t.open({ script });
      const pill = page.locator('.balance-pill');
      await waitFor(async () => (await page.evaluate(() => window.__bridgeControl.held())).length === 1, 'held');
      assert.equal(await pill.textContent(), 'Balance —');
      assert.equal(await pill.getAttribute('title'), 'Balance');
      assert.equal(await page.locator('.topbar-email').textContent(), SESSION.email);

      await release(page, 'account_info', { resolve: { email: SESSION.email, balanceUsd: 7, currency: 'USD' } });
      await page.locator('.balance-pill', { hasText: 'Balance $7.00' }).waitFor();
    },
  ],
  [
    'keeps the stored selections through a sign-out and the next sign-in',
    async (t) => {
      const stored = { codex: ['gpt-6.2-sol', 'deepseek-v4.1-flash-1017'], opencode: ['kept-for-later'] };
      const { page } = await t.open({
        storage: { 'zavo.desktop.locale': 'en', [selectionKey(SESSION.email)]: JSON.stringify(stored) },
      });
      await page.locator('.balance-pill', { hasText: '$12.30' }).waitFor();
      // Claude Code is installed without a selection and gets its default model.
      const afterLoad = { ...stored, 'claude-code': ['claude-sonnet-5.5'] };
      await waitFor(async () => Object.keys((await storedSelections(page, SESSION.email)) ?? {}).length === 3, 'merge');
      assert.deepEqual(await storedSelections(page, SESSION.email), afterLoad);

      await page.getByRole('button', { name: 'Sign out' }).click();
      await page.getByRole('button', { name: 'Sign in with browser' }).waitFor();
      assert.equal(await page.locator('.balance-pill').count(), 0);
      assert.deepEqual(await storedSelections(page, SESSION.email), afterLoad);

      await page.getByRole('button', { name: 'Sign in with browser' }).click();
      await page.getByText('Signed in. Installed AI tools have been detected.').waitFor();
      await page.locator('.balance-pill', { hasText: '$12.30' }).waitFor();
      assert.deepEqual(await storedSelections(page, SESSION.email), afterLoad);
      const sent = await commandsSent(page);
      const again = sent.slice(sent.indexOf('logout'));
      assert.deepEqual(again.slice(0, 5), ['logout', 'start_login', 'load_catalog', 'detect_agents', 'ensure_key']);
      assert.deepEqual(again.slice(5).sort(), ['account_info', 'launch_status', 'runtime_status']);
    },
  ],
  [
    'drops the answers of a load that a sign-out interrupted',
    async (t) => {
      const other = { loggedIn: true, email: 'grace@example.com' };
      const script = signedInScript();
      script.detect_agents = [{ hold: true }, { hold: true }];
      script.start_login = { resolve: other };
      const mine = { hermes: ['only-mine'], codex: ['deepseek-v4.1-flash-1017'] };
      const { page } = await t.open({
        script,
        storage: { 'zavo.desktop.locale': 'en', [selectionKey(SESSION.email)]: JSON.stringify(mine) },
      });
      await page.getByRole('button', { name: 'Sign out' }).click();
      await page.getByRole('button', { name: 'Sign in with browser' }).click();
      await waitFor(
        async () => (await commandsSent(page)).filter((c) => c === 'detect_agents').length === 2,
        'the second load',
      );

      // The first account's agent list arrives after the second account signed in.
      await release(page, 'detect_agents', { resolve: AGENTS });
      await release(page, 'detect_agents', { resolve: AGENTS });
      await page.getByText('Signed in. Installed AI tools have been detected.').waitFor();
      assert.deepEqual(await storedSelections(page, other.email), {
        'claude-code': ['claude-sonnet-5.5'],
        codex: ['gpt-6.2-sol'],
      });
      assert.deepEqual(await storedSelections(page, SESSION.email), mine);
      assert.equal(await page.locator('.topbar-email').textContent(), other.email);
      const launches = (await bridgeLog(page)).filter((c) => c.cmd === 'launch_status');
      assert.equal(launches.length, 2);
    },
  ],
  [
    'ends a sign-in at once when a sign-out interrupts its load',
    async (t) => {
      const script = signedInScript();
      script.session_info = { resolve: { loggedIn: false, email: null } };
      script.detect_agents = [{ hold: true }, { resolve: AGENTS }];
      const { page } = await t.open({ script });
      await page.getByRole('button', { name: 'Sign in with browser' }).click();
      await page.getByRole('button', { name: 'Sign out' }).click();

      const signIn = page.getByRole('button', { name: 'Sign in with browser' });
      await signIn.waitFor();
      assert.equal(await signIn.isEnabled(), true);
      assert.deepEqual(await page.evaluate(() => window.__bridgeControl.held()), ['detect_agents']);
      assert.equal(await page.getByRole('status').count(), 0);

      await signIn.click();
      await page.getByText('Signed in. Installed AI tools have been detected.').waitFor();
      await release(page, 'detect_agents', { resolve: [] });
      await page.locator('.balance-pill', { hasText: '$12.30' }).waitFor();
      assert.equal(await page.getByText('Signed in. Installed AI tools have been detected.').count(), 1);
    },
  ],
];
