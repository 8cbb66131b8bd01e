import { describe, expect, it } from 'vitest';

import { drawnRects, openingViewport, READABLE_ZOOM } from './openingView';

// The two starting nodes of a new canvas, as drawn.
const image = { x: 80, y: 120, width: 300, height: 560 };
const video = { x: 520, y: 120, width: 300, height: 600 };

/** Where a canvas rectangle lands on the screen. */
const onScreen = (view: { x: number; y: number; zoom: number }, r: typeof image) => ({
  left: view.x + r.x * view.zoom,
  top: view.y + r.y * view.zoom,
  right: view.x + (r.x + r.width) * view.zoom,
  bottom: view.y + (r.y + r.height) * view.zoom,
});

describe('the opening view', () => {
  it('fits all nodes when they fit at a readable zoom, never above 1', () => {
    const roomy = openingViewport([image, video], 1200, 900)!;
    expect(roomy.zoom).toBeGreaterThanOrEqual(READABLE_ZOOM);
    expect(roomy.zoom).toBeLessThanOrEqual(1);
    for (const r of [image, video]) {
      const s = onScreen(roomy, r);
      expect(s.left).toBeGreaterThanOrEqual(0);
      expect(s.top).toBeGreaterThanOrEqual(0);
      expect(s.right).toBeLessThanOrEqual(1200);
      expect(s.bottom).toBeLessThanOrEqual(900);
    }
    expect(openingViewport([{ x: 0, y: 0, width: 100, height: 100 }], 1000, 1000)!.zoom).toBe(1);
  });

  it.each([
    ['a small window: both nodes side by side, their tops in view', 710, 340],
    ['a narrow and low window', 420, 300],
  ])('keeps a readable zoom and shows the first node in %s', (_, width, height) => {
    const view = openingViewport([image, video], width, height)!;
    expect(view.zoom).toBe(READABLE_ZOOM);
    const first = onScreen(view, image);
    expect(first.left).toBeGreaterThanOrEqual(0);
    expect(first.top).toBeGreaterThanOrEqual(0);
    expect(first.right).toBeLessThanOrEqual(width);
  });

  it('anchors on the first node, not on the top-left corner of all nodes', () => {
    const far = { x: -2000, y: -1500, width: 300, height: 500 };
    const view = openingViewport([image, far], 700, 400)!;
    const first = onScreen(view, image);
    expect(first.left).toBe(24);
    expect(first.top).toBe(24);
  });

  // The controls stand in the leftmost 42 px, as they do at 760×600.
  const far = { x: 846, y: 60, width: 300, height: 560 };
  it.each([
    ['a roomy window, all nodes fitted', [image, video], 1200, 900],
    ['the 760×600 window, both nodes side by side', [image, video], 710, 348],
    ['the 760×600 window, a node far to the right', [image, video, far], 710, 348],
    ['a narrow and low window', [image, video], 420, 300],
  ])('keeps the first node right of the controls in %s', (_, rects, width, height) => {
    const view = openingViewport(rects, width, height, 42)!;
    expect(view.zoom).toBeGreaterThanOrEqual(READABLE_ZOOM);
    const first = onScreen(view, image);
    expect(first.left).toBeGreaterThanOrEqual(42 + 5);
    expect(first.right).toBeLessThanOrEqual(width);
    expect(first.top).toBeGreaterThanOrEqual(0);
  });

  it('has nothing to show without nodes', () => {
    expect(openingViewport([], 700, 400)).toBeNull();
  });

  it('is placed from the sizes the canvas measured, not from the nodes it was handed', () => {
    // The canvas reports every node measured while the nodes it holds from
    // the editor still lack their sizes: those come back a render later.
    const measured = new Map([
      ['image', image],
      ['video', video],
    ]);
    const canvas = {
      getNodes: () => [
        { id: 'image', position: { x: image.x, y: image.y } },
        { id: 'video', position: { x: video.x, y: video.y } },
      ],
      getInternalNode: (id: string) => {
        const r = measured.get(id)!;
        return { measured: { width: r.width, height: r.height }, internals: { positionAbsolute: { x: r.x, y: r.y } } };
      },
    };
    const rects = drawnRects(canvas);
    expect(rects).toEqual([image, video]);
    // Sizeless nodes would open the canvas centred at zoom 1 with the nodes
    // hanging off its lower half.
    const view = openingViewport(rects, 800, 515, 42)!;
    expect(view.zoom).toBe(READABLE_ZOOM);
    expect(onScreen(view, video).top).toBeLessThan(515 / 4);
  });
});
