import { describe, expect, it } from 'vitest';

import { drawnNodes, type DrawnNodes } from './drawnNodes';
import { defaultData, type CanvasEdge, type CanvasNode, type CanvasNodeData } from './nodes';

const NOW = Date.parse('2026-03-01T12:00:00Z');
const HOUR = 3_600_000;

/** A stored node as the canvas measured it. */
const node = (id: string, data: Partial<CanvasNodeData>): CanvasNode => {
  const kind = data.kind ?? 'image';
  const measured = { width: 300, height: 560 };
  return { id, type: kind, position: { x: 0, y: 0 }, measured, data: { ...defaultData(kind, null), ...data } };
};

// A generated image an hour old, connected to a video node.
const image = node('image-1', {
  status: 'succeeded',
  task: {
    id: 'task-image',
    kind: 'image',
    status: 'succeeded',
    urls: ['https://cdn.example/r.png'],
    error: null,
    createdAt: new Date(NOW - HOUR).toISOString(),
    expired: false,
  },
});
const video = node('video-1', { kind: 'video' });
const edges: CanvasEdge[] = [{ id: 'e', source: 'image-1', target: 'video-1' }];

describe('drawnNodes', () => {
  it('hands a node over as the same object while neither it nor its input changed', () => {
    const drawn: DrawnNodes = new WeakMap();
    const first = drawnNodes([image, video], edges, drawn, NOW);
    expect(first[1].data.inputImage).toBe('https://cdn.example/r.png');
    expect(first[1].measured).toEqual({ width: 300, height: 560 });
    // A task-list answer that lists no node's task gives a new list of the same nodes.
    const again = drawnNodes([...[image, video]], [...edges], drawn, NOW + 1000);
    expect(again[0]).toBe(first[0]);
    expect(again[1]).toBe(first[1]);
  });

  it.each([
    ['the node itself changed', [image, { ...video, data: { ...video.data, prompt: 'move' } }], edges, NOW],
    ['its input went away', [image, video], [], NOW],
    ['its input expired', [image, video], edges, NOW + 2 * HOUR],
  ])('draws a new object when %s', (_, nodes, nextEdges, now) => {
    const drawn: DrawnNodes = new WeakMap();
    const [, before] = drawnNodes([image, video], edges, drawn, NOW);
    const [, after] = drawnNodes(nodes, nextEdges, drawn, now);
    expect(after).not.toBe(before);
  });
});
