// The configure dialog: the numbered catalog request, the ticking limits,
// the default model, the busy lock, the keyboard and the confirmation.

import assert from 'node:assert/strict';

import { agent, bridgeLog, CATALOG, heldCalls, model, release, SESSION, settle, signedInScript, waitFor } from './harness.mjs';

const selectionKey = `zavo.desktop.model-selection.v1.${SESSION.email}`;
const loaded = (page) => page.locator('.balance-pill', { hasText: '$12.30' }).waitFor();
const card = (page, id) => page.locator(`.agent[data-agent="${id}"]`);
const configureButton = (page, id) => card(page, id).getByRole('button', { name: 'Configure', exact: true });
const row = (page, id) => page.locator(`.model-option[data-model="${id}"]`);
const checkbox = (page, id) => row(page, id).locator('input');
/** The ticked rows, in list order. */
const ticked = (page) => page.locator('.model-option.selected').evaluateAll((rows) => rows.map((r) => r.dataset.model));
/** The selection in its own order, as the default select lists it. */
const selectionOrder = (page) => page.locator('.modal select option').evaluateAll((options) => options.map((o) => o.value));
const storedSelections = (page) => page.evaluate((k) => JSON.parse(localStorage.getItem(k) ?? '{}'), selectionKey);
const configureCalls = async (page) => (await bridgeLog(page)).filter((c) => c.cmd === 'configure_agent');

const ANTHROPIC_ONLY = model('a-only', ['anthropic']);
const CHAT_ONLY = model('b-chat', ['openai-chat']);
const BOTH = model('c-both', ['anthropic', 'openai-chat']);

function scriptWith(agents, catalog, extra = {}) {
  const script = signedInScript();
  script.detect_agents = { resolve: agents };
  script.load_catalog = { resolve: catalog };
  return Object.assign(script, extra);
}

async function open(t, script, stored = {}) {
  const opened = await t.open({
    script,
    storage: { 'zavo.desktop.locale': 'en', [selectionKey]: JSON.stringify(stored) },
  });
  await loaded(opened.page);
  return opened.page;
}

export const tests = [
  [
    'a stale catalog answer changes nothing; the newest request fills the dialog',
    async (t) => {
      const script = signedInScript();
      script.load_catalog = [{ resolve: CATALOG }, { hold: true }, { hold: true }];
      const page = await open(t, script);
      await configureButton(page, 'codex').click();
      const dialog = page.getByRole('dialog');
      await dialog.waitFor();
      assert.equal(await dialog.getAttribute('aria-busy'), 'true');
      assert.equal(await configureButton(page, 'claude-code').isDisabled(), true);
      await page.keyboard.press('Escape');
      await dialog.waitFor({ state: 'detached' });
      await configureButton(page, 'claude-code').click();
      await waitFor(async () => (await heldCalls(page)).length === 2, 'two catalog requests');

      // The first answer, for the closed Codex dialog, arrives first.
      await release(page, 'load_catalog', { resolve: [...CATALOG, model('stale-model', ['anthropic'])] });
      await settle(page);
      assert.equal(await page.locator('.modal .eyebrow').textContent(), 'Claude Code');
      assert.equal(await dialog.getAttribute('aria-busy'), 'true');
      await page.getByText('Reading…').waitFor();
      assert.equal(await row(page, 'stale-model').count(), 0);

      await release(page, 'load_catalog', { resolve: [...CATALOG, model('fresh-model', ['anthropic'])] });
      await row(page, 'fresh-model').waitFor();
      assert.equal(await dialog.getAttribute('aria-busy'), 'false');
      assert.equal(await row(page, 'stale-model').count(), 0);
      assert.deepEqual(await ticked(page), ['claude-sonnet-5.5']);
    },
  ],
  [
    'a stored selection keeps its protocol chain; a multi-model agent disables rows off that protocol',
    async (t) => {
      const script = scriptWith([agent('openclaw', 'OpenClaw', true)], [ANTHROPIC_ONLY, CHAT_ONLY, BOTH]);
      const page = await open(t, script, { openclaw: ['a-only', 'b-chat', 'c-both'] });
      await configureButton(page, 'openclaw').click();
      await row(page, 'a-only').waitFor();
      await waitFor(async () => (await checkbox(page, 'a-only').isEnabled()), 'the catalog');
      assert.deepEqual(await ticked(page), ['a-only', 'c-both']);
      assert.equal(await checkbox(page, 'b-chat').isDisabled(), true);
      assert.equal(await page.locator('.model-default-badge').count(), 1);
      assert.equal(await row(page, 'a-only').locator('.model-default-badge').textContent(), 'Default model');
      await page.getByText('2 models selected').waitFor();
      await page.getByText('Models are filtered to what this tool can actually call.', { exact: false }).waitFor();

      // Unticking the anthropic-only model frees the chat rows again.
      await checkbox(page, 'a-only').click();
      assert.deepEqual(await ticked(page), ['c-both']);
      assert.equal(await checkbox(page, 'b-chat').isEnabled(), true);
      assert.equal(await row(page, 'c-both').locator('.fine').first().textContent(), '$1.5000 / $6.0000 per 1M tokens');
      assert.equal(await row(page, 'c-both').locator('.fine').nth(1).textContent(), 'anthropic · openai-chat');
    },
  ],
  [
    'limits: Claude Code stops at six; single-model agents replace their one model',
    async (t) => {
      const many = Array.from({ length: 8 }, (_, i) => model(`claude-m${i}`, ['anthropic']));
      const geminis = [model('gemini-x', ['gemini']), model('gemini-4-argon', ['gemini'])];
      const script = scriptWith(
        [agent('claude-code', 'Claude Code', true), agent('gemini-cli', 'Gemini CLI', true)],
        [...many, ...geminis],
      );
      const seven = many.slice(0, 7).map((m) => m.id);
      const page = await open(t, script, { 'claude-code': seven.slice(0, 5) });
      await configureButton(page, 'claude-code').click();
      await waitFor(async () => (await checkbox(page, 'claude-m5').isEnabled()), 'the catalog');
      assert.equal(await page.getByText('Claude Code can be configured with up to 6 models.').count(), 0);
      await checkbox(page, 'claude-m5').click();
      await page.getByText('Claude Code can be configured with up to 6 models.').waitFor();
      await checkbox(page, 'claude-m6').click();
      assert.deepEqual(await ticked(page), seven.slice(0, 6));
      assert.equal(await checkbox(page, 'claude-m6').isChecked(), false);
      await page.keyboard.press('Escape');

      await configureButton(page, 'gemini-cli').click();
      await waitFor(async () => (await checkbox(page, 'gemini-x').isEnabled()), 'the catalog');
      assert.deepEqual(await ticked(page), ['gemini-4-argon']);
      await page.getByText('This tool supports one default model, so only one can be selected here.').waitFor();
      await checkbox(page, 'gemini-x').click();
      assert.deepEqual(await ticked(page), ['gemini-x']);
      assert.equal(await page.locator('.modal select').count(), 0);
    },
  ],
  [
    'a stored selection of more than six Claude Code models is shown whole and sent whole',
    async (t) => {
      const many = Array.from({ length: 8 }, (_, i) => model(`claude-m${i}`, ['anthropic']));
      const script = scriptWith([agent('claude-code', 'Claude Code', true)], many, {
        configure_agent: { resolve: { ok: true, message: '', backupPath: null, restartRequired: true } },
      });
      const ids = many.map((m) => m.id);
      const page = await open(t, script, { 'claude-code': ids });
      await configureButton(page, 'claude-code').click();
      await waitFor(async () => (await checkbox(page, 'claude-m0').isEnabled()), 'the catalog');
      assert.equal((await ticked(page)).length, 8);
      await page.getByRole('button', { name: 'Configure', exact: true }).last().click();
      await page.getByText('Claude Code configured. Restart Claude Code to use it.').waitFor();
      assert.deepEqual((await configureCalls(page))[0].args, { agentId: 'claude-code', models: ids });
    },
  ],
  [
    'default models: the recommended fallback, the default select and the Codex profile hint',
    async (t) => {
      const catalog = [
        model('gpt-a', ['openai-responses']),
        model('gpt-b', ['openai-responses'], true),
        model('gpt-c', ['openai-responses']),
      ];
      const script = scriptWith([agent('codex', 'Codex', true)], catalog, {
        configure_agent: { resolve: { ok: true, message: '', backupPath: '/home/ada/.codex/config.toml.bak', restartRequired: true } },
      });
      const page = await open(t, script);
      await configureButton(page, 'codex').click();
      await waitFor(async () => (await checkbox(page, 'gpt-a').isEnabled()), 'the catalog');
      // The agent's default is absent: the first recommended model is chosen; recommended rows come first.
      assert.deepEqual(await ticked(page), ['gpt-b']);
      assert.deepEqual(await page.locator('.model-option-title').allTextContents(), [
        '★ gpt-bDefault model',
        'gpt-a',
        'gpt-c',
      ]);
      await checkbox(page, 'gpt-a').click();
      await checkbox(page, 'gpt-c').click();
      await page.getByText('Codex gets multiple profiles', { exact: false }).waitFor();
      assert.deepEqual(await selectionOrder(page), ['gpt-b', 'gpt-a', 'gpt-c']);
      await page.locator('.modal select').selectOption('gpt-c');
      assert.deepEqual(await selectionOrder(page), ['gpt-c', 'gpt-b', 'gpt-a']);
      assert.equal(await row(page, 'gpt-c').locator('.model-default-badge').count(), 1);

      await page.getByRole('button', { name: 'Configure', exact: true }).last().click();
      await page
        .getByText(
          'Codex configured. Previous config backed up to /home/ada/.codex/config.toml.bak. Restart Codex to use it.',
        )
        .waitFor();
      assert.deepEqual((await configureCalls(page))[0].args, { agentId: 'codex', models: ['gpt-c', 'gpt-b', 'gpt-a'] });
      assert.deepEqual((await storedSelections(page)).codex, ['gpt-c', 'gpt-b', 'gpt-a']);
      assert.equal(await page.getByRole('dialog').count(), 0);
      assert.equal(await card(page, 'codex').locator('.agent-model').textContent(), 'Model: gpt-c, gpt-b, gpt-a');
    },
  ],
  [
    'busy lock: while configure_agent runs nothing closes the dialog; a failure keeps it open with the text',
    async (t) => {
      const script = signedInScript();
      script.configure_agent = [{ hold: true }, { hold: true }];
      const page = await open(t, script);
      const opener = configureButton(page, 'claude-code');
      await opener.click();
      await waitFor(async () => (await checkbox(page, 'claude-sonnet-5.5').isEnabled()), 'the catalog');
      const confirm = page.getByRole('button', { name: 'Configure', exact: true }).last();
      await confirm.click();
      await page.getByRole('button', { name: 'Configuring…' }).waitFor();

      await page.keyboard.press('Escape');
      await page.mouse.click(5, 300);
      await settle(page);
      assert.equal(await page.getByRole('dialog').count(), 1);
      for (const name of ['Close', 'Cancel', 'Configuring…']) {
        assert.equal(await page.getByRole('button', { name, exact: true }).isDisabled(), true, name);
      }
      assert.equal(await checkbox(page, 'claude-sonnet-5.5').isDisabled(), true);

      await release(page, 'configure_agent', { reject: 'Cannot parse /home/ada/.claude/settings.json: expected value' });
      await page.getByRole('dialog').getByRole('alert').waitFor();
      assert.equal(
        await page.getByRole('dialog').getByRole('alert').textContent(),
        'Cannot parse /home/ada/.claude/settings.json: expected value',
      );
      assert.deepEqual(await ticked(page), ['claude-sonnet-5.5']);
      assert.equal((await storedSelections(page))['claude-code'][0], 'claude-sonnet-5.5');

      // Success closes the dialog, then the agent list refreshes; the focus returns to the card.
      await confirm.click();
      await release(page, 'configure_agent', { resolve: { ok: true, message: '', backupPath: null, restartRequired: true } });
      await page.getByText('Claude Code configured. Restart Claude Code to use it.').waitFor();
      await page.getByRole('dialog').waitFor({ state: 'detached' });
      await waitFor(async () => page.evaluate(() => document.activeElement?.textContent === 'Configure'), 'the focus');
      assert.equal(await card(page, 'claude-code').locator('.badge').textContent(), 'Not configured');
    },
  ],
  [
    'keys: the focus moves in, Tab cycles inside, the backdrop closes and the focus returns',
    async (t) => {
      const script = signedInScript();
      script.load_catalog = [{ resolve: CATALOG }, { hold: true }, { resolve: CATALOG }];
      const page = await open(t, script);
      await configureButton(page, 'claude-code').focus();
      await page.keyboard.press('Enter');
      // Still loading: no row can take the focus, so the dialog itself does.
      await waitFor(async () => page.evaluate(() => document.activeElement?.getAttribute('role') === 'dialog'), 'the focus');
      await release(page, 'load_catalog', { resolve: CATALOG });
      await waitFor(async () => (await checkbox(page, 'claude-sonnet-5.5').isEnabled()), 'the catalog');
      // Once the rows can be ticked, the first model's checkbox takes the focus from the box.
      await waitFor(
        async () => page.evaluate(() => document.activeElement?.closest('.model-option')?.dataset.model === 'claude-sonnet-5.5'),
        'the focus on the first model',
      );
      await page.keyboard.press('Shift+Tab');
      assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('aria-label')), 'Close');
      await page.keyboard.press('Shift+Tab');
      assert.equal(await page.evaluate(() => document.activeElement?.textContent), 'Configure');
      await page.keyboard.press('Tab');
      assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('aria-label')), 'Close');
      await page.keyboard.press('Shift+Tab');
      assert.equal(await page.evaluate(() => document.activeElement?.textContent), 'Configure');
      await page.keyboard.press('Tab');
      assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('aria-label')), 'Close');

      await page.mouse.click(5, 300);
      await page.getByRole('dialog').waitFor({ state: 'detached' });
      assert.equal(await page.evaluate(() => document.activeElement?.closest('.agent')?.dataset.agent), 'claude-code');

      // A catalog that has arrived already: the first row's checkbox takes the focus.
      await configureButton(page, 'codex').click();
      await waitFor(
        async () => page.evaluate(() => document.activeElement?.closest('.model-option')?.dataset.model === 'gpt-6.2-sol'),
        'the first checkbox',
      );
    },
  ],
  [
    'a failed catalog request shows its text with the held rows disabled; an empty list offers Retry',
    async (t) => {
      const script = signedInScript();
      script.load_catalog = [{ resolve: CATALOG }, { reject: 'HTTP 502 Bad Gateway' }, { resolve: [model('g', ['gemini'])] }];
      const page = await open(t, script);
      await configureButton(page, 'claude-code').click();
      await page.getByRole('dialog').getByRole('alert').filter({ hasText: 'HTTP 502 Bad Gateway' }).waitFor();
      const confirm = page.getByRole('button', { name: 'Configure', exact: true }).last();
      assert.deepEqual(
        await page.locator('.model-option').evaluateAll((rows) => rows.map((r) => r.dataset.model)),
        ['claude-sonnet-5.5', 'deepseek-v4.1-flash-1017'],
      );
      assert.equal(await page.locator('.model-option input:enabled').count(), 0);
      assert.deepEqual(await ticked(page), []);
      assert.equal(await confirm.isDisabled(), true);
      await page.getByRole('button', { name: 'Cancel' }).click();
      await page.getByRole('dialog').waitFor({ state: 'detached' });

      await configureButton(page, 'codex').click();
      await page.getByText('No models are available right now. Retry.').waitFor();
      assert.equal(await confirm.isDisabled(), true);
      assert.equal(await page.locator('.model-option').count(), 0);
      await page.getByRole('button', { name: 'Retry' }).click();
      await waitFor(
        async () => (await bridgeLog(page)).filter((c) => c.cmd === 'load_catalog').length === 4,
        'the retried request',
      );
      await page.getByText('No models are available right now. Retry.').waitFor();
    },
  ],
];
