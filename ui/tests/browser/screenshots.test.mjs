// Screenshots of every screen, kept under artifacts/ for a person to look
// at: the gate and sign-in screens at the window's default size, and the
// signed-in views, the dialog and the update screens at its minimum size
// (760×600) in all four languages.

import { join } from 'node:path';

import { agent, ARTIFACTS_DIR, CATALOG, model, NO_UPDATE, signedInScript } from './harness.mjs';
import { openingViewPlaced, studioScript } from './studio-support.mjs';

const LOCALES = [
  ['en', ['en-US']],
  ['zh', ['zh-CN']],
  ['ja', ['ja-JP']],
  ['es', ['es-ES']],
];

const MINIMUM = { width: 760, height: 600 };

/** A signed-in account with several agents in every state, and an update on offer. */
function richScript() {
  const script = signedInScript();
  script.load_catalog = {
    resolve: [
      ...CATALOG,
      { ...model('claude-opus-5', ['anthropic']), name: 'Claude Opus 5' },
      { ...model('gemini-4-argon', ['gemini'], true), name: 'Gemini 4 Argon' },
    ],
  };
  script.detect_agents = {
    resolve: [
      { ...agent('claude-code', 'Claude Code', true), configured: true },
      agent('codex', 'Codex', true),
      agent('gemini-cli', 'Gemini CLI', true),
      agent('claude-desktop', 'Claude Desktop', false),
      agent('pi', 'Pi', false),
    ],
  };
  script.launch_status = { resolve: { 'claude-code': true, codex: true, 'codex-desktop': true, 'gemini-cli': false } };
  script.update_status = {
    resolve: { ...NO_UPDATE, latestVersion: '0.2.7', updateAvailable: true, downloadUrl: 'https://x/y.dmg', sha256: 'ab' },
  };
  script.configure_agent = { resolve: { ok: true, message: 'ok', backupPath: '/home/ada/.local/share/Kelvara Desktop/backups/gemini-cli/.env.20260105', restartRequired: true } };
  script.proxy_status = { resolve: { configured: true, running: true, error: null } };
  return { ...studioScript(), ...script };
}

const shot = (page, name, fullPage = true) => page.screenshot({ path: join(ARTIFACTS_DIR, name), fullPage });

export const tests = [
  [
    'takes the language gate and the sign-in screen in four languages, at the default and the minimum size',
    async (t) => {
      for (const [locale, languages] of LOCALES) {
        const gate = await t.open({ storage: {}, languages });
        await gate.page.locator('.language-gate').waitFor();
        await shot(gate.page, `language-gate-${locale}.png`);
        await gate.page.setViewportSize(MINIMUM);
        await shot(gate.page, `language-gate-760-${locale}.png`);

        const script = signedInScript();
        script.session_info = { resolve: { loggedIn: false, email: null } };
        const signedOut = await t.open({ storage: { 'zavo.desktop.locale': locale }, languages, script });
        await signedOut.page.locator('.sign-in').waitFor();
        await shot(signedOut.page, `sign-in-${locale}.png`);
        await signedOut.page.setViewportSize(MINIMUM);
        await shot(signedOut.page, `sign-in-760-${locale}.png`);
      }
    },
  ],
  [
    'takes every signed-in view, the dialog and the update gate at 760×600 in four languages',
    async (t) => {
      const storage = {
        'zavo.desktop.locale': 'en',
        'zavo.desktop.model-selection.v1.ada@example.com': JSON.stringify({
          'claude-code': ['claude-sonnet-5.5', 'claude-opus-5'],
        }),
      };
      const { page } = await t.open({ storage, script: richScript() });
      await page.setViewportSize(MINIMUM);
      await page.locator('.balance-pill', { hasText: '$12.30' }).waitFor();
      await page.locator('.agent[data-agent="codex"]').waitFor();
      for (const [locale] of LOCALES) {
        // One page, switched through the top bar's language select.
        await page.locator('.topbar .language-select').selectOption(locale);
        await page.locator('.sidebar-item').first().click();
        await shot(page, `connect-${locale}.png`);

        await page.locator('.agent[data-agent="claude-code"] .agent-actions button').first().click();
        await page.locator('.model-option input:checked:enabled').first().waitFor();
        // The dialog stays within the window; the view behind it scrolls.
        await shot(page, `dialog-${locale}.png`, false);
        await page.keyboard.press('Escape');
        await page.locator('.modal').waitFor({ state: 'detached' });

        await page.locator('.sidebar-item').nth(2).click();
        await page.locator('.settings-list').waitFor();
        await shot(page, `settings-${locale}.png`);

        await page.locator('.sidebar-item').nth(3).click();
        await page.locator('.password-card').waitFor();
        await shot(page, `account-${locale}.png`);

        // The canvas list, then the editor of a new canvas, as the window shows them.
        await page.locator('.sidebar-item').nth(1).click();
        await page.locator('.canvas-home .canvas-toolbar .primary:enabled').waitFor();
        await shot(page, `canvas-list-760-${locale}.png`, false);
        await page.locator('.canvas-home .canvas-toolbar .primary').click();
        await page.locator('.flow-node').nth(1).waitFor();
        await openingViewPlaced(page);
        await shot(page, `canvas-editor-760-${locale}.png`, false);
        await page.locator('.canvas-back').click();
        await page.locator('.canvas-project').first().waitFor();

        // A card below the fold, configured: its notice beside it, in the window.
        await page.locator('.sidebar-item').first().click();
        const gemini = page.locator('.agent[data-agent="gemini-cli"]');
        await gemini.scrollIntoViewIfNeeded();
        await gemini.locator('.agent-actions button').first().click();
        await page.locator('.model-option input:checked:enabled').first().waitFor();
        await page.locator('.modal-actions .primary').click();
        await gemini.getByRole('status').waitFor();
        await shot(page, `connect-configured-760-${locale}.png`, false);
      }

      const script = signedInScript();
      script.update_status = { reject: 'HTTP 503' };
      const forced = { ...NO_UPDATE, minSupportedVersion: '0.3.0', latestVersion: '0.3.1', forceUpdate: true };
      const gate = await t.open({
        storage: { 'zavo.desktop.locale': 'en', 'zavo.desktop.update-cache': JSON.stringify(forced) },
        script,
      });
      await gate.page.setViewportSize(MINIMUM);
      await gate.page.locator('.force-update-gate .warning').first().waitFor();
      for (const [locale] of LOCALES) {
        await gate.page.locator('.force-update-gate .language-select').selectOption(locale);
        await shot(gate.page, `force-update-${locale}.png`);
      }
    },
  ],
];
