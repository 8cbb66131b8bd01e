// The canvas list and editor: creating, renaming, opening, deleting, the
// nodes of a new canvas and the add-node menu.

import assert from 'node:assert/strict';
import { join } from 'node:path';

import { ARTIFACTS_DIR, waitFor } from './harness.mjs';
import { calls, imageNode, newCanvas, openCanvas, studioScript, typePrompt, videoNode, waitForCalls } from './studio-support.mjs';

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

/** A PNG made by the page: transparent, with an opaque red square in the middle. */
async function transparentPng(page, width, height) {
  const base64 = await page.evaluate(
    ([w, h]) => {
      const canvas = document.createElement('canvas');
      canvas.width = w;
      canvas.height = h;
      const context = canvas.getContext('2d');
      context.fillStyle = '#ff0000';
      context.fillRect(w / 4, h / 4, w / 2, h / 2);
      return canvas.toDataURL('image/png').split(',')[1];
    },
    [width, height],
  );
  return { name: 'pic.png', mimeType: 'image/png', buffer: Buffer.from(base64, 'base64') };
}

/** Size and top-left colour of an image element's picture. */
const pictureOf = (image) =>
  image.evaluate(async (element) => {
    await element.decode();
    const canvas = document.createElement('canvas');
    canvas.width = element.naturalWidth;
    canvas.height = element.naturalHeight;
    const context = canvas.getContext('2d');
    context.drawImage(element, 0, 0);
    return { width: element.naturalWidth, height: element.naturalHeight, corner: [...context.getImageData(0, 0, 1, 1).data] };
  });

/** A point of the canvas right of the starting nodes, inside the window. */
async function emptySpot(page) {
  const pane = await page.locator('.react-flow__pane').boundingBox();
  return { x: pane.x + pane.width - 40, y: Math.min(pane.y + pane.height, page.viewportSize().height) - 60 };
}

async function drag(page, from, to) {
  const a = await from.boundingBox();
  await page.mouse.move(a.x + a.width / 2, a.y + a.height / 2);
  await page.mouse.down();
  await page.mouse.move(a.x + 40, a.y + 40, { steps: 5 });
  await page.mouse.move(to.x, to.y, { steps: 10 });
  await page.mouse.up();
}

tests.push(
  [
    'adds nodes from the menu, reads a reference image on white and sends it as the first frame',
    async (t) => {
      const { page } = await t.open({ script: studioScript() });
      await openCanvas(page);
      await newCanvas(page);

      // Right-click on the empty canvas: all three kinds.
      const spot = await emptySpot(page);
      await page.mouse.click(spot.x, spot.y, { button: 'right' });
      assert.deepEqual(await page.locator('.canvas-menu button').allTextContents(), [
        'Add image node',
        'Add video node',
        'Add reference image',
      ]);
      await page.getByRole('menuitem', { name: 'Add reference image' }).click();
      const reference = page.locator('.react-flow__node-reference');
      await reference.waitFor();
      assert.equal(await page.locator('.canvas-menu').count(), 0);

      await reference.locator('.reference-file').setInputFiles(await transparentPng(page, 300, 200));
      const preview = reference.locator('.reference-preview');
      await preview.waitFor();
      assert.match(await preview.getAttribute('src'), /^data:image\/jpeg;base64,/);
      const picture = await pictureOf(preview);
      assert.equal(picture.width, 300);
      assert.equal(picture.height, 200);
      assert.ok(picture.corner.slice(0, 3).every((channel) => channel >= 250), `white corner, got ${picture.corner}`);
      assert.equal(await reference.locator('.reference-name').textContent(), 'pic.png');

      // Connect the reference to the video node and use it as the first frame.
      await page.locator('.react-flow__controls-fitview').click();
      await page.waitForTimeout(300);
      const target = await videoNode(page).locator('.react-flow__handle-left').boundingBox();
      await drag(page, reference.locator('.react-flow__handle-right'), { x: target.x + 5, y: target.y + 5 });
      await videoNode(page).locator('.flow-reference img').waitFor();
      assert.equal(await videoNode(page).locator('.flow-reference figcaption').textContent(), 'Reference image connected');
      await videoNode(page).getByLabel('Reference').check();
      await videoNode(page).getByLabel('First frame').waitFor();
      await typePrompt(videoNode(page), 'waves');
      await videoNode(page).locator('.flow-generate').click();
      await waitForCalls(page, 'studio_submit', 1);
      const [submit] = await calls(page, 'studio_submit');
      assert.equal(submit.args.body.firstFrame, await preview.getAttribute('src'));
      assert.deepEqual(submit.args.body.images, []);
      await page.screenshot({ path: join(ARTIFACTS_DIR, 'canvas-reference-en.png') });
    },
  ],
  [
    'offers only a video node after dragging a connection from an image node into empty space',
    async (t) => {
      const { page } = await t.open({ script: studioScript() });
      await openCanvas(page);
      await newCanvas(page);
      const spot = await emptySpot(page);
      await drag(page, imageNode(page).locator('.react-flow__handle-right'), spot);
      assert.deepEqual(await page.locator('.canvas-menu button').allTextContents(), ['Add video node']);
      await page.getByRole('menuitem', { name: 'Add video node' }).click();
      await waitFor(async () => (await page.locator('.react-flow__node-video').count()) === 2, 'a second video node');
      assert.equal(await page.locator('.react-flow__edge').count(), 1);

      // A drag from a video node opens no menu.
      await drag(page, videoNode(page).locator('.react-flow__handle-right'), { x: spot.x, y: spot.y - 40 });
      assert.equal(await page.locator('.canvas-menu').count(), 0);
    },
  ],
);
