import { describe, expect, it } from 'vitest';

import { defaultData, type CanvasNodeData } from './nodes';
import { normaliseCatalog, type StudioInput, type StudioTask } from './records';
import { buildStudioRequest, formatUsd, inputFromSource, isResultExpired, nodePrice, resolveInput } from './requests';

const NOW = Date.parse('2026-03-01T12:00:00Z');
const DATA_URL = 'data:image/jpeg;base64,AAAA';
const dataInput: StudioInput = { kind: 'data', dataUrl: DATA_URL };
const taskInput: StudioInput = { kind: 'task', taskId: 'task-7' };

function task(fields: Partial<StudioTask> = {}): StudioTask {
  return {
    id: 'task-7',
    kind: 'image',
    status: 'succeeded',
    urls: ['https://cdn.example/r.png'],
    error: null,
    createdAt: new Date(NOW - 60_000).toISOString(),
    expired: false,
    ...fields,
  };
}

const image = (fields: Partial<CanvasNodeData> = {}): CanvasNodeData => ({
  ...defaultData('image', null),
  model: 'img-1',
  prompt: '  a cat ',
  ratio: '16:9',
  size: '2K',
  outputFormat: 'png',
  ...fields,
});

const video = (fields: Partial<CanvasNodeData> = {}): CanvasNodeData => ({
  ...defaultData('video', null),
  model: 'vid-1',
  prompt: 'waves',
  resolution: '720p',
  seconds: 6,
  aspect: 'portrait',
  promptSkill: false,
  ...fields,
});

describe('buildStudioRequest', () => {
  const imageBase = { kind: 'image', model: 'img-1', prompt: '  a cat ', ratio: '16:9', size: '2K' };
  const videoBase = { kind: 'video', model: 'vid-1', prompt: 'waves', resolution: '720p', duration: 6, aspect: 'portrait' };

  it.each([
    ['image, no input', image(), null, true, { ...imageBase, images: [] }],
    ['image, data input', image(), dataInput, true, { ...imageBase, images: [DATA_URL] }],
    ['image, task input', image(), taskInput, true, { ...imageBase, images: [], referenceTaskId: 'task-7' }],
    ['image, model refuses references', image(), dataInput, false, { ...imageBase, images: [] }],
    ['image, task input refused', image(), taskInput, false, { ...imageBase, images: [] }],
    ['image, use input off', image({ useInput: false }), dataInput, true, { ...imageBase, images: [] }],
    ['image, webp format', image({ outputFormat: 'webp' }), null, true, { ...imageBase, images: [], outputFormat: 'webp' }],
    ['image, empty format', image({ outputFormat: '' }), null, true, { ...imageBase, images: [] }],
    ['video, no input', video(), null, false, { ...videoBase, images: [] }],
    ['video, data input as reference', video(), dataInput, false, { ...videoBase, images: [DATA_URL] }],
    ['video, task input as reference', video(), taskInput, false, { ...videoBase, images: [], referenceTaskId: 'task-7' }],
    ['video, data input as first frame', video({ mode: 'frames' }), dataInput, false, { ...videoBase, images: [], firstFrame: DATA_URL }],
    ['video, task input as first frame', video({ mode: 'frames' }), taskInput, false, { ...videoBase, images: [], firstFrameTaskId: 'task-7' }],
    ['video, use input off still uses it', video({ useInput: false }), dataInput, false, { ...videoBase, images: [DATA_URL] }],
    ['video, prompt enhancement', video({ promptSkill: true }), null, false, { ...videoBase, images: [], promptSkill: true }],
    ['reference kind is sent as an image', { ...image(), kind: 'reference' as const }, null, true, { ...imageBase, images: [] }],
  ])('%s', (_name, data, input, accepts, expected) => {
    expect(buildStudioRequest(data, input, accepts)).toStrictEqual(expected);
  });

  it('sends the duration as a number', () => {
    const request = buildStudioRequest(video({ seconds: '8' as unknown as number }), null, false);
    expect(request.duration).toBe(8);
  });
});

describe('formatUsd and prices', () => {
  it.each([
    [0, '$0.0000'],
    [0.005, '$0.0050'],
    [0.0099, '$0.0099'],
    [0.01, '$0.01'],
    [1.5, '$1.50'],
    [12.345, '$12.35'],
  ])('%s gives %s', (amount, expected) => {
    expect(formatUsd(amount)).toBe(expected);
  });

  const catalog = normaliseCatalog({
    images: [{ id: 'img-1', label: 'One', priceUsd: 0.04 }],
    videos: [{ id: 'vid-1', label: 'V', perSecondUsd: { '720p': 0.1 }, maxSecondsByResolution: {} }],
  });

  it.each([
    ['image model price', image(), 0.04],
    ['image model not in the catalog', image({ model: 'gone' }), 0],
    ['video per second times seconds', video(), 0.6000000000000001],
    ['video resolution without a price', video({ resolution: '1080p' }), 0],
    ['video model not in the catalog', video({ model: 'gone' }), 0],
  ])('%s', (_name, data, price) => {
    expect(nodePrice(data, catalog)).toBe(price);
  });
});

describe('result expiry and inputs', () => {
  const hours = (h: number) => new Date(NOW - h * 3_600_000).toISOString();

  it.each([
    ['1 h 59 min old', task({ createdAt: hours(119 / 60) }), false],
    ['exactly 2 h old', task({ createdAt: hours(2) }), false],
    ['2 h and 1 s old', task({ createdAt: new Date(NOW - 7_201_000).toISOString() }), true],
    ['flagged expired', task({ expired: true }), true],
    ['unparsable date', task({ createdAt: 'yesterday' }), false],
    ['missing date', task({ createdAt: '' }), false],
    ['video task', task({ kind: 'video', createdAt: hours(3) }), false],
    ['running task', task({ status: 'running', createdAt: hours(3) }), false],
  ])('%s', (_name, t, expired) => {
    expect(isResultExpired(image({ task: t }), NOW)).toBe(expired);
  });

  it.each([
    ['reference with an image', { ...defaultData('reference', null), referenceImage: DATA_URL }, dataInput],
    ['reference without an image', defaultData('reference', null), null],
    ['succeeded image task', image({ task: task() }), taskInput],
    ['image task without a URL', image({ task: task({ urls: [] }) }), null],
    ['expired image task', image({ task: task({ expired: true }) }), null],
    ['failed image task', image({ task: task({ status: 'failed' }) }), null],
    ['succeeded video task', video({ task: task({ kind: 'video' }) }), null],
  ])('%s', (_name, data, input) => {
    expect(inputFromSource(data, NOW)).toStrictEqual(input);
  });

  it('resolves only the first incoming edge, and marks an expired source', () => {
    const nodes = [
      { id: 'ref', data: { ...defaultData('reference', null), referenceImage: DATA_URL } },
      { id: 'old', data: image({ task: task({ expired: true }) }) },
      { id: 'empty', data: defaultData('reference', null) },
      { id: 'target', data: video() },
    ];
    const edge = (id: string, source: string) => ({ id, source, target: 'target' });
    expect(resolveInput('target', nodes, [edge('e1', 'ref'), edge('e2', 'old')], NOW)).toStrictEqual({
      input: dataInput,
      preview: DATA_URL,
    });
    expect(resolveInput('target', nodes, [edge('e2', 'old'), edge('e1', 'ref')], NOW)).toBe('expired');
    expect(resolveInput('target', nodes, [edge('e3', 'empty')], NOW)).toBeNull();
    expect(resolveInput('target', nodes, [], NOW)).toBeNull();
    expect(resolveInput('target', nodes, [edge('e4', 'missing')], NOW)).toBeNull();
  });
});
