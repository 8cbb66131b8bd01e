import { describe, expect, it } from 'vitest';

import {
  defaultData,
  freePosition,
  modelChange,
  newImageNode,
  newNode,
  normaliseContent,
  resolutionChange,
  serializeCanvas,
  toolbarPosition,
  type CanvasNodeData,
} from './nodes';
import { normaliseCatalog, taskOfReply, tasksOfList } from './records';

const catalog = normaliseCatalog({
  balanceUsd: 3,
  images: [
    { id: 'img-a', label: 'A', ratios: ['4:3', '1:1'], sizes: ['2K'], outputFormats: ['webp'], acceptsReference: true, priceUsd: 0.1 },
    { id: 'img-b', label: 'B' },
  ],
  videos: [
    {
      id: 'vid-a',
      label: 'VA',
      perSecondUsd: { '720p': 0.1, '1080p': 0.2 },
      maxSecondsByResolution: { '1080p': 10 },
      minSeconds: 4,
      aspects: ['portrait'],
      frames: 'either',
      promptSkill: true,
    },
    { id: 'vid-b', label: 'VB', perSecondUsd: {}, maxSecondsByResolution: {}, frames: 'references' },
  ],
});

const video = (fields: Partial<CanvasNodeData> = {}): CanvasNodeData => ({ ...defaultData('video', catalog), ...fields });

describe('node defaults', () => {
  it.each([
    ['image from the catalog', defaultData('image', catalog), { model: 'img-a', ratio: '4:3', size: '2K', outputFormat: 'webp', seconds: 5 }],
    ['image without a catalog', defaultData('image', null), { model: '', ratio: '1:1', size: '1K', outputFormat: 'png' }],
    // Resolutions in ascending text order: "1080p" before "720p".
    ['video from the catalog', defaultData('video', catalog), { model: 'vid-a', resolution: '1080p', seconds: 5, aspect: 'portrait' }],
    ['video without a catalog', defaultData('video', null), { model: '', resolution: '', seconds: 5, aspect: 'landscape' }],
    ['reference', defaultData('reference', catalog), { model: '', seconds: 0, promptSkill: false, useInput: false }],
  ])('%s', (_name, data, expected) => {
    expect(data).toMatchObject({ status: 'idle', task: null, error: null, mode: 'references', ...expected });
  });

  it('takes the model’s minimum when it is above 5 seconds', () => {
    const slow = normaliseCatalog({ videos: [{ id: 'v', perSecondUsd: { '720p': 1 }, maxSecondsByResolution: {}, minSeconds: 8 }] });
    expect(defaultData('video', slow).seconds).toBe(8);
  });

  it.each([
    ['image', 3, { x: 152, y: 152 }],
    ['video', 0, { x: 120, y: 520 }],
    ['reference', 1, { x: 104, y: 344 }],
  ] as const)('places a toolbar %s node on a canvas of %s nodes', (kind, count, position) => {
    expect(toolbarPosition(kind, count)).toEqual(position);
  });
});

describe('a free place for a new node', () => {
  // A drawn node of the given kind and size at a canvas position.
  const drawn = (kind: 'image' | 'video' | 'reference', x: number, y: number, width = 300, height = 500) => ({
    ...newNode(kind, null, { x, y }),
    measured: { width, height },
  });
  const start = [drawn('image', 80, 120), drawn('video', 520, 120, 300, 560)];

  it.each([
    ['an empty canvas keeps the wanted place', [], { x: 128, y: 368 }, { x: 128, y: 368 }],
    ['a place clear of every node is kept', start, { x: 80, y: 700 }, { x: 80, y: 700 }],
    // The starting image node spans y 120..620: the reference goes just below it.
    ['the reference of a new canvas moves below the image node', start, { x: 128, y: 368 }, { x: 128, y: 644 }],
    // On the video node: right of it (284 px away) is nearer than below it (304 px).
    ['a node wanted on the video node moves to its nearer free side', start, { x: 560, y: 400 }, { x: 844, y: 400 }],
  ] as const)('%s', (_, nodes, wanted, place) => {
    expect(freePosition('reference', wanted, nodes)).toEqual(place);
  });

  it('never covers a node, however crowded the canvas', () => {
    const crowd = Array.from({ length: 12 }, (_, i) => drawn('image', (i % 4) * 320, Math.floor(i / 4) * 520));
    const place = freePosition('image', { x: 100, y: 100 }, crowd);
    for (const node of crowd) {
      const apart =
        place.x >= node.position.x + 300 || node.position.x >= place.x + 300 ||
        place.y >= node.position.y + 500 || node.position.y >= place.y + 540;
      expect(apart, JSON.stringify({ place, node: node.position })).toBe(true);
    }
  });
});

describe('model and resolution changes', () => {
  it.each([
    ['keeps frames mode on a model that can use first frames', video({ mode: 'frames', seconds: 12 }), 'vid-a', { resolution: '1080p', seconds: 10, mode: 'frames' }],
    ['drops frames mode on a model that cannot', video({ mode: 'frames' }), 'vid-b', { resolution: '', seconds: 5, aspect: 'landscape', mode: 'references' }],
    ['raises seconds to the minimum', video({ seconds: 3 }), 'vid-a', { seconds: 4 }],
    ['changes nothing for a model not in the catalog', video(), 'gone', {}],
  ])('video: %s', (_name, data, model, expected) => {
    const change = modelChange(data, model, catalog);
    expect(change).toMatchObject(expected);
    if (model === 'gone') expect(change).toEqual({});
  });

  it('image: takes the first ratio, size and format, with defaults for empty lists', () => {
    expect(modelChange(defaultData('image', catalog), 'img-b', catalog)).toEqual({ model: 'img-b', ratio: '1:1', size: '1K', outputFormat: 'png' });
  });

  it.each([
    ['cuts to the new resolution’s maximum', 12, '1080p', 10],
    ['allows 15 seconds without a maximum', 15, '720p', 15],
    ['raises to the minimum', 2, '720p', 4],
  ])('resolution change %s', (_name, seconds, resolution, expected) => {
    expect(resolutionChange(video({ seconds }), resolution, catalog)).toEqual({ resolution, seconds: expected });
  });
});

describe('stored canvases', () => {
  it('stores exactly the node and edge fields, without what is only shown', () => {
    const node = newImageNode(catalog, { x: 1, y: 2 });
    const shown = { ...node, selected: true, measured: { width: 300, height: 500 }, data: { ...node.data, inputImage: 'x', referenceExpired: true } };
    const edge = { id: 'e1', source: 'a', target: 'b', sourceHandle: null, selected: true, animated: false };
    const content = serializeCanvas([shown], [edge]);
    expect(Object.keys(content.nodes[0]).sort()).toEqual(['data', 'id', 'position', 'type']);
    expect(content.nodes[0].data).not.toHaveProperty('inputImage');
    expect(content.nodes[0].data).not.toHaveProperty('referenceExpired');
    expect(content.edges).toEqual([{ id: 'e1', source: 'a', target: 'b' }]);
  });

  it('reads stored nodes over their kind’s defaults and leaves out what cannot be drawn', () => {
    const { nodes, edges } = normaliseContent(
      [
        { id: 'v1', type: 'video', position: { x: Infinity, y: '3' }, data: { seconds: NaN, prompt: 7, task: { id: 't', urls: 'no' }, mode: 'frames' } },
        { id: 'v1', type: 'video', position: { x: 0, y: 0 }, data: {} },
        { id: 'x', type: 'sticky', data: {} },
        { type: 'image' },
        null,
        { id: 'r1', type: 'reference', data: { referenceImage: 'data:image/jpeg;base64,AA', referenceName: 5 } },
      ],
      [
        { id: 'e1', source: 'r1', target: 'v1', sourceHandle: null },
        { id: 'e2', source: 'r1', target: 'missing' },
        { id: 3, source: 'r1', target: 'v1' },
      ],
    );
    expect(nodes.map((node) => node.id)).toEqual(['v1', 'r1']);
    expect(nodes[0].position).toEqual({ x: 0, y: 0 });
    expect(nodes[0].data).toMatchObject({ kind: 'video', seconds: 0, prompt: '', mode: 'frames', status: 'idle', aspect: 'landscape' });
    expect(nodes[0].data.task).toMatchObject({ id: 't', urls: [], status: '', error: null, expired: false });
    expect(nodes[1].data.referenceImage).toBe('data:image/jpeg;base64,AA');
    expect(nodes[1].data).not.toHaveProperty('referenceName');
    expect(edges).toEqual([{ id: 'e1', source: 'r1', target: 'v1' }]);
  });
});

describe('studio answers', () => {
  it('reads a catalog with missing lists and non-finite numbers', () => {
    const read = normaliseCatalog({ balanceUsd: 'lots', images: [{ id: 'i', priceUsd: null, ratios: 'wide' }, 'junk'], videos: null });
    expect(read).toEqual({
      balanceUsd: 0,
      images: [{ id: 'i', label: 'i', ratios: [], sizes: [], outputFormats: [], acceptsReference: false, priceUsd: 0 }],
      videos: [],
    });
    expect(normaliseCatalog(null)).toEqual({ images: [], videos: [], balanceUsd: 0 });
  });

  it('reads task replies and lists leniently', () => {
    expect(taskOfReply({ task: { id: 'a', status: 'running', urls: ['u', 3] } })).toMatchObject({ id: 'a', status: 'running', urls: ['u'] });
    expect(taskOfReply('nonsense')).toMatchObject({ id: '', status: '' });
    expect(tasksOfList({ tasks: [{ id: 'a' }, 'b'] }).map((task) => task.id)).toEqual(['a']);
    expect(tasksOfList({})).toEqual([]);
  });
});
