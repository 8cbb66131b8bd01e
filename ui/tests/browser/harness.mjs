// Browser test harness: serves the built page on 127.0.0.1, drives Debian's
// Chromium through playwright-core, and installs a scripted bridge in place
// of the window shell's, so every test decides how each command answers.

import { createReadStream } from 'node:fs';
import { stat } from 'node:fs/promises';
import { createServer } from 'node:http';
import { extname, join, normalize, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

import { chromium } from 'playwright-core';

const UI_DIR = resolve(fileURLToPath(import.meta.url), '../../..');
export const DIST_DIR = join(UI_DIR, 'dist');
export const ARTIFACTS_DIR = join(UI_DIR, 'artifacts');

const CONTENT_TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.png': 'image/png',
  '.svg': 'image/svg+xml',
};

/** A static server for dist/ on an ephemeral loopback port. */
export async function serveDist() {
  const server = createServer(async (request, response) => {
    const path = decodeURIComponent(new URL(request.url, 'http://127.0.0.1').pathname);
    const file = normalize(join(DIST_DIR, path === '/' ? 'index.html' : path));
    if (!file.startsWith(DIST_DIR)) {
      response.writeHead(403).end();
      return;
    }
    try {
      if (!(await stat(file)).isFile()) throw new Error('not a file');
    } catch {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, { 'Content-Type': CONTENT_TYPES[extname(file)] ?? 'application/octet-stream' });
    createReadStream(file).pipe(response);
  });
  await new Promise((done) => server.listen(0, '127.0.0.1', done));
  const { port } = server.address();
  return { url: `http://127.0.0.1:${port}/`, close: () => new Promise((done) => server.close(done)) };
}

/** Headless Chromium without network chatter; Playwright gives it a fresh profile directory. */
export function launchBrowser() {
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
}

// ---- Scripted bridge -------------------------------------------------------

export const SESSION = { loggedIn: true, email: 'ada@example.com' };

export const NO_UPDATE = {
  currentVersion: '0.2.6',
  latestVersion: '0.2.6',
  minSupportedVersion: '0.1.0',
  updateAvailable: false,
  forceUpdate: false,
  downloadUrl: null,
  sha256: null,
  releaseNotes: null,
};

export const model = (id, protocols, recommended = false) => ({
  id,
  name: id,
  billing: 'token',
  protocols,
  recommended,
  inputPricePerMillion: 1.5,
  outputPricePerMillion: 6,
  cachedInputPricePerMillion: 0.15,
  cacheWriteInputPricePerMillion: 1.875,
});

export const CATALOG = [
  model('claude-sonnet-5.5', ['anthropic'], true),
  model('gpt-6.2-sol', ['openai-responses'], true),
  model('deepseek-v4.1-flash-1017', ['openai-chat', 'anthropic']),
];

export const agent = (id, name, installed) => ({
  id,
  name,
  kind: 'cli',
  installed,
  configPath: installed ? `/home/ada/.${id}/config` : null,
  configured: false,
  restartRequired: false,
});

export const AGENTS = [agent('claude-code', 'Claude Code', true), agent('codex', 'Codex', true), agent('pi', 'Pi', false)];

/** What a signed-in account with a working core answers. */
export function signedInScript() {
  return {
    session_info: { resolve: SESSION },
    update_status: { resolve: NO_UPDATE },
    app_version: { resolve: '0.2.6' },
    load_catalog: { resolve: CATALOG },
    detect_agents: { resolve: AGENTS },
    ensure_key: {
      resolve: {
        keyMasked: 'sk-…f00d',
        keyType: 'desktop',
        created: false,
        spendLimit: { enabled: false, limitUsd: null, spentUsd: 0, reached: false, resetAt: null },
      },
    },
    account_info: { resolve: { email: SESSION.email, balanceUsd: 12.3, currency: 'USD' } },
    runtime_status: { resolve: { nodeVersion: 'v22.4.0', npmVersion: '10.8.1', ok: true } },
    launch_status: { resolve: { 'claude-code': true, codex: true, 'codex-desktop': false } },
    proxy_status: { resolve: { configured: true, running: true, error: null } },
    start_login: { resolve: SESSION },
    logout: { resolve: null },
  };
}

/**
 * Runs in the page before its own scripts. `script` maps a command to one
 * step or a list of steps used in turn (the last one repeats): {resolve},
 * {reject}, {hold} (answered later by the test), {delay} with either, and
 * {byArg: name, answers: {value: step}}, which answers by the value of one
 * argument (a service that knows each task by its id) and rejects others.
 */
function installScriptedBridge(script) {
  const log = [];
  const held = [];
  const counts = {};
  const settle = (step, done, fail) => ('reject' in step ? fail(step.reject) : done(structuredClone(step.resolve)));
  window.__bridgeControl = {
    log: () => log,
    held: () => held.filter((h) => !h.released).map((h) => h.cmd),
    release(cmd, outcome) {
      const entry = held.find((h) => h.cmd === cmd && !h.released);
      if (!entry) throw new Error(`no held call of ${cmd}`);
      entry.released = true;
      settle(outcome, entry.resolve, entry.reject);
    },
  };
  window.__kelvaraBridge = (cmd, args) => {
    log.push({ cmd, args: JSON.parse(JSON.stringify(args)) });
    const steps = [].concat(script[cmd] ?? { reject: `Command ${cmd} not found` });
    const index = counts[cmd] ?? 0;
    counts[cmd] = index + 1;
    let step = steps[Math.min(index, steps.length - 1)];
    if (step.byArg) {
      const value = args?.[step.byArg];
      step = step.answers[value] ?? { reject: `no ${cmd} answer for ${step.byArg} ${value}` };
    }
    return new Promise((resolvePromise, rejectPromise) => {
      if (step.hold) held.push({ cmd, resolve: resolvePromise, reject: rejectPromise, released: false });
      else if (step.delay) setTimeout(() => settle(step, resolvePromise, rejectPromise), step.delay);
      else settle(step, resolvePromise, rejectPromise);
    });
  };
}

/** Languages the page's navigator reports, most preferred first. */
function installLanguages(languages) {
  Object.defineProperty(Navigator.prototype, 'languages', { get: () => languages, configurable: true });
  Object.defineProperty(Navigator.prototype, 'language', { get: () => languages[0] ?? '', configurable: true });
}

/** Storage seeded once, before the page's first load (not again on reload). */
function seedStorage(entries) {
  if (sessionStorage.getItem('__seeded')) return;
  sessionStorage.setItem('__seeded', '1');
  for (const [key, value] of Object.entries(entries)) localStorage.setItem(key, value);
}

const CLOCK_START = Date.parse('2026-01-05T09:00:00Z');

/**
 * Opens the page in a fresh browser context. Options: script (the bridge),
 * storage (seeded entries), languages (navigator languages), clock (install
 * a fake clock before loading).
 */
export async function openPage(browser, baseUrl, options = {}) {
  const context = await browser.newContext({ viewport: { width: 1080, height: 760 } });
  if (options.clock) {
    // Paused: page timers fire only when the test runs the clock forward.
    // Set up before the context has a page, so that no page's clock runs
    // between the two calls: one that ran past the pause would refuse it.
    await context.clock.install({ time: CLOCK_START });
    await context.clock.pauseAt(CLOCK_START + 1000);
  }
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  await page.addInitScript(installLanguages, options.languages ?? ['en-US']);
  await page.addInitScript(seedStorage, options.storage ?? { 'zavo.desktop.locale': 'en' });
  await page.addInitScript(installScriptedBridge, options.script ?? signedInScript());
  await page.goto(baseUrl);
  return { page, context, errors };
}

export const bridgeLog = (page) => page.evaluate(() => window.__bridgeControl.log());
export const commandsSent = async (page) => (await bridgeLog(page)).map((call) => call.cmd);
export const heldCalls = (page) => page.evaluate(() => window.__bridgeControl.held());
export const release = (page, cmd, outcome) =>
  page.evaluate(([c, o]) => window.__bridgeControl.release(c, o), [cmd, outcome]);

/** Polls `probe` from the test side (independent of the page's clock) until it returns a truthy value; the limit is generous because a loaded 2-core machine is slow, not wrong. */
export async function waitFor(probe, what, timeoutMs = 15000) {
  const deadline = Date.now() + timeoutMs;
  let last;
  for (;;) {
    try {
      last = await probe();
      if (last) return last;
    } catch (error) {
      last = error;
    }
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what} (last: ${String(last)})`);
    await new Promise((done) => setTimeout(done, 20));
  }
}

/** Lets the page finish the work that the answers so far started (without relying on its clock). */
export const settle = (page) =>
  page.evaluate(async () => {
    for (let round = 0; round < 5; round++) {
      await new Promise((done) => {
        const channel = new MessageChannel();
        channel.port1.onmessage = () => done();
        channel.port2.postMessage(0);
      });
    }
  });
