// The page at the window's minimum size (760×600), as a user meets it: the
// outcome of an action is seen where the user is, the gateway row tells the
// truth, the dialog and the canvas keep their room, the top bar stays one
// line, paths wrap only after "/", the keyboard reaches and leaves every
// dialog, the wording follows each language, and busy buttons show that they
// are alive.

import assert from 'node:assert/strict';

import { agent, bridgeLog, CATALOG, heldCalls, model, NO_UPDATE, release, SESSION, settle, signedInScript, waitFor } from './harness.mjs';
import { newCanvas, openCanvas, openingViewPlaced, studioScript } from './studio-support.mjs';

const MINIMUM = { width: 760, height: 600 };
const LOCALES = ['en', 'es', 'zh', 'ja'];

const loaded = (page) => page.locator('.balance-pill', { hasText: '$12.30' }).waitFor();
const card = (page, id) => page.locator(`.agent[data-agent="${id}"]`);
const callsOf = async (page, cmd) => (await bridgeLog(page)).filter((c) => c.cmd === cmd);

/** Every supported tool, in the core's order; the last ones lie below the fold. */
function everyTool() {
  const ids = [
    ['claude-code', 'Claude Code', true],
    ['codex', 'Codex', true],
    ['grok-build', 'Grok Build', false],
    ['opencode', 'OpenCode', false],
    ['openclaw', 'OpenClaw', false],
    ['hermes', 'Hermes', false],
    ['pi', 'Pi', false],
    ['minimax-code', 'MiniMax Code', false],
    ['kimi-code', 'Kimi Code', false],
    ['oh-my-pi', 'Oh My Pi', false],
    ['codebuddy', 'CodeBuddy', false],
    ['claude-desktop', 'Claude Desktop', false],
    ['gemini-cli', 'Gemini CLI', true],
  ];
  return ids.map(([id, name, installed]) => agent(id, name, installed));
}

const GEMINI = { ...model('gemini-4-argon', ['gemini'], true), name: 'Gemini 4 Argon' };

/** Whether the element lies wholly inside the window's visible area. */
const inView = (locator) =>
  locator.evaluate((el) => {
    const r = el.getBoundingClientRect();
    return r.top >= 0 && r.left >= 0 && r.bottom <= window.innerHeight && r.right <= window.innerWidth;
  });

/** How many lines the element's text is laid out on. */
const textLines = (locator) =>
  locator.evaluate((el) => {
    const tops = new Set();
    const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const range = document.createRange();
      range.selectNodeContents(node);
      for (const rect of range.getClientRects()) if (rect.width > 0) tops.add(Math.round(rect.top));
    }
    return tops.size;
  });

/**
 * The characters just before each line break that falls inside `part` of the
 * element's text (a break right before or after it does not count).
 */
const charsBeforeBreaksIn = (locator, part) =>
  locator.evaluate((el, part) => {
    const chars = [];
    const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      for (let i = 0; i < node.length; i++) {
        const range = document.createRange();
        range.setStart(node, i);
        range.setEnd(node, i + 1);
        const rects = Array.from(range.getClientRects()).filter((r) => r.width > 0);
        chars.push({ char: node.data[i], top: rects.length ? Math.round(rects[0].top) : null });
      }
    }
    const text = chars.map((c) => c.char).join('');
    const start = text.indexOf(part);
    if (start < 0) throw new Error(`"${part}" is not in "${text}"`);
    const visible = chars.map((c, i) => ({ ...c, i })).filter((c) => c.top !== null);
    const before = [];
    for (let k = 1; k < visible.length; k++) {
      const [a, b] = [visible[k - 1], visible[k]];
      if (b.top > a.top && a.i >= start && b.i < start + part.length) before.push(a.char);
    }
    return before;
  }, part);

async function openSmall(t, options = {}) {
  const opened = await t.open(options);
  await opened.page.setViewportSize(MINIMUM);
  return opened;
}

export const tests = [
  [
    'a card below the fold shows its failed install and its configure notice in view',
    async (t) => {
      const script = signedInScript();
      script.detect_agents = { resolve: everyTool() };
      script.load_catalog = { resolve: [...CATALOG, GEMINI] };
      script.install_agent = { reject: 'npm install failed: EACCES' };
      script.configure_agent = { resolve: { ok: true, message: 'ok', backupPath: null, restartRequired: true } };
      const { page } = await openSmall(t, { script });
      await loaded(page);

      // Oh My Pi's card, scrolled to as a user would, fails to install.
      const ohMyPi = card(page, 'oh-my-pi');
      await ohMyPi.scrollIntoViewIfNeeded();
      await ohMyPi.getByRole('button', { name: 'Install this tool' }).click();
      const failure = ohMyPi.getByRole('alert');
      await failure.waitFor();
      assert.equal(await failure.textContent(), 'npm install failed: EACCES');
      assert.equal(await inView(failure), true, 'the failure line is in view');
      assert.equal(await page.locator('.connect-view > .error').count(), 0, 'not at the top as well');

      // Gemini CLI, at the end of the list, configured through its dialog.
      const gemini = card(page, 'gemini-cli');
      await gemini.scrollIntoViewIfNeeded();
      await gemini.getByRole('button', { name: 'Configure' }).click();
      await page.locator('.model-option input:checked:enabled').waitFor();
      await page.locator('.modal-actions').getByRole('button', { name: 'Configure' }).click();
      const notice = gemini.getByRole('status');
      await notice.waitFor();
      assert.match(await notice.textContent(), /Keep ZAVO Desktop running while you use it\.$/);
      assert.equal(await inView(notice), true, 'the notice is in view');
      assert.equal(await ohMyPi.getByRole('alert').count(), 0, 'the old failure has gone');

      // Configure-all reports at the top, next to its button.
      await page.evaluate(() => window.scrollTo(0, 0));
      await page.locator('.summary .primary').click();
      const all = page.locator('.connect-view > .notice');
      await all.waitFor();
      assert.match(await all.textContent(), /^Configured: /);
      assert.equal(await inView(all), true);
      assert.equal(await gemini.getByRole('status').count(), 0);
    },
  ],
  [
    'settings asks the core for the gateway state when it opens and after configuring a gateway agent',
    async (t) => {
      const stopped = { configured: false, running: false, error: null };
      const running = { configured: true, running: true, error: null };
      const script = signedInScript();
      script.detect_agents = { resolve: everyTool() };
      script.load_catalog = { resolve: [...CATALOG, GEMINI] };
      script.proxy_status = [{ resolve: stopped }, { resolve: running }];
      script.configure_agent = { resolve: { ok: true, message: 'ok', backupPath: null, restartRequired: true } };
      const { page } = await openSmall(t, { script });
      await loaded(page);
      assert.equal((await callsOf(page, 'proxy_status')).length, 1);

      // Configuring Gemini CLI starts the gateway: the page asks again.
      await card(page, 'gemini-cli').getByRole('button', { name: 'Configure' }).click();
      await page.locator('.model-option input:checked:enabled').waitFor();
      await page.locator('.modal-actions').getByRole('button', { name: 'Configure' }).click();
      await card(page, 'gemini-cli').getByRole('status').waitFor();
      await waitFor(async () => (await callsOf(page, 'proxy_status')).length === 2, 'a second proxy_status');

      await page.getByRole('button', { name: 'Settings', exact: true }).click();
      const row = page.locator('.settings-row[data-row="proxy"]');
      await row.locator('.badge', { hasText: 'Running' }).waitFor();
      assert.match(await row.textContent(), /Claude Desktop and Gemini CLI use this local port/);
      await waitFor(async () => (await callsOf(page, 'proxy_status')).length === 3, 'proxy_status on opening settings');

      // Configuring another agent leaves the gateway alone.
      const other = await openSmall(t, { script: { ...signedInScript(), proxy_status: [{ resolve: stopped }, { resolve: running }], configure_agent: script.configure_agent } });
      await loaded(other.page);
      await card(other.page, 'claude-code').getByRole('button', { name: 'Configure' }).click();
      await other.page.locator('.model-option input:checked:enabled').waitFor();
      await other.page.locator('.modal-actions .primary').click();
      await card(other.page, 'claude-code').getByRole('status').waitFor();
      await settle(other.page);
      assert.equal((await callsOf(other.page, 'proxy_status')).length, 1);

      // A page that started stopped shows the running gateway once settings opens.
      const fresh = await openSmall(t, { script: { ...signedInScript(), proxy_status: [{ resolve: stopped }, { resolve: running }] } });
      await loaded(fresh.page);
      await fresh.page.getByRole('button', { name: 'Settings', exact: true }).click();
      await fresh.page.locator('.settings-row[data-row="proxy"] .badge', { hasText: 'Running' }).waitFor();
    },
  ],
  [
    'the top bar stays on one line and shows a 24-character e-mail whole, in four languages',
    async (t) => {
      const shortEmail = 'mei.lin.chen@example.com';
      const longEmail = 'ada.lovelace.analytical.engine@example-company.com';
      assert.equal(shortEmail.length, 24);
      for (const locale of LOCALES) {
        for (const email of [shortEmail, longEmail]) {
          const script = signedInScript();
          script.session_info = { resolve: { loggedIn: true, email } };
          script.account_info = { resolve: { email, balanceUsd: 12.3, currency: 'USD' } };
          const { page } = await openSmall(t, { script, storage: { 'zavo.desktop.locale': locale } });
          await loaded(page);
          for (const selector of ['.brand-name', '.brand-subtitle', '.balance-pill', '.topbar .link', '.topbar-email']) {
            assert.equal(await textLines(page.locator(selector)), 1, `${locale}: ${selector} on one line`);
          }
          const bar = await page.locator('.topbar').boundingBox();
          assert.ok(bar.height <= 48, `${locale}: the top bar is ${bar.height} px high`);
          const shown = page.locator('.topbar-email');
          assert.equal(await shown.getAttribute('title'), email);
          const cut = await shown.evaluate((el) => el.scrollWidth > el.clientWidth);
          assert.equal(cut, email === longEmail, `${locale}: ${email} ${cut ? 'is cut' : 'is whole'}`);
        }
      }
    },
  ],
  [
    'paths on the cards and in the lines that name them wrap only after "/", in four languages',
    async (t) => {
      const backup = '/home/ana-maria/.local/share/Kelvara Desktop/backups/claude-code/settings.json.2026-01-05';
      const script = signedInScript();
      script.detect_agents = {
        resolve: [
          { ...agent('claude-code', 'Claude Code', true), configPath: '/home/ana-maria/.claude/settings.json', configured: true },
          { ...agent('kimi-code', 'Kimi Code', true), configPath: '/home/ana-maria/.kimi-code/config.toml' },
          { ...agent('opencode', 'OpenCode', true), configPath: '/home/ana-maria/.config/opencode/opencode.json' },
          { ...agent('claude-desktop', 'Claude Desktop', true), configPath: '/home/ana-maria/.config/Claude/claude_desktop_config.json' },
        ],
      };
      script.configure_agent = { resolve: { ok: true, message: 'ok', backupPath: backup, restartRequired: true } };
      const folder = '/home/ana-maria/My Projects/image-pipeline-2026/web-front-end';
      script.pick_folder = { resolve: folder };
      script.launch_agent = { resolve: { ok: true, message: 'ok' } };
      script.launch_status = { resolve: { 'claude-code': true, 'kimi-code': true, opencode: true } };
      for (const locale of LOCALES) {
        const { page } = await openSmall(t, { script, storage: { 'zavo.desktop.locale': locale } });
        await loaded(page);
        const wrapsAfterSlashOnly = async (locator, path, what) => {
          const before = await charsBeforeBreaksIn(locator, path);
          assert.ok(before.length > 0, `${locale}: ${what} wraps at this size`);
          assert.deepEqual(before, before.map(() => '/'), `${locale}: ${what} breaks after "/" only`);
        };
        for (const id of ['claude-code', 'kimi-code', 'opencode', 'claude-desktop']) {
          const path = card(page, id).locator('.agent-path');
          const whole = await path.getAttribute('title');
          assert.equal(await path.textContent(), whole, `${locale}: the whole path`);
          await wrapsAfterSlashOnly(path, whole, `${id}'s path`);
        }

        // The backup path in the notice after configuring, the folder after a launch.
        const claude = card(page, 'claude-code');
        await claude.locator('.agent-actions button').first().click();
        await page.locator('.model-option input:checked:enabled').waitFor();
        await page.locator('.modal-actions .primary').click();
        const notice = claude.getByRole('status');
        await notice.waitFor();
        assert.ok((await notice.textContent()).includes(backup), `${locale}: the backup path whole`);
        await wrapsAfterSlashOnly(notice, backup, 'the backup path');

        await claude.locator('.agent-actions button').nth(1).click();
        await claude.getByRole('status').filter({ hasText: 'web-front-end' }).waitFor();
        await wrapsAfterSlashOnly(claude.getByRole('status'), folder, 'the launch folder');
      }
    },
  ],
  [
    'the configure dialog shows at least three model rows at 760×600, six ticked, in four languages',
    async (t) => {
      const anthropic = ['claude-sonnet-5.5', 'claude-opus-5', 'claude-haiku-5', 'claude-sonnet-5', 'claude-opus-4.9', 'claude-mythos-1', 'claude-haiku-4.9'];
      const storage = {
        [`zavo.desktop.model-selection.v1.${SESSION.email}`]: JSON.stringify({ 'claude-code': anthropic.slice(0, 6) }),
      };
      const script = signedInScript();
      script.load_catalog = {
        resolve: anthropic.map((id, i) => ({ ...model(id, ['anthropic'], i === 0), name: id.replace(/-/g, ' ') })),
      };
      for (const locale of LOCALES) {
        const { page } = await openSmall(t, { script, storage: { ...storage, 'zavo.desktop.locale': locale } });
        await loaded(page);
        await card(page, 'claude-code').locator('.agent-actions button').first().click();
        await page.locator('.model-option input:checked:enabled').first().waitFor();
        assert.equal(await page.locator('.model-option input:checked').count(), 6);
        const rows = await page.locator('.model-options').evaluate((list) => {
          const box = list.getBoundingClientRect();
          return Array.from(list.querySelectorAll('.model-option')).filter((row) => {
            const r = row.getBoundingClientRect();
            return r.top >= box.top - 0.5 && r.bottom <= box.bottom + 0.5;
          }).length;
        });
        assert.ok(rows >= 3, `${locale}: ${rows} whole model rows in view`);
        assert.equal(await inView(page.locator('.modal-actions .primary')), true, `${locale}: the confirm button in view`);
      }
    },
  ],
  [
    'the canvas editor keeps at least 300 px of canvas in view and opens at a readable zoom, the first node clear of the controls, in four languages',
    async (t) => {
      // How the canvas is seen: its part inside the window, whether the page
      // can scroll at all, the first node's text size against its own, and
      // whether the zoom controls (+, −, fit, lock) stand on the first node.
      const look = (page) =>
        page.evaluate(() => {
          const flow = document.querySelector('.canvas-flow').getBoundingClientRect();
          const first = document.querySelector('.react-flow__node');
          const label = first.querySelector('.flow-generate');
          const node = first.getBoundingClientRect();
          const controls = document.querySelector('.react-flow__controls').getBoundingClientRect();
          const apart = (a, b) => a.right <= b.left || b.right <= a.left || a.bottom <= b.top || b.bottom <= a.top;
          return {
            visible: Math.min(flow.bottom, window.innerHeight) - Math.max(flow.top, 0),
            pageScrolls: document.documentElement.scrollHeight > window.innerHeight,
            textScale: label.getBoundingClientRect().height / parseFloat(getComputedStyle(label).height),
            firstInView: node.left >= flow.left && node.top >= flow.top && node.right <= flow.right && node.top + 120 <= flow.bottom,
            clearOfControls: apart(node, controls),
            boxes: `node ${Math.round(node.left)}–${Math.round(node.right)}, controls ${Math.round(controls.left)}–${Math.round(controls.right)}`,
          };
        });
      const check = async (page, what) => {
        await openingViewPlaced(page);
        await settle(page);
        const seen = await look(page);
        assert.equal(seen.pageScrolls, false, `${what}: the page does not scroll`);
        assert.ok(seen.visible >= 300, `${what}: ${seen.visible} px of canvas in view`);
        assert.ok(seen.textScale >= 0.8 - 1e-6, `${what}: node text at ${seen.textScale.toFixed(2)} of its size`);
        assert.equal(seen.firstInView, true, `${what}: the first node in view`);
        assert.equal(seen.clearOfControls, true, `${what}: the controls cover the first node (${seen.boxes})`);
      };
      const reopen = async (page) => {
        await page.locator('.canvas-back').click();
        await page.locator('.canvas-project').waitFor();
        await page.locator('.canvas-project-actions .secondary').first().click();
        await page.locator('.flow-node').nth(1).waitFor();
      };
      for (const locale of LOCALES) {
        const { page } = await openSmall(t, { script: studioScript(), storage: { 'zavo.desktop.locale': locale } });
        await loaded(page);
        await page.locator('.sidebar-item').nth(1).click();
        await page.locator('.canvas-home').waitFor();
        await page.locator('.canvas-toolbar .primary').click();
        await page.locator('.flow-node').nth(1).waitFor();
        await check(page, `${locale}, a new canvas`);
        await page.screenshot({ path: `artifacts/canvas-editor-760-${locale}.png` });

        await reopen(page);
        await check(page, `${locale}, the canvas reopened`);

        // A node added far to the right: reopened, the nodes no longer fit
        // side by side, and the view starts at the first node.
        const pane = await page.locator('.react-flow__pane').boundingBox();
        await page.locator('.react-flow__pane').click({ button: 'right', position: { x: pane.width - 12, y: 12 } });
        await page.locator('.canvas-menu button').first().click();
        await page.locator('.flow-node').nth(2).waitFor();
        await reopen(page);
        await page.locator('.flow-node').nth(2).waitFor();
        await check(page, `${locale}, a wide canvas reopened`);
        await page.screenshot({ path: `artifacts/canvas-editor-760-wide-${locale}.png` });
      }
      // With the update banner above it as well.
      const offer = { ...NO_UPDATE, latestVersion: '0.2.7', updateAvailable: true, downloadUrl: 'https://x/y.dmg', sha256: 'ab' };
      const banner = await openSmall(t, { script: studioScript({ update_status: { resolve: offer } }) });
      await loaded(banner.page);
      await banner.page.locator('.update-banner').waitFor();
      await openCanvas(banner.page);
      await newCanvas(banner.page);
      await check(banner.page, 'under the update banner');

      // In a common laptop window the whole canvas lies inside the window,
      // and both starting nodes are seen whole.
      const { page } = await t.open({ script: studioScript() });
      await page.setViewportSize({ width: 1280, height: 800 });
      await openCanvas(page);
      await newCanvas(page);
      await settle(page);
      const box = await page.locator('.canvas-flow').boundingBox();
      assert.ok(box.y + box.height <= 800, `the canvas ends at ${box.y + box.height}`);
      assert.ok(box.height >= 500, `the canvas is ${box.height} px high`);
      for (const node of await page.locator('.react-flow__node').all()) {
        const r = await node.boundingBox();
        assert.ok(r.x >= box.x && r.y >= box.y && r.x + r.width <= box.x + box.width && r.y + r.height <= box.y + box.height, 'a starting node is cut');
      }
      assert.ok((await look(page)).textScale >= 0.8 - 1e-6);
    },
  ],
  [
    'each view opens at its top',
    async (t) => {
      const script = signedInScript();
      script.detect_agents = { resolve: everyTool() };
      const { page } = await openSmall(t, { script });
      await loaded(page);
      // From the connect view, scrolled down 130 px (top bar out of sight), to each other view.
      for (const [index, view] of [[2, 'settings'], [3, 'me'], [1, 'canvas']]) {
        await page.locator('.sidebar-item').first().click();
        await page.locator('.agent[data-agent="gemini-cli"]').waitFor();
        await page.evaluate(() => window.scrollTo(0, 130));
        await waitFor(() => page.evaluate(() => window.scrollY > 0), 'a scrolled page');
        await page.locator('.sidebar-item').nth(index).click();
        await page.locator(`.workspace[data-view="${view}"]`).waitFor();
        await waitFor(() => page.evaluate(() => window.scrollY === 0), `${view} at its top`);
        assert.equal(await inView(page.locator('.topbar')), true);
      }
    },
  ],
  [
    'keyboard: Escape and Tab in the canvas dialogs and menu, and the dialog focuses the first model',
    async (t) => {
      const { page } = await openSmall(t, { script: studioScript() });
      await loaded(page);
      await openCanvas(page);
      await newCanvas(page);

      // Clear canvas: Tab cycles inside, Escape cancels.
      await page.getByRole('button', { name: 'Clear canvas' }).click();
      const dialog = page.locator('.modal[role=dialog]');
      await dialog.waitFor();
      for (let i = 0; i < 5; i++) {
        await page.keyboard.press(i % 2 ? 'Shift+Tab' : 'Tab');
        assert.equal(await dialog.evaluate((d) => d.contains(document.activeElement)), true, `focus inside after ${i + 1} presses`);
      }
      await page.keyboard.press('Escape');
      await dialog.waitFor({ state: 'detached' });
      assert.equal(await page.locator('.flow-node').count(), 2, 'nothing was cleared');

      // The add-node menu closes on Escape.
      await page.locator('.react-flow__pane').click({ button: 'right', position: { x: 40, y: 40 } });
      await page.locator('.canvas-menu').waitFor();
      await page.keyboard.press('Escape');
      await page.locator('.canvas-menu').waitFor({ state: 'detached' });

      // Deleting a project from the list: Escape cancels.
      await page.getByRole('button', { name: 'Back to canvases' }).click();
      await page.locator('.canvas-project').waitFor();
      await page.locator('.canvas-delete').click();
      await dialog.waitFor();
      await page.keyboard.press('Tab');
      await page.keyboard.press('Tab');
      await page.keyboard.press('Tab');
      assert.equal(await dialog.evaluate((d) => d.contains(document.activeElement)), true);
      await page.keyboard.press('Escape');
      await dialog.waitFor({ state: 'detached' });
      assert.equal(await page.locator('.canvas-project').count(), 1, 'the project stays');

      // The configure dialog: once its catalog is there, the first model's checkbox has the focus.
      const script = signedInScript();
      script.load_catalog = [{ resolve: CATALOG }, { hold: true }];
      const second = await openSmall(t, { script });
      await loaded(second.page);
      await card(second.page, 'claude-code').locator('.agent-actions button').first().click();
      await second.page.locator('.modal[aria-busy="true"]').waitFor();
      await release(second.page, 'load_catalog', { resolve: CATALOG });
      await waitFor(
        () => second.page.evaluate(() => document.activeElement?.closest('.model-option')?.dataset.model),
        'the focus on a model row',
      );
      const focused = await second.page.evaluate(() => ({
        row: document.activeElement.closest('.model-option').dataset.model,
        first: document.querySelector('.model-option').dataset.model,
        type: document.activeElement.type,
      }));
      assert.deepEqual(focused, { row: focused.first, first: focused.first, type: 'checkbox' });
      await second.page.keyboard.press('Shift+Tab');
      assert.equal(await second.page.evaluate(() => document.activeElement.getAttribute('aria-label')), 'Close');
    },
  ],
  [
    'wording: colons, the remark, one model, a one-model tool, and sentences in four languages',
    async (t) => {
      const expected = {
        en: { key: 'API key: sk-…f00d (reusing your existing key)', runtime: 'Runtime: Node v22.4.0 · npm 10.8.1', model: 'Model: gemini-4-argon', group: 'Choose a model', one: '1 model selected' },
        es: { key: 'Clave de API: sk-…f00d (se reutiliza tu clave existente)', runtime: 'Entorno: Node v22.4.0 · npm 10.8.1', model: 'Modelo: gemini-4-argon', group: 'Elige un modelo', one: '1 modelo seleccionado' },
        zh: { key: 'API 密钥：sk-…f00d（复用你现有的密钥）', runtime: '运行环境：Node v22.4.0 · npm 10.8.1', model: '模型：gemini-4-argon', group: '选择模型', one: '已选择 1 个模型' },
        ja: { key: 'API キー：sk-…f00d（既存のキーを再利用）', runtime: '実行環境：Node v22.4.0 · npm 10.8.1', model: 'モデル：gemini-4-argon', group: 'モデルを選択', one: '1 個のモデルを選択中' },
      };
      const script = signedInScript();
      script.detect_agents = { resolve: [agent('gemini-cli', 'Gemini CLI', true), agent('claude-code', 'Claude Code', true)] };
      script.load_catalog = { resolve: [...CATALOG, model('gemini-4-argon', ['gemini'], true)] };
      script.configure_agent = { resolve: { ok: true, message: 'ok', backupPath: '/b/.env.bak', restartRequired: true } };
      for (const locale of LOCALES) {
        const { page } = await openSmall(t, { script, storage: { 'zavo.desktop.locale': locale } });
        await loaded(page);
        const want = expected[locale];
        assert.equal(await page.locator('.key-line').textContent(), want.key);
        assert.equal(await page.locator('.runtime-line').textContent(), want.runtime);
        assert.equal(await card(page, 'gemini-cli').locator('.agent-model').textContent(), want.model);

        await card(page, 'gemini-cli').locator('.agent-actions button').first().click();
        await page.locator('.model-option input:checked:enabled').waitFor();
        assert.equal(await page.locator('.model-group-title').textContent(), want.group);
        assert.equal(await page.locator('.model-group').getAttribute('aria-label'), want.group);
        assert.equal(await page.locator('.selected-count').textContent(), want.one);
        await page.locator('.modal-actions .primary').click();
        const notice = await card(page, 'gemini-cli').getByRole('status').textContent();
        if (locale === 'zh' || locale === 'ja') assert.doesNotMatch(notice, /。 /, `${locale}: ${notice}`);
        else assert.equal(notice.split('. ').length, 4, `${locale}: four sentences, a space between them: ${notice}`);
        assert.ok(notice.includes('/b/.env.bak'));

        // Two ticked: the plural.
        await card(page, 'claude-code').locator('.agent-actions button').first().click();
        await page.locator('.model-option input:checked:enabled').waitFor();
        await page.locator('.model-option input:not(:checked):enabled').first().check();
        assert.equal(await page.locator('.selected-count').textContent(), { en: '2 models selected', es: '2 modelos seleccionados', zh: '已选择 2 个模型', ja: '2 個のモデルを選択中' }[locale]);
      }
    },
  ],
  [
    'states: a failed update is an error, sign-out leaves no old line, an unreachable service is said so',
    async (t) => {
      const script = signedInScript();
      script.update_status = { resolve: { ...NO_UPDATE, latestVersion: '0.2.7', updateAvailable: true, downloadUrl: 'https://x/y.dmg', sha256: 'ab' } };
      script.install_update = { reject: 'checksum mismatch' };
      script.launch_agent = { reject: 'Codex is not installed' };
      script.pick_folder = { resolve: '/home/ada/project' };
      const { page } = await openSmall(t, { script });
      await loaded(page);
      await page.locator('.update-banner .update-now').click();
      const message = page.locator('.update-message');
      await message.waitFor();
      assert.equal(await message.getAttribute('class'), 'error update-message');
      assert.equal(await message.getAttribute('role'), 'alert');
      assert.equal(await message.textContent(), 'Update failed: checksum mismatch');

      // A launch failure, then sign-out: the sign-in screen starts clean.
      await card(page, 'codex').getByRole('button', { name: 'Launch CLI' }).click();
      await card(page, 'codex').getByRole('alert').waitFor();
      await page.locator('.topbar .link').click();
      await page.locator('.sign-in').waitFor();
      assert.equal(await page.locator('.sign-in .error, .sign-in .notice').count(), 0);

      // The service cannot be reached: the key line does not promise a key.
      const offline = signedInScript();
      offline.ensure_key = { reject: 'key provisioning request failed: Could not connect to server' };
      const second = await openSmall(t, { script: offline });
      await second.page.getByRole('alert').waitFor();
      assert.equal(await second.page.locator('.key-line').textContent(), 'API key: Could not reach Kelvara to read your API key.');
    },
  ],
  [
    'a new reference node from the toolbar does not cover the starting nodes',
    async (t) => {
      const { page } = await openSmall(t, { script: studioScript() });
      await loaded(page);
      await openCanvas(page);
      await newCanvas(page);
      await page.getByRole('button', { name: 'Add reference image' }).click();
      await page.locator('.reference-node').waitFor();
      await settle(page);
      const boxes = await page.locator('.react-flow__node').evaluateAll((nodes) =>
        nodes.map((n) => {
          const r = n.getBoundingClientRect();
          return { id: n.dataset.id, left: r.left, top: r.top, right: r.right, bottom: r.bottom };
        }),
      );
      assert.equal(boxes.length, 3);
      for (let i = 0; i < boxes.length; i++) {
        for (let j = i + 1; j < boxes.length; j++) {
          const [a, b] = [boxes[i], boxes[j]];
          const apart = a.right <= b.left || b.right <= a.left || a.bottom <= b.top || b.bottom <= a.top;
          assert.ok(apart, `${a.id} and ${b.id} overlap`);
        }
      }
    },
  ],
  [
    'busy buttons turn while installing, updating and configuring',
    async (t) => {
      const script = signedInScript();
      script.update_status = { resolve: { ...NO_UPDATE, latestVersion: '0.2.7', updateAvailable: true, downloadUrl: 'https://x/y.dmg', sha256: 'ab' } };
      script.install_agent = { hold: true };
      script.configure_agent = { hold: true };
      script.install_update = { hold: true };
      const { page } = await openSmall(t, { script });
      await loaded(page);
      const spinning = async (button) => {
        const spinner = button.locator('.busy-spinner');
        await spinner.waitFor();
        return spinner.evaluate((el) => getComputedStyle(el).animationName);
      };

      const install = card(page, 'pi').getByRole('button', { name: 'Installing / updating…' });
      await card(page, 'pi').getByRole('button', { name: 'Install this tool' }).click();
      assert.equal(await spinning(install), 'busy-spin');
      await release(page, 'install_agent', { reject: 'no' });
      await card(page, 'pi').getByRole('alert').waitFor();
      assert.equal(await page.locator('.busy-spinner').count(), 0);

      await card(page, 'codex').getByRole('button', { name: 'Update' }).click();
      assert.equal(await spinning(card(page, 'codex').getByRole('button', { name: 'Installing / updating…' })), 'busy-spin');
      await release(page, 'install_agent', { reject: 'no' });
      await card(page, 'codex').getByRole('alert').waitFor();

      await card(page, 'claude-code').getByRole('button', { name: 'Configure' }).click();
      await page.locator('.model-option input:checked:enabled').waitFor();
      await page.locator('.modal-actions .primary').click();
      assert.equal(await spinning(page.locator('.modal-actions .primary')), 'busy-spin');
      await release(page, 'configure_agent', { reject: 'no' });
      await page.locator('.modal').getByRole('alert').waitFor();
      await page.keyboard.press('Escape');
      await page.locator('.modal').waitFor({ state: 'detached' });

      await page.locator('.summary .primary').click();
      assert.equal(await spinning(page.locator('.summary .primary')), 'busy-spin');
      for (let i = 0; i < 2; i++) {
        await waitFor(async () => (await heldCalls(page)).includes('configure_agent'), 'configure-all\'s call');
        await release(page, 'configure_agent', { reject: 'no' });
      }
      await page.locator('.connect-view > .notice').waitFor();

      await page.locator('.update-banner .update-now').click();
      assert.equal(await spinning(page.locator('.update-banner .update-now')), 'busy-spin');
      await release(page, 'install_update', { resolve: '/tmp/x.dmg' });
      await page.locator('.update-message').waitFor();
      assert.equal(await page.locator('.busy-spinner').count(), 0);
    },
  ],
];
