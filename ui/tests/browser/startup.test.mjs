// Start-up: which requests go out at once, which wait, and the language gate.

import assert from 'node:assert/strict';

import { AGENTS, bridgeLog, commandsSent, release, settle, signedInScript, waitFor } from './harness.mjs';

const AT_ONCE = ['session_info', 'update_status', 'app_version'];
const LOAD = ['load_catalog', 'detect_agents', 'ensure_key', 'proxy_status'];

export const tests = [
  [
    'sends the start-up calls in order, with held and delayed answers',
    async (t) => {
      const script = signedInScript();
      script.ensure_key = { ...script.ensure_key, delay: 500 };
      script.detect_agents = { hold: true };
      const { page } = await t.open({ script, clock: true });

      await waitFor(async () => (await commandsSent(page)).length >= 7, 'the first seven calls');
      await settle(page);
      assert.deepEqual(await commandsSent(page), [...AT_ONCE, ...LOAD]);
      assert.ok((await bridgeLog(page)).every((call) => JSON.stringify(call.args) === '{}'));
      assert.equal(await page.locator('.balance-pill').textContent(), 'Balance —');

      // account_info and runtime_status wait for ensure_key.
      await page.clock.runFor(499);
      await settle(page);
      assert.equal((await commandsSent(page)).length, 7);
      await page.clock.runFor(1);
      await waitFor(async () => (await commandsSent(page)).length === 9, 'account and runtime calls');
      assert.deepEqual((await commandsSent(page)).slice(7), ['account_info', 'runtime_status']);

      // launch_status waits for detect_agents; the account applies only once all have settled.
      await settle(page);
      assert.equal(await page.locator('.balance-pill').textContent(), 'Balance —');
      await release(page, 'detect_agents', { resolve: AGENTS });
      await waitFor(async () => (await commandsSent(page)).at(-1) === 'launch_status', 'launch_status');
      await waitFor(
        async () => (await page.locator('.balance-pill').textContent()) === 'Balance $12.30',
        'the balance',
      );
    },
  ],
  [
    'shows the language gate while the start-up requests already run behind it',
    async (t) => {
      const { page } = await t.open({ storage: {}, languages: ['de-DE', 'ja-JP', 'en-US'] });
      await page.getByRole('heading', { name: '言語を選択してください' }).waitFor();
      await waitFor(async () => (await commandsSent(page)).length === 10, 'every start-up call');
      assert.deepEqual((await commandsSent(page)).slice(0, 7), [...AT_ONCE, ...LOAD]);
      assert.equal(await page.evaluate(() => document.documentElement.lang), 'ja-JP');
      assert.equal(await page.locator('.balance-pill').count(), 0);

      const active = page.locator('.language-choice.active');
      assert.equal(await active.textContent(), '日本語システムの言語');
      assert.deepEqual(await page.locator('.language-choice .language-name').allTextContents(), [
        '中文',
        'English',
        '日本語',
        'Español',
      ]);

      await page.getByRole('button', { name: 'English' }).click();
      await page.locator('.balance-pill', { hasText: 'Balance $12.30' }).waitFor();
      assert.equal(await page.evaluate(() => localStorage.getItem('zavo.desktop.locale')), 'en');
      assert.equal(await page.evaluate(() => document.documentElement.lang), 'en');
      await page.reload();
      await page.locator('.balance-pill', { hasText: 'Balance $12.30' }).waitFor();
    },
  ],
  [
    'preselects the detected language when nothing valid is stored',
    async (t) => {
      const cases = [
        { stored: 'fr', languages: ['zh-TW', 'en-US'], active: '中文', lang: 'zh-CN' },
        { stored: 'EN', languages: ['es-MX'], active: 'Español', lang: 'es-ES' },
        { stored: null, languages: ['de-DE', 'fr-FR'], active: 'English', lang: 'en' },
        { stored: null, languages: [], active: 'English', lang: 'en' },
      ];
      for (const { stored, languages, active, lang } of cases) {
        const storage = stored === null ? {} : { 'zavo.desktop.locale': stored };
        const { page } = await t.open({ storage, languages });
        await page.locator('.language-gate').waitFor();
        const label = `${JSON.stringify(stored)} ${languages.join(',')}`;
        assert.equal(await page.locator('.language-choice.active .language-name').textContent(), active, label);
        assert.equal(await page.evaluate(() => document.documentElement.lang), lang, label);
      }
    },
  ],
  [
    'skips the gate for a stored language and follows the top bar select',
    async (t) => {
      const { page } = await t.open({ storage: { 'zavo.desktop.locale': 'es' }, languages: ['ja-JP'] });
      await page.locator('.balance-pill', { hasText: 'Saldo $12.30' }).waitFor();
      assert.equal(await page.evaluate(() => document.documentElement.lang), 'es-ES');
      await page.getByLabel('Idioma').selectOption('zh');
      await page.getByRole('button', { name: '退出登录' }).waitFor();
      assert.equal(await page.evaluate(() => localStorage.getItem('zavo.desktop.locale')), 'zh');
      assert.equal(await page.evaluate(() => document.documentElement.lang), 'zh-CN');
    },
  ],
];
