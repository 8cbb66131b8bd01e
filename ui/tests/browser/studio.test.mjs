// The canvas list and editor: creating, renaming, opening, deleting, the
// nodes of a new canvas and the add-node menu.

import assert from 'node:assert/strict';
import { join } from 'node:path';

import { ARTIFACTS_DIR, waitFor } from './harness.mjs';
import {
  calls,
  imageNode,
  newCanvas,
  openCanvas,
  openingViewPlaced,
  PIXEL,
  STUDIO_CATALOG,
  studioScript,
  task,
  tasksById,
  typePrompt,
  videoNode,
  waitForCalls,
} from './studio-support.mjs';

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

/**
 * Fits the view to the nodes with the canvas control. The canvas applies the
 * fit in the next animation frame after the click, so the boxes are read once
 * the page has drawn two frames more.
 */
async function fitView(page) {
  await page.locator('.react-flow__controls-fitview').click();
  await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
}

/** Drags from the middle of an element to a point; the page has handled each mouse event before the next is sent. */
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
      await fitView(page);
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
      // A double-click on the background opens the full menu; a click there closes it.
      await page.mouse.dblclick(spot.x, spot.y);
      assert.equal(await page.locator('.canvas-menu button').count(), 3);
      await page.mouse.click(spot.x, spot.y - 200);
      assert.equal(await page.locator('.canvas-menu').count(), 0);

      await drag(page, imageNode(page).locator('.react-flow__handle-right'), spot);
      assert.deepEqual(await page.locator('.canvas-menu button').allTextContents(), ['Add video node']);
      await page.getByRole('menuitem', { name: 'Add video node' }).click();
      await waitFor(async () => (await page.locator('.react-flow__node-video').count()) === 2, 'a second video node');
      // The canvas draws an edge once it has measured both its nodes, a frame
      // after the new node shows.
      await page.locator('.react-flow__edge').first().waitFor({ state: 'attached' });
      assert.equal(await page.locator('.react-flow__edge').count(), 1);

      // A drag from a video node opens no menu.
      await drag(page, videoNode(page).locator('.react-flow__handle-right'), { x: spot.x, y: spot.y - 40 });
      assert.equal(await page.locator('.canvas-menu').count(), 0);
    },
  ],
);

tests.push([
  'takes the editor and the list in Chinese',
  async (t) => {
    const { page } = await t.open({ script: studioScript(), storage: { 'zavo.desktop.locale': 'zh' }, languages: ['zh-CN'] });
    await page.locator('.sidebar-item').nth(1).click();
    await page.locator('.canvas-home .primary:not([disabled])').click();
    await page.locator('.flow-node').nth(1).waitFor();
    await openingViewPlaced(page);
    await page.screenshot({ path: join(ARTIFACTS_DIR, 'canvas-editor-zh.png') });
    await page.locator('.canvas-back').click();
    await page.locator('.canvas-project').waitFor();
    await page.screenshot({ path: join(ARTIFACTS_DIR, 'canvas-list-zh.png') });
  },
]);

/** Connects the right handle of one node to the left handle of another. */
async function connect(page, from, to) {
  const edges = page.locator('.react-flow__edge');
  const before = await edges.count();
  // A canvas opens at a readable zoom that may leave the target's handle past
  // the canvas edge: the view is fitted first, so that both handles are in it.
  await fitView(page);
  const target = await to.locator('.react-flow__handle-left').boundingBox();
  await drag(page, from.locator('.react-flow__handle-right'), { x: target.x + 5, y: target.y + 5 });
  await edges.nth(before).waitFor({ state: 'attached' });
}

/** Adds a reference node from the toolbar holding a one-pixel picture, then fits the view. */
async function addPictureNode(page) {
  await page.getByRole('button', { name: 'Add reference image' }).click();
  const reference = page.locator('.react-flow__node-reference');
  const buffer = Buffer.from(PIXEL.split(',')[1], 'base64');
  await reference.locator('.reference-file').setInputFiles({ name: 'dot.png', mimeType: 'image/png', buffer });
  await reference.locator('.reference-preview').waitFor();
  await fitView(page);
  return reference;
}

tests.push(
  [
    'shows a generated image as a connected node’s input, and warns once it is older than 2 hours',
    async (t) => {
      // The service's two tasks, each with its own id and one age: the image
      // was made an hour ago, the video is still being made.
      const hoursAgo = (h) => new Date(Date.now() - h * 3_600_000).toISOString();
      const image = task({ id: 'task-image', status: 'succeeded', urls: [PIXEL], createdAt: hoursAgo(1) });
      const video = task({ id: 'task-video', kind: 'video', createdAt: hoursAgo(0) });
      const script = studioScript({
        studio_submit: [{ resolve: { task: image } }, { resolve: { task: video } }],
        studio_task: tasksById(image, video),
        studio_tasks: { resolve: { tasks: [video, image] } },
      });
      const { page } = await t.open({ script });
      await openCanvas(page);
      await newCanvas(page);
      await connect(page, imageNode(page), videoNode(page));
      assert.equal(await videoNode(page).locator('.flow-reference').count(), 0);

      await typePrompt(imageNode(page), 'a cat');
      await imageNode(page).locator('.flow-generate').click();
      await videoNode(page).locator('.flow-reference img').waitFor();
      assert.equal(await videoNode(page).locator('.flow-reference img').getAttribute('src'), PIXEL);
      await typePrompt(videoNode(page), 'move');
      // The canvas ends at the window's edge and both nodes have grown with
      // their images: the view is fitted again to reach the video node's button.
      await fitView(page);
      await videoNode(page).locator('.flow-generate').click();
      await waitForCalls(page, 'studio_submit', 2);
      assert.equal((await calls(page, 'studio_submit'))[1].args.body.referenceTaskId, 'task-image');

      // Two hours on, the image is three hours old. Whatever next shows the
      // nodes again (here the refresh of a window focus; the video node's own
      // poll does the same) shows the warning in place of the image.
      await page.clock.setSystemTime(Date.now() + 2 * 3_600_000);
      await page.evaluate(() => window.dispatchEvent(new Event('focus')));
      await videoNode(page).locator('.flow-note-warning', { hasText: 'older than 2 hours' }).waitFor();
      assert.equal(await videoNode(page).locator('.flow-reference').count(), 0);
    },
  ],
  [
    'marks a connected image unsupported by the model and leaves it out of the request',
    async (t) => {
      const catalog = structuredClone(STUDIO_CATALOG);
      catalog.images[0].acceptsReference = false;
      const { page } = await t.open({ script: studioScript({ studio_models: { resolve: catalog } }) });
      await openCanvas(page);
      await newCanvas(page);
      await connect(page, videoNode(page), imageNode(page));
      const reference = await addPictureNode(page);
      // A second incoming edge: the first (from the video node, which gives nothing) decides.
      await connect(page, reference, imageNode(page));
      assert.equal(await page.locator('.react-flow__edge').count(), 2);
      assert.equal(await imageNode(page).locator('.flow-reference').count(), 0);

      await page.getByRole('button', { name: 'Clear canvas' }).click();
      assert.equal(await page.getByRole('button', { name: 'Cancel' }).evaluate((b) => b === document.activeElement), true);
      await page.locator('.modal').getByRole('button', { name: 'Clear canvas' }).click();
      await waitFor(async () => (await page.locator('.flow-node').count()) === 0, 'an empty canvas');

      await page.getByRole('button', { name: 'Add image node' }).click();
      const fresh = await addPictureNode(page);
      await connect(page, fresh, imageNode(page));
      await imageNode(page).locator('.flow-reference.unsupported').waitFor();
      assert.equal(
        await imageNode(page).locator('.flow-reference figcaption').textContent(),
        'This model does not accept reference images; this connection will be ignored.',
      );
      assert.equal(await imageNode(page).getByLabel('Use connected image').count(), 0);
      await typePrompt(imageNode(page), 'a cat');
      // The toolbar puts the reference node over part of the image node.
      await imageNode(page).locator('.flow-generate').dispatchEvent('click');
      await waitForCalls(page, 'studio_submit', 1);
      assert.deepEqual((await calls(page, 'studio_submit'))[0].args.body.images, []);
    },
  ],
);

/** Drops a small PNG on an element, the way a file dragged from the desktop arrives; answers whether the drop was taken. */
const dropFile = (locator) =>
  locator.evaluate(async (element, pixel) => {
    const bytes = Uint8Array.from(atob(pixel.split(',')[1]), (c) => c.charCodeAt(0));
    const transfer = new DataTransfer();
    transfer.items.add(new File([bytes], 'dropped.png', { type: 'image/png' }));
    const over = new DragEvent('dragover', { dataTransfer: transfer, bubbles: true, cancelable: true });
    element.dispatchEvent(over);
    const drop = new DragEvent('drop', { dataTransfer: transfer, bubbles: true, cancelable: true });
    element.dispatchEvent(drop);
    return over.defaultPrevented && drop.defaultPrevented;
  }, PIXEL);

tests.push([
  'reads a file dropped on a reference node, and keeps a file dropped elsewhere from opening',
  async (t) => {
    const { page } = await t.open({ script: studioScript() });
    await openCanvas(page);
    await newCanvas(page);
    await page.getByRole('button', { name: 'Add reference image' }).click();
    const reference = page.locator('.react-flow__node-reference');
    assert.equal(await dropFile(reference.locator('.flow-node')), true);
    await reference.locator('.reference-name', { hasText: 'dropped.png' }).waitFor();

    const url = page.url();
    assert.equal(await dropFile(page.locator('.react-flow__pane')), true);
    assert.equal(await dropFile(page.locator('.canvas-toolbar')), true);
    assert.equal(page.url(), url);
  },
]);

tests.push(
  [
    'shows a catalog failure on both screens and loads the catalog again on retry',
    async (t) => {
      const script = studioScript({ studio_models: [{ reject: 'HTTP 502' }, { reject: 'HTTP 503' }, { resolve: STUDIO_CATALOG }] });
      const { page } = await t.open({ script });
      await openCanvas(page);
      const failure = 'Could not load the model catalog. Check your network or service status, then retry. HTTP 502 Retry';
      await page.locator('.canvas-home .warning', { hasText: 'HTTP 502' }).waitFor();
      assert.equal((await page.locator('.canvas-home .warning').textContent()).trim(), failure);

      // Created without a catalog: no starting nodes, and the editor waits for the catalog.
      await page.getByRole('button', { name: 'New canvas' }).click();
      await page.getByRole('button', { name: 'Back to canvases' }).waitFor();
      await page.getByRole('button', { name: 'Retry' }).click();
      await page.locator('.warning', { hasText: 'HTTP 503' }).waitFor();
      assert.equal(await page.locator('.canvas-toolbar').count(), 0);
      await page.getByRole('button', { name: 'Retry' }).click();
      await page.locator('.canvas-toolbar .balance-pill', { hasText: 'Balance $8.50' }).waitFor();
      assert.equal(await page.locator('.flow-node').count(), 0);
      assert.equal((await calls(page, 'studio_models')).length, 3);
    },
  ],
  [
    'shrinks a large picture to 1280 pixels on its longest side',
    async (t) => {
      const { page } = await t.open({ script: studioScript() });
      await openCanvas(page);
      await newCanvas(page);
      await page.getByRole('button', { name: 'Add reference image' }).click();
      const reference = page.locator('.react-flow__node-reference');
      await reference.locator('.reference-file').setInputFiles(await transparentPng(page, 4000, 3000));
      const picture = await pictureOf(reference.locator('.reference-preview'));
      assert.deepEqual([picture.width, picture.height], [1280, 960]);
    },
  ],
);
