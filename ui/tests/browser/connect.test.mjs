// The connect view: the summary lines, the cards' model lines and launch
// buttons, and the install, launch and configure-all actions.

import assert from 'node:assert/strict';

import {
  agent,
  bridgeLog,
  commandsSent,
  heldCalls,
  model,
  release,
  SESSION,
  settle,
  signedInScript,
  waitFor,
} from './harness.mjs';

const KEY = {
  keyMasked: 'sk-…f00d',
  keyType: 'desktop',
  created: false,
  spendLimit: { enabled: true, limitUsd: 5, spentUsd: 5, reached: false, resetAt: null },
};
const selectionKey = `zavo.desktop.model-selection.v1.${SESSION.email}`;
const LAST_DIR = 'zavo.desktop.last-launch-dir';
const JA_ALL_FAILED = '失敗：Claude Code、Codex。';
const loaded = (page) => page.locator('.balance-pill', { hasText: '$12.30' }).waitFor();
const card = (page, id) => page.locator(`.agent[data-agent="${id}"]`);
const text = (locator) => locator.textContent();
const callsOf = async (page, cmd) => (await bridgeLog(page)).filter((c) => c.cmd === cmd);

export const tests = [
  [
    'summary: key, spend, runtime and Node.js lines and the configure-all count',
    async (t) => {
      const script = signedInScript();
      script.ensure_key = { hold: true };
      const { page } = await t.open({ script });
      await page.locator('.key-line', { hasText: 'API key: Reading…' }).waitFor();
      assert.equal(await text(page.locator('.runtime-line')), 'Runtime: Reading…');

      await release(page, 'ensure_key', { resolve: { ...KEY, created: true } });
      await page.locator('.key-line', { hasText: 'API key: sk-…f00d (created for this setup)' }).waitFor();
      await loaded(page);
      assert.equal(await text(page.locator('.runtime-line')), 'Runtime: Node v22.4.0 · npm 10.8.1');
      assert.equal(await page.getByText('This key has reached its spend limit').count(), 0);
      assert.equal(await page.getByText('Node.js is missing').count(), 0);
      assert.equal(await page.locator('.summary .primary').textContent(), 'Configure all (2)');

      // A reused key at its spend limit, no npm and no Node.js.
      const other = signedInScript();
      other.ensure_key = { resolve: { ...KEY, spendLimit: { ...KEY.spendLimit, reached: true } } };
      other.runtime_status = { resolve: { nodeVersion: null, npmVersion: null, ok: false } };
      const second = await t.open({ script: other });
      await loaded(second.page);
      await second.page.locator('.key-line', { hasText: 'API key: sk-…f00d (reusing your existing key)' }).waitFor();
      await second.page.getByText('This key has reached its spend limit; calls may be rejected after configuration.').waitFor();
      assert.equal(await text(second.page.locator('.runtime-line')), 'Runtime: Node — · npm —');
      await second.page.getByText('Node.js is missing; npm-based tools will try to install it automatically').waitFor();

      // No key at all, and nothing installed: the button is disabled.
      const none = signedInScript();
      none.ensure_key = { reject: 'HTTP 500 Internal Server Error' };
      none.detect_agents = { resolve: [agent('pi', 'Pi', false)] };
      const third = await t.open({ script: none });
      await third.page.getByRole('alert').waitFor();
      assert.equal(
        await text(third.page.locator('.key-line')),
        'API key: No API key yet — one will be created when you configure a tool',
      );
      const all = third.page.locator('.summary .primary');
      assert.equal(await all.textContent(), 'Configure all (0)');
      assert.equal(await all.isDisabled(), true);
    },
  ],
  [
    'cards: model lines in English and Chinese, badges and the installed-only toggle',
    async (t) => {
      const catalog = [
        { ...model('claude-sonnet-5.5', ['anthropic'], true), name: 'Sonnet' },
        { ...model('claude-opus-5', ['anthropic']), name: 'Opus' },
      ];
      const script = signedInScript();
      script.load_catalog = { resolve: catalog };
      script.detect_agents = {
        resolve: [
          { ...agent('claude-code', 'Claude Code', true), configured: true },
          { ...agent('codex', 'Codex', true), configPath: null },
          agent('pi', 'Pi', false),
        ],
      };
      const selections = { 'claude-code': ['claude-opus-5', 'gone', 'claude-sonnet-5.5'], codex: ['gone'] };
      for (const [locale, line, notChosen] of [
        ['en', 'Model: Opus, Sonnet', 'Model: Click Configure to choose a model'],
        ['zh', '模型：Opus、Sonnet', '模型：点击“配置”选择模型'],
      ]) {
        const storage = { 'zavo.desktop.locale': locale, [selectionKey]: JSON.stringify(selections) };
        const { page } = await t.open({ script, storage });
        await loaded(page);
        assert.equal(await text(card(page, 'claude-code').locator('.agent-model')), line);
        assert.equal(await text(card(page, 'codex').locator('.agent-model')), notChosen);
        if (locale !== 'en') continue;

        assert.equal(await text(card(page, 'claude-code').locator('.badge')), 'ZAVO configured');
        assert.equal(await text(card(page, 'codex').locator('.badge')), 'Not configured');
        assert.equal(await text(card(page, 'pi').locator('.badge')), 'Not installed');
        assert.equal(await card(page, 'codex').locator('.agent-path').count(), 0);
        assert.equal(await text(card(page, 'pi').locator('.agent-path')), 'Installation not detected');
        assert.equal(await card(page, 'pi').getAttribute('class'), 'agent missing');
        await page.getByText('Install checks the runtime first').waitFor();

        await page.getByRole('button', { name: 'Show installed only' }).click();
        assert.equal(await text(page.locator('.toolbar h3')), 'Installed tools');
        assert.equal(await card(page, 'pi').count(), 0);
        await page.getByRole('button', { name: 'Show all supported tools' }).click();
        assert.equal(await card(page, 'pi').count(), 1);
      }

      // Installed-only with nothing installed shows the empty text.
      const empty = signedInScript();
      empty.detect_agents = { resolve: [agent('pi', 'Pi', false)] };
      const { page } = await t.open({ script: empty });
      await loaded(page);
      assert.equal(await page.locator('.empty').count(), 0);
      await page.getByRole('button', { name: 'Show installed only' }).click();
      await page.getByText('No installed tools were detected.').waitFor();
    },
  ],
  [
    'cards: the Codex desktop and CLI pair, and launch buttons without a launch status',
    async (t) => {
      const failing = signedInScript();
      failing.launch_status = { reject: 'launch_status failed' };
      const first = await t.open({ script: failing });
      await loaded(first.page);
      // No status: every launch button is enabled.
      assert.equal(await card(first.page, 'claude-code').getByRole('button', { name: 'Launch' }).isEnabled(), true);
      assert.equal(await card(first.page, 'codex').getByRole('button', { name: 'Launch CLI' }).isEnabled(), true);
      assert.equal(await card(first.page, 'codex').getByRole('button', { name: 'Desktop' }).count(), 0);

      const script = signedInScript();
      script.launch_status = { resolve: { 'claude-code': false, codex: false, 'codex-desktop': true } };
      script.launch_codex_desktop = { resolve: { ok: true, message: 'opened' } };
      const { page } = await t.open({ script });
      await loaded(page);
      const desktop = card(page, 'codex').getByRole('button', { name: 'Desktop' });
      await desktop.waitFor();
      const cli = card(page, 'codex').getByRole('button', { name: 'Launch CLI' });
      assert.equal(await desktop.isEnabled(), true);
      assert.equal(await desktop.getAttribute('title'), 'Open the Codex desktop app');
      assert.equal(await cli.isDisabled(), true);
      assert.equal(await cli.getAttribute('title'), 'Launch command not found. Reinstall or update this tool.');
      assert.equal(await card(page, 'codex').locator('.fine').count(), 0);
      assert.deepEqual(
        await card(page, 'codex').locator('.agent-actions button').allTextContents(),
        ['Configure', 'Desktop', 'Launch CLI', 'Update'],
      );
      // Claude Code's launch command is missing: the fine line and a disabled button.
      await card(page, 'claude-code').getByText('Launch command not found. Reinstall or update this tool.').waitFor();
      assert.equal(await card(page, 'claude-code').getByRole('button', { name: 'Launch' }).isDisabled(), true);

      await desktop.click();
      await page.getByText('Codex Desktop has been launched.').waitFor();
      assert.equal((await callsOf(page, 'launch_codex_desktop')).length, 1);
    },
  ],
  [
    'launch: the folder picker starts in the last folder; cancelling keeps it and says nothing',
    async (t) => {
      const script = signedInScript();
      script.pick_folder = [{ resolve: '/work/site' }, { resolve: null }, { resolve: '' }];
      script.launch_agent = [{ resolve: { ok: true, message: 'core text' } }, { reject: 'The selected project folder no longer exists.' }];
      const { page } = await t.open({ script });
      await loaded(page);
      const launch = card(page, 'claude-code').getByRole('button', { name: 'Launch' });

      await launch.click();
      await page.getByText('Claude Code has been launched in /work/site.').waitFor();
      assert.equal(await page.getByText('core text').count(), 0);
      assert.equal(await page.evaluate((k) => localStorage.getItem(k), LAST_DIR), '/work/site');

      // A cancelled dialog (null, then empty) ends the launch silently.
      for (const round of [1, 2]) {
        await launch.click();
        await waitFor(async () => (await callsOf(page, 'pick_folder')).length === round + 1, 'the picker');
        await settle(page);
        assert.equal(await launch.isEnabled(), true);
        assert.equal(await page.locator('.notice').count(), 0);
        assert.equal(await page.locator('.error').count(), 0);
      }
      const picks = await callsOf(page, 'pick_folder');
      const dialog = { title: 'Choose project folder', acceptLabel: 'Select', cancelLabel: 'Cancel' };
      assert.deepEqual(picks[0].args, { defaultPath: null, ...dialog });
      assert.deepEqual(picks[1].args, { defaultPath: '/work/site', ...dialog });
      assert.deepEqual(picks[2].args, { defaultPath: '/work/site', ...dialog });
      assert.deepEqual((await callsOf(page, 'launch_agent')).map((c) => c.args), [
        { agentId: 'claude-code', cwd: '/work/site' },
      ]);
      assert.equal(await page.evaluate((k) => localStorage.getItem(k), LAST_DIR), '/work/site');
    },
  ],
  [
    'launch: Claude Desktop opens no folder dialog; a failure shows the core text; buttons lock while busy',
    async (t) => {
      const script = signedInScript();
      script.detect_agents = { resolve: [agent('claude-desktop', 'Claude Desktop', true), agent('codex', 'Codex', true)] };
      script.launch_agent = [{ hold: true }, { reject: 'Claude Desktop is not installed' }];
      const { page } = await t.open({ script });
      await loaded(page);
      const launch = card(page, 'claude-desktop').getByRole('button', { name: 'Launch' });
      await launch.click();
      await card(page, 'claude-desktop').getByRole('button', { name: 'Launching…' }).waitFor();
      // One action at a time: every action button is disabled, the toggle is not.
      const enabled = await page.locator('.agent button:enabled, .summary button:enabled').count();
      assert.equal(enabled, 0);
      assert.equal(await page.getByRole('button', { name: 'Show installed only' }).isEnabled(), true);
      await release(page, 'launch_agent', { resolve: { ok: true, message: 'x' } });
      await page.getByText('Claude Desktop has been launched.').waitFor();

      await launch.click();
      await page.getByRole('alert').filter({ hasText: 'Claude Desktop is not installed' }).waitFor();
      assert.equal(await page.locator('.notice').count(), 0);
      assert.equal((await callsOf(page, 'pick_folder')).length, 0);
      assert.deepEqual((await callsOf(page, 'launch_agent')).map((c) => c.args.cwd), [null, null]);
    },
  ],
  [
    'install: the notice, then detection, runtime and launch status, with the agent kept installed',
    async (t) => {
      const script = signedInScript();
      script.install_agent = { resolve: { ok: true, message: 'Pi installed.' } };
      script.detect_agents = [{ resolve: [agent('pi', 'Pi', false)] }, { hold: true }];
      script.runtime_status = [{ resolve: { nodeVersion: null, npmVersion: null, ok: false } }, { hold: true }];
      script.launch_status = [{ resolve: {} }, { hold: true }];
      const { page } = await t.open({ script });
      await loaded(page);
      const before = (await commandsSent(page)).length;
      await card(page, 'pi').getByRole('button', { name: 'Install this tool' }).click();
      await page.getByText('Pi installed.').waitFor();
      // Installed at once, with the default model from the whole catalog.
      await card(page, 'pi').locator('.agent-model', { hasText: 'Model: deepseek-v4.1-flash-1017' }).waitFor();
      assert.equal(await card(page, 'pi').getByRole('button', { name: 'Installing / updating…' }).count(), 1);

      // Detection still does not see it: the card stays installed.
      await release(page, 'detect_agents', { resolve: [agent('pi', 'Pi', false)] });
      await waitFor(async () => (await heldCalls(page)).includes('runtime_status'), 'runtime_status');
      assert.equal(await card(page, 'pi').getAttribute('class'), 'agent');
      await release(page, 'runtime_status', { resolve: { nodeVersion: 'v22.4.0', npmVersion: '10.8.1', ok: true } });
      await waitFor(async () => (await heldCalls(page)).includes('launch_status'), 'launch_status');
      // The launch status is not waited for.
      await card(page, 'pi').getByRole('button', { name: 'Update' }).waitFor();
      assert.equal(await card(page, 'pi').getByRole('button', { name: 'Update' }).isEnabled(), true);
      assert.deepEqual((await commandsSent(page)).slice(before), [
        'install_agent',
        'detect_agents',
        'runtime_status',
        'launch_status',
      ]);
      assert.equal(await text(page.locator('.runtime-line')), 'Runtime: Node v22.4.0 · npm 10.8.1');
      assert.deepEqual(
        JSON.parse(await page.evaluate((k) => localStorage.getItem(k), selectionKey)).pi,
        ['deepseek-v4.1-flash-1017'],
      );
    },
  ],
  [
    'install: Claude Desktop only opens its download page; a failure shows the core text',
    async (t) => {
      const script = signedInScript();
      script.detect_agents = { resolve: [agent('claude-desktop', 'Claude Desktop', false), agent('pi', 'Pi', false)] };
      script.install_agent = [
        { resolve: { ok: true, message: 'Opened the Claude Desktop download page.' } },
        { reject: 'npm install failed: exit code 1' },
      ];
      const { page } = await t.open({ script });
      await loaded(page);
      const download = card(page, 'claude-desktop').getByRole('button', { name: 'Download' });
      assert.equal(await download.getAttribute('title'), 'Open download page');
      const before = (await commandsSent(page)).length;
      await download.click();
      await page.getByText('Opened the Claude Desktop download page.').waitFor();
      await settle(page);
      assert.deepEqual((await commandsSent(page)).slice(before), ['install_agent']);
      assert.equal(await card(page, 'claude-desktop').getAttribute('class'), 'agent missing');

      await card(page, 'pi').getByRole('button', { name: 'Install this tool' }).click();
      await page.getByRole('alert').filter({ hasText: 'npm install failed: exit code 1' }).waitFor();
      assert.equal(await page.locator('.notice').count(), 0);
    },
  ],
  [
    'configure all: one agent after another, on the catalog and selections of the press; one failure',
    async (t) => {
      const script = signedInScript();
      script.detect_agents = {
        resolve: [
          agent('claude-code', 'Claude Code', true),
          agent('codex', 'Codex', true),
          agent('opencode', 'OpenCode', true),
          agent('pi', 'Pi', false),
        ],
      };
      script.configure_agent = [{ hold: true }, { reject: 'cannot parse config.toml' }, { resolve: { ok: true, message: '', backupPath: null, restartRequired: true } }];
      const stored = {
        'claude-code': ['deepseek-v4.1-flash-1017', 'gone', 'gpt-6.2-sol', 'claude-sonnet-5.5'],
        codex: ['gpt-6.2-sol'],
      };
      const { page } = await t.open({ script, storage: { 'zavo.desktop.locale': 'en', [selectionKey]: JSON.stringify(stored) } });
      await loaded(page);
      await page.getByRole('button', { name: 'Configure all (3)' }).click();
      await page.getByRole('button', { name: 'Configuring…' }).waitFor();
      await waitFor(async () => (await heldCalls(page)).includes('configure_agent'), 'the first configure');
      await settle(page);
      // One at a time: the second waits for the first.
      assert.equal((await callsOf(page, 'configure_agent')).length, 1);
      await release(page, 'configure_agent', { resolve: { ok: true, message: '', backupPath: '/b', restartRequired: true } });

      await page.getByText('Configured: Claude Code, OpenCode. Failed: Codex.').waitFor();
      assert.deepEqual((await callsOf(page, 'configure_agent')).map((c) => c.args), [
        { agentId: 'claude-code', models: ['deepseek-v4.1-flash-1017', 'claude-sonnet-5.5'] },
        { agentId: 'codex', models: ['gpt-6.2-sol'] },
        { agentId: 'opencode', models: ['deepseek-v4.1-flash-1017'] },
      ]);
      const sent = await commandsSent(page);
      assert.equal(sent.at(-1), 'detect_agents');
      const after = JSON.parse(await page.evaluate((k) => localStorage.getItem(k), selectionKey));
      assert.deepEqual(after['claude-code'], ['deepseek-v4.1-flash-1017', 'claude-sonnet-5.5']);
      assert.deepEqual(after.opencode, ['deepseek-v4.1-flash-1017']);
      assert.equal(await page.getByRole('button', { name: 'Configure all (3)' }).isEnabled(), true);
    },
  ],
  [
    'configure all: with an empty catalog every agent fails, named in Japanese with 、',
    async (t) => {
      const script = signedInScript();
      script.load_catalog = { resolve: [] };
      const { page } = await t.open({ script, storage: { 'zavo.desktop.locale': 'ja' } });
      await page.locator('.agent[data-agent="codex"]').waitFor();
      await waitFor(async () => (await commandsSent(page)).length === 10, 'the load');
      await page.locator('.summary .primary').click();
      await waitFor(async () => (await page.locator('.notice').count()) === 1, 'the notice');
      assert.equal(await text(page.locator('.notice')), JA_ALL_FAILED);
      assert.equal((await callsOf(page, 'configure_agent')).length, 0);
    },
  ],
  [
    'a sign-out while configure-all runs frees the buttons and drops its late answers',
    async (t) => {
      const other = { loggedIn: true, email: 'grace@example.com' };
      const script = signedInScript();
      script.start_login = { resolve: other };
      script.configure_agent = { hold: true };
      const mine = { 'claude-code': ['deepseek-v4.1-flash-1017'] };
      const { page } = await t.open({ script, storage: { 'zavo.desktop.locale': 'en', [selectionKey]: JSON.stringify(mine) } });
      await loaded(page);
      await page.getByRole('button', { name: 'Configure all (2)' }).click();
      await waitFor(async () => (await heldCalls(page)).includes('configure_agent'), 'the first configure');
      await page.getByRole('button', { name: 'Sign out' }).click();

      // The next sign-in starts at once, for another account.
      await page.getByRole('button', { name: 'Sign in with browser' }).click();
      await page.getByText('Signed in. Installed AI tools have been detected.').waitFor();
      await release(page, 'configure_agent', { resolve: { ok: true, message: '', backupPath: null, restartRequired: true } });
      await waitFor(async () => (await heldCalls(page)).includes('configure_agent'), 'the second configure');
      await release(page, 'configure_agent', { resolve: { ok: true, message: '', backupPath: null, restartRequired: true } });
      await settle(page);
      assert.equal(await page.getByText('Configured:', { exact: false }).count(), 0);
      assert.equal(await page.getByRole('button', { name: 'Configure all (2)' }).isEnabled(), true);
      const stored = await page.evaluate((k) => JSON.parse(localStorage.getItem(k)), `zavo.desktop.model-selection.v1.${other.email}`);
      assert.deepEqual(stored, { 'claude-code': ['claude-sonnet-5.5'], codex: ['gpt-6.2-sol'] });
    },
  ],
];
