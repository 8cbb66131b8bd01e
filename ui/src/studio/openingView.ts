// Where the canvas looks when a project opens. All nodes are fitted into the
// view when they fit at a readable size; otherwise the view keeps a readable
// zoom and shows the first node, and the rest is a pan away. The strip along
// the left edge that the canvas controls stand in is left out of the view the
// nodes are placed in, so that the controls never cover the first node.

import { getViewportForBounds, type Rect, type Viewport, type XYPosition } from '@xyflow/react';

/** The smallest zoom at which node text is still read comfortably. */
export const READABLE_ZOOM = 0.8;
/** The largest zoom a canvas opens at. */
export const OPENING_MAX_ZOOM = 1;
/** Share of the view kept free around fitted nodes. */
const FIT_PADDING = 0.1;
/** Room, in screen pixels, between the view's edge (or the controls) and the first node. */
const EDGE_ROOM = 24;

function boundsOf(rects: readonly Rect[]): Rect {
  const left = Math.min(...rects.map((r) => r.x));
  const top = Math.min(...rects.map((r) => r.y));
  const right = Math.max(...rects.map((r) => r.x + r.width));
  const bottom = Math.max(...rects.map((r) => r.y + r.height));
  return { x: left, y: top, width: right - left, height: bottom - top };
}

/** What the canvas knows of its nodes: the ones it was handed, and what it measured of each. */
export interface MeasuredCanvas {
  getNodes(): ReadonlyArray<{ id: string }>;
  getInternalNode(
    id: string,
  ): { measured: { width?: number; height?: number }; internals: { positionAbsolute: XYPosition } } | undefined;
}

/**
 * Where the canvas draws its nodes, in their order, from its own
 * measurements. The nodes it was handed carry their measured sizes only once
 * the size changes have come back through the editor's state, a render after
 * the canvas reports them all measured.
 */
export function drawnRects(canvas: MeasuredCanvas): Rect[] {
  return canvas.getNodes().flatMap((node) => {
    const drawn = canvas.getInternalNode(node.id);
    if (!drawn) return [];
    const { x, y } = drawn.internals.positionAbsolute;
    return [{ x, y, width: drawn.measured.width ?? 0, height: drawn.measured.height ?? 0 }];
  });
}

/**
 * The opening viewport for nodes drawn at `rects` (the first node first) in
 * a view of `width` × `height` screen pixels whose leftmost `controlsRight`
 * pixels hold the canvas controls; none when there are no nodes.
 */
export function openingViewport(
  rects: readonly Rect[],
  width: number,
  height: number,
  controlsRight = 0,
): Viewport | null {
  const room = width - controlsRight;
  if (rects.length === 0 || room <= 0 || height <= 0) return null;
  const bounds = boundsOf(rects);
  const fitted = getViewportForBounds(bounds, room, height, 0, OPENING_MAX_ZOOM, FIT_PADDING);
  if (fitted.zoom >= READABLE_ZOOM) return { ...fitted, x: fitted.x + controlsRight };

  // Along each axis: all nodes centred when they fit at the readable zoom,
  // else the first node at the near edge.
  const zoom = READABLE_ZOOM;
  const first = rects[0];
  const place = (view: number, start: number, size: number, firstStart: number) =>
    size * zoom + 2 * EDGE_ROOM <= view ? (view - size * zoom) / 2 - start * zoom : EDGE_ROOM - firstStart * zoom;
  return {
    x: controlsRight + place(room, bounds.x, bounds.width, first.x),
    y: place(height, bounds.y, bounds.height, first.y),
    zoom,
  };
}
