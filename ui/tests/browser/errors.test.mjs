// Failures during the account load: which one is shown, and what still applies.

import assert from 'node:assert/strict';

import { commandsSent, settle, signedInScript, waitFor } from './harness.mjs';

const loaded = (page) => page.locator('.balance-pill', { hasText: '$12.30' }).waitFor();

export const tests = [
  [
    'shows the first of the key, catalog and agent failures and applies the rest',
    async (t) => {
      const cases = [
        { fail: ['ensure_key', 'load_catalog', 'detect_agents'], shown: 'ensure_key failed' },
        { fail: ['detect_agents', 'load_catalog'], shown: 'load_catalog failed' },
        { fail: ['detect_agents'], shown: 'detect_agents failed' },
        { fail: ['account_info', 'runtime_status', 'launch_status'], shown: null },
      ];
      for (const { fail, shown } of cases) {
        const script = signedInScript();
        for (const cmd of fail) script[cmd] = { reject: `${cmd} failed` };
        const { page } = await t.open({ script });
        const label = fail.join('+');
        if (shown) {
          await page.getByRole('alert').waitFor();
          assert.equal(await page.getByRole('alert').textContent(), shown, label);
          await loaded(page);
        } else {
          await waitFor(async () => (await commandsSent(page)).length === 10, 'every call');
          await settle(page);
          assert.equal(await page.getByRole('alert').count(), 0, label);
          assert.equal(await page.locator('.balance-pill').textContent(), 'Balance —', label);
        }
        const launchIssued = (await commandsSent(page)).includes('launch_status');
        assert.equal(launchIssued, !fail.includes('detect_agents'), `${label}: launch_status issued`);
      }
    },
  ],
  [
    'shows the gateway failure as a warning and a failed session check on the sign-in screen',
    async (t) => {
      const script = signedInScript();
      script.proxy_status = { resolve: { configured: true, running: false, error: 'address in use (os error 98)' } };
      const first = await t.open({ script });
      await first.page.getByText('Local proxy failed to start: address in use (os error 98)').waitFor();

      const failing = signedInScript();
      failing.session_info = { reject: 'network unreachable' };
      const { page } = await t.open({ script: failing });
      await page.getByRole('button', { name: 'Sign in with browser' }).waitFor();
      assert.equal(await page.getByRole('alert').textContent(), 'network unreachable');
      assert.deepEqual(await commandsSent(page), ['session_info', 'update_status', 'app_version']);
    },
  ],
];
