// Generation on the canvas under a fake clock: the submitted body, the poll
// timings, counting failed polls, the time-out, an interrupted submission,
// resuming a running task and deleting a running node.

import assert from 'node:assert/strict';

import { heldCalls, release, settle, waitFor } from './harness.mjs';
import {
  advance,
  calls,
  imageNode,
  newCanvas,
  openCanvas,
  PIXEL,
  reply,
  studioScript,
  typePrompt,
  videoNode,
  waitForCalls,
} from './studio-support.mjs';

const generateButton = (node) => node.locator('.flow-generate');

async function startImage(page, prompt = '  a cat ') {
  await openCanvas(page);
  await newCanvas(page);
  await typePrompt(imageNode(page), prompt);
  await generateButton(imageNode(page)).click();
  await waitForCalls(page, 'studio_submit', 1);
  await settle(page);
}

export const tests = [
  [
    'submits the image body, polls 2 s later, shows the result and re-reads the balance',
    async (t) => {
      const done = reply({ status: 'succeeded', urls: [PIXEL] });
      const { page } = await t.open({ clock: true, script: studioScript({ studio_submit: done, studio_task: done }) });
      await startImage(page);
      const [submit] = await calls(page, 'studio_submit');
      assert.deepEqual(submit.args, {
        body: { kind: 'image', model: 'img-pro', prompt: '  a cat ', ratio: '1:1', size: '1K', images: [] },
      });
      const balanceReads = (await calls(page, 'account_info')).length;
      await imageNode(page).locator('.flow-output img').waitFor();
      assert.equal(await generateButton(imageNode(page)).textContent(), 'Generating…');

      await advance(page, 1999);
      assert.equal((await calls(page, 'studio_task')).length, 0);
      await advance(page, 1);
      await waitForCalls(page, 'studio_task', 1);
      assert.deepEqual((await calls(page, 'studio_task'))[0].args, { id: 'task-1' });
      await waitFor(async () => (await generateButton(imageNode(page)).textContent()) === 'Generate', 'the generate button back');
      assert.equal((await calls(page, 'account_info')).length, balanceReads + 1);

      // A final status ends the loop.
      await advance(page, 10_000);
      assert.equal((await calls(page, 'studio_task')).length, 1);
    },
  ],
  [
    'fails a node only after five failed polls in a row, with the last failure text',
    async (t) => {
      const running = reply({});
      const studio_task = [
        ...['e1', 'e2', 'e3', 'e4'].map((reject) => ({ reject })),
        running,
        ...['e5', 'e6', 'e7', 'e8', 'the last failure'].map((reject) => ({ reject })),
      ];
      const { page } = await t.open({ clock: true, script: studioScript({ studio_task }) });
      await startImage(page);
      await advance(page, 9 * 2000);
      await waitForCalls(page, 'studio_task', 9);
      assert.equal(await imageNode(page).locator('.flow-error').count(), 0);
      assert.equal(await generateButton(imageNode(page)).textContent(), 'Generating…');

      await advance(page, 2000);
      await imageNode(page).locator('.flow-error', { hasText: 'the last failure' }).waitFor();
      assert.equal(await generateButton(imageNode(page)).textContent(), 'Generate');
      await advance(page, 10_000);
      assert.equal((await calls(page, 'studio_task')).length, 10);
    },
  ],
  [
    'slows to 5 s after 15 polls, refreshes the task list every 15 s and times out after 360 polls',
    async (t) => {
      const { page } = await t.open({ clock: true, script: studioScript() });
      await startImage(page);
      const refreshes = (await calls(page, 'studio_tasks')).length;
      await advance(page, 15 * 2000, 2000);
      await waitForCalls(page, 'studio_task', 15);
      // Running with a task id: the task list every 15 s.
      assert.equal((await calls(page, 'studio_tasks')).length, refreshes + 2);
      await advance(page, 4999, 4999);
      assert.equal((await calls(page, 'studio_task')).length, 15);
      await advance(page, 1, 1);
      await waitForCalls(page, 'studio_task', 16);

      await page.clock.runFor(344 * 5000);
      await settle(page);
      await waitForCalls(page, 'studio_task', 360);
      await imageNode(page)
        .locator('.flow-error', { hasText: 'Generation took too long. Please try again shortly.' })
        .waitFor();
      await advance(page, 20_000, 5000);
      assert.equal((await calls(page, 'studio_task')).length, 360);
    },
  ],
  [
    'marks a submission that was in flight when the project closed as interrupted',
    async (t) => {
      const { page } = await t.open({ script: studioScript({ studio_submit: { hold: true } }) });
      await startImage(page);
      await page.getByRole('button', { name: 'Back to canvases' }).click();
      await page.locator('.canvas-project').waitFor();
      await release(page, 'studio_submit', reply({}));
      await settle(page);

      await page.getByRole('button', { name: 'Open' }).click();
      await imageNode(page)
        .locator('.flow-error', { hasText: 'The previous generation was interrupted before its task id was saved.' })
        .waitFor();
      assert.equal(await generateButton(imageNode(page)).textContent(), 'Generate');
      assert.equal((await calls(page, 'studio_task')).length, 0);
    },
  ],
  [
    'resumes a running video task when its project is opened again, from the first attempt',
    async (t) => {
      const running = reply({ id: 'vid-task', kind: 'video' });
      const { page } = await t.open({ clock: true, script: studioScript({ studio_submit: running, studio_task: running }) });
      await openCanvas(page);
      await newCanvas(page);
      await typePrompt(videoNode(page), 'waves');
      await generateButton(videoNode(page)).click();
      await waitForCalls(page, 'studio_submit', 1);
      const [submit] = await calls(page, 'studio_submit');
      assert.deepEqual(submit.args.body, {
        kind: 'video',
        model: 'vid-fast',
        prompt: 'waves',
        resolution: '1080p',
        duration: 5,
        aspect: 'landscape',
        images: [],
        promptSkill: true,
      });
      await advance(page, 2000);
      await waitForCalls(page, 'studio_task', 1);

      await page.getByRole('button', { name: 'Back to canvases' }).click();
      await page.locator('.canvas-project').waitFor();
      const refreshes = (await calls(page, 'studio_tasks')).length;
      await page.getByRole('button', { name: 'Open' }).click();
      await videoNode(page).waitFor();
      assert.equal(await generateButton(videoNode(page)).textContent(), 'Generating…');
      // The first refresh after opening.
      await waitForCalls(page, 'studio_tasks', refreshes + 1);

      await advance(page, 1999);
      assert.equal((await calls(page, 'studio_task')).length, 1);
      await advance(page, 1);
      await waitForCalls(page, 'studio_task', 2);
      assert.deepEqual((await calls(page, 'studio_task'))[1].args, { id: 'vid-task' });
      // One loop only: the one of the closed project ended.
      await advance(page, 2000);
      assert.equal((await calls(page, 'studio_task')).length, 3);
    },
  ],
  [
    'stops polling a running node when it is deleted, by its button or the keyboard',
    async (t) => {
      const { page } = await t.open({ clock: true, script: studioScript() });
      await openCanvas(page);
      await newCanvas(page);
      for (const node of [imageNode(page), videoNode(page)]) {
        await typePrompt(node, 'go');
        await generateButton(node).click();
      }
      await waitForCalls(page, 'studio_submit', 2);
      await advance(page, 2000);
      await waitForCalls(page, 'studio_task', 2);

      await imageNode(page).getByRole('button', { name: 'Delete node' }).click();
      await advance(page, 2000);
      await waitForCalls(page, 'studio_task', 3);

      await videoNode(page).locator('.flow-node-head').click();
      await page.keyboard.press('Backspace');
      await waitFor(async () => (await page.locator('.flow-node').count()) === 0, 'both nodes gone');
      await advance(page, 10_000);
      assert.equal((await calls(page, 'studio_task')).length, 3);
    },
  ],
];

tests.push([
  'ignores a failed poll of a loop that a reopened project has replaced',
  async (t) => {
    const studio_task = [...['e1', 'e2', 'e3', 'e4'].map((reject) => ({ reject })), { hold: true }];
    const { page } = await t.open({ clock: true, script: studioScript({ studio_task }) });
    await startImage(page);
    await advance(page, 5 * 2000);
    await waitFor(async () => (await heldCalls(page)).length === 1, 'the fifth poll held');

    await page.getByRole('button', { name: 'Back to canvases' }).click();
    await page.getByRole('button', { name: 'Open' }).click();
    await imageNode(page).waitFor();
    await release(page, 'studio_task', { reject: 'late failure' });
    await settle(page);
    assert.equal(await imageNode(page).locator('.flow-error').count(), 0);
    assert.equal(await generateButton(imageNode(page)).textContent(), 'Generating…');
  },
]);
