// Which screen stands in front: language gate, first update check, forced
// update, then the main frame with its sign-in state.

import assert from 'node:assert/strict';

import { NO_UPDATE, release, signedInScript } from './harness.mjs';

export const tests = [
  [
    'shows the checking screen until the first update check ends, then the main frame',
    async (t) => {
      const script = signedInScript();
      script.update_status = { hold: true };
      script.session_info = { hold: true };
      const { page } = await t.open({ script });
      await page.getByText('Checking for updates…').waitFor();
      assert.equal(await page.locator('.topbar').count(), 0);

      // A failed check still ends the checking screen.
      await release(page, 'update_status', { reject: 'HTTP 502' });
      await page.getByText('Checking sign-in status…').waitFor();
      assert.equal(await page.locator('.topbar').count(), 1);

      await release(page, 'session_info', { resolve: { loggedIn: false, email: null } });
      await page.getByRole('button', { name: 'Sign in with browser' }).waitFor();
      assert.equal(await page.getByText('Checking sign-in status…').count(), 0);
    },
  ],
  [
    'puts the forced update in place of the whole page',
    async (t) => {
      const script = signedInScript();
      script.update_status = { resolve: { ...NO_UPDATE, minSupportedVersion: '0.3.0', forceUpdate: true } };
      const { page } = await t.open({ script });
      await page.locator('.force-update-gate').waitFor();
      assert.equal(await page.locator('.topbar').count(), 0);
      assert.equal(await page.locator('.sidebar').count(), 0);
    },
  ],
  [
    'switches views from the sidebar, starting at connect',
    async (t) => {
      const { page } = await t.open();
      const active = page.locator('.sidebar-item.active');
      await active.waitFor();
      assert.equal(await active.textContent(), 'Connect');
      assert.deepEqual(await page.locator('.sidebar-item').allTextContents(), [
        'Connect',
        'Canvas',
        'Settings',
        'Account',
      ]);
      for (const [label, view] of [
        ['Canvas', 'canvas'],
        ['Settings', 'settings'],
        ['Account', 'me'],
        ['Connect', 'connect'],
      ]) {
        await page.getByRole('button', { name: label }).click();
        assert.equal(await page.locator('.workspace').getAttribute('data-view'), view);
        assert.equal(await active.textContent(), label);
      }
    },
  ],
];
