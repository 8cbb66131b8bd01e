// Runs every tests/browser/*.test.mjs against the built page and prints a
// closing "N passed, N failed" line; exits non-zero when a test fails.
//
// A test file exports `tests`: a list of [name, async (t) => …], where
// t.open(options) opens a page in a fresh context (see harness.openPage) that
// is closed after the test.

import { existsSync, mkdirSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

import { ARTIFACTS_DIR, DIST_DIR, launchBrowser, openPage, serveDist } from './harness.mjs';

const here = fileURLToPath(new URL('.', import.meta.url));
const only = process.argv[2];

if (!existsSync(join(DIST_DIR, 'index.html'))) {
  console.error('browser tests: dist/index.html is missing; run `npm run build` first');
  process.exit(1);
}
mkdirSync(ARTIFACTS_DIR, { recursive: true });

const server = await serveDist();
const browser = await launchBrowser();
let passed = 0;
let failed = 0;

try {
  for (const file of readdirSync(here).filter((f) => f.endsWith('.test.mjs')).sort()) {
    const { tests } = await import(pathToFileURL(join(here, file)).href);
    for (const [name, body] of tests) {
      const title = `${file.replace('.test.mjs', '')} › ${name}`;
      if (only && !title.includes(only)) continue;
      const opened = [];
      const t = {
        url: server.url,
        open: async (options) => {
          const handle = await openPage(browser, server.url, options);
          opened.push(handle);
          return handle;
        },
      };
      const started = Date.now();
      try {
        await body(t);
        for (const { errors } of opened) {
          if (errors.length) throw new Error(`page error: ${errors.join('; ')}`);
        }
        passed++;
        console.log(`  ✓ ${title} (${Date.now() - started} ms)`);
      } catch (error) {
        failed++;
        console.log(`  ✗ ${title}\n      ${String(error?.stack ?? error).split('\n').join('\n      ')}`);
        const last = opened.at(-1);
        if (last) {
          const shot = join(ARTIFACTS_DIR, `failed-${title.replace(/[^\w]+/g, '-')}.png`);
          await last.page.screenshot({ path: shot }).catch(() => undefined);
        }
      } finally {
        for (const { context } of opened) await context.close().catch(() => undefined);
      }
    }
  }
} finally {
  await browser.close();
  await server.close();
}

console.log(`browser: ${passed} passed, ${failed} failed`);
process.exit(failed > 0 || passed === 0 ? 1 : 0);
