// Shared fixtures of the canvas tests: a studio catalog, tasks, a signed-in
// script whose studio commands answer, and steps that drive the canvas.

import { settle, signedInScript, waitFor } from './harness.mjs';

export const STUDIO_CATALOG = {
  balanceUsd: 8.5,
  images: [
    {
      id: 'img-pro',
      label: 'Image Pro',
      ratios: ['1:1', '16:9'],
      sizes: ['1K', '2K'],
      outputFormats: ['png'],
      acceptsReference: true,
      priceUsd: 0.04,
    },
  ],
  videos: [
    {
      id: 'vid-fast',
      label: 'Video Fast',
      perSecondUsd: { '1080p': 0.2, '720p': 0.1 },
      maxSecondsByResolution: { '1080p': 10 },
      minSeconds: 4,
      aspects: ['landscape', 'portrait'],
      frames: 'either',
      promptSkill: true,
    },
  ],
};

// A 1 x 1 white PNG, small enough for any result.
export const PIXEL = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8/5+hHgAHggJ/PchI7wAAAABJRU5ErkJggg==';

export const task = (fields = {}) => ({
  id: 'task-1',
  kind: 'image',
  status: 'running',
  urls: [],
  error: null,
  createdAt: '2026-01-05T09:00:00Z',
  expired: false,
  ...fields,
});

export const reply = (fields) => ({ resolve: { task: task(fields) } });

/** How `studio_task` answers for a service that knows these tasks, each by its id. */
export const tasksById = (...tasks) => ({
  byArg: 'id',
  answers: Object.fromEntries(tasks.map((known) => [known.id, { resolve: { task: known } }])),
});

export function studioScript(extra = {}) {
  return {
    ...signedInScript(),
    studio_models: { resolve: STUDIO_CATALOG },
    studio_tasks: { resolve: { tasks: [] } },
    studio_submit: reply({}),
    studio_task: reply({}),
    ...extra,
  };
}

/** Opens the canvas view from the sidebar and waits for the list. */
export async function openCanvas(page) {
  await page.getByRole('button', { name: 'Canvas', exact: true }).click();
  await page.locator('.canvas-home').waitFor();
}

/** Creates a canvas from the list and waits for its editor with both starting nodes. */
export async function newCanvas(page) {
  await page.getByRole('button', { name: 'New canvas' }).click();
  await page.locator('.flow-node').nth(1).waitFor();
  await openingViewPlaced(page);
}

/**
 * Waits for the opening view of a canvas just shown. It is placed once the
 * nodes are measured, a render after they show: until then every box on the
 * canvas is where it will not stay.
 */
export const openingViewPlaced = (page) =>
  page.waitForFunction(() => {
    const viewport = document.querySelector('.react-flow__viewport');
    return viewport && !/^translate\(0px, 0px\) scale\(1\)$/.test(viewport.style.transform);
  });

export const imageNode = (page) => page.locator('.react-flow__node-image').first();
export const videoNode = (page) => page.locator('.react-flow__node-video').first();

export async function typePrompt(node, text) {
  await node.getByLabel('Prompt', { exact: true }).fill(text);
}

export const calls = async (page, cmd) =>
  (await page.evaluate(() => window.__bridgeControl.log())).filter((call) => call.cmd === cmd);

/** Runs the page's fake clock forward, letting answers settle between steps. */
export async function advance(page, ms, step = 250) {
  for (let done = 0; done < ms; done += step) {
    await page.clock.runFor(Math.min(step, ms - done));
    await settle(page);
  }
}

export const waitForCalls = (page, cmd, count) =>
  waitFor(async () => (await calls(page, cmd)).length >= count, `${count} ${cmd} calls`);
