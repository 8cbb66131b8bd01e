// The canvas list and editor: creating, renaming, opening, deleting, the
// nodes of a new canvas and the add-node menu.

import assert from 'node:assert/strict';
import { join } from 'node:path';

import { ARTIFACTS_DIR } from './harness.mjs';
import { imageNode, newCanvas, openCanvas, studioScript, videoNode } from './studio-support.mjs';

export const tests = [
  [
    'creates a canvas with an image and a video node, and lists it after going back',
    async (t) => {
      const { page } = await t.open({ script: studioScript() });
      await openCanvas(page);
      await page.getByText('No canvases yet. Create your first one.').waitFor();
      assert.equal(await page.locator('.canvas-home .balance-pill').textContent(), '0 / 50 saved');

      await newCanvas(page);
      assert.equal(await page.locator('.canvas-toolbar .balance-pill').textContent(), 'Balance $8.50');
      assert.equal(await imageNode(page).locator('.flow-node-price').textContent(), '$0.04');
      // 5 s at 1080p (ascending text order puts it first) and $0.20 a second.
      assert.equal(await videoNode(page).locator('.flow-node-price').textContent(), '$1.00');
      await page.screenshot({ path: join(ARTIFACTS_DIR, 'canvas-editor-en.png') });

      await page.getByRole('button', { name: 'Back to canvases' }).click();
      await page.locator('.canvas-project').waitFor();
      assert.equal(await page.locator('.canvas-home .balance-pill').textContent(), '1 / 50 saved');
      assert.match(await page.locator('.canvas-project').textContent(), /2 nodes/);
      assert.equal(await page.locator('.canvas-project-name').inputValue(), 'Untitled canvas');
      await page.screenshot({ path: join(ARTIFACTS_DIR, 'canvas-list-en.png') });
    },
  ],
];
