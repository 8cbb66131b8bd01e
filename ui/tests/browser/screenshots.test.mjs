// Screenshots of the language gate and the signed-in frame in English and
// Chinese, kept under artifacts/ for a person to look at.

import { join } from 'node:path';

import { ARTIFACTS_DIR, signedInScript } from './harness.mjs';

export const tests = [
  [
    'takes the language gate, the signed-in frame and the sign-in screen in English and Chinese',
    async (t) => {
      for (const [locale, languages, balance] of [
        ['en', ['en-US'], 'Balance $12.30'],
        ['zh', ['zh-CN'], '余额 $12.30'],
      ]) {
        const gate = await t.open({ storage: {}, languages });
        await gate.page.locator('.language-gate').waitFor();
        await gate.page.screenshot({ path: join(ARTIFACTS_DIR, `language-gate-${locale}.png`) });

        const frame = await t.open({ storage: { 'zavo.desktop.locale': locale }, languages });
        await frame.page.locator('.balance-pill', { hasText: balance }).waitFor();
        await frame.page.screenshot({ path: join(ARTIFACTS_DIR, `signed-in-${locale}.png`) });

        const script = signedInScript();
        script.session_info = { resolve: { loggedIn: false, email: null } };
        const signedOut = await t.open({ storage: { 'zavo.desktop.locale': locale }, languages, script });
        await signedOut.page.locator('.sign-in').waitFor();
        await signedOut.page.screenshot({ path: join(ARTIFACTS_DIR, `sign-in-${locale}.png`) });
      }
    },
  ],
];
