// The nodes handed to the graph canvas: generation nodes carry their
// connected image and whether it has expired. A node whose stored object and
// input are both unchanged is handed over as the very object it was before.
// The canvas takes a new object for a new node, and one that comes without
// the size it measured makes it forget where the node's handles are: a drag
// from them then connects nothing until the node changes size. A task-list
// answer that changes no node must not do that on its way through.

import type { CanvasEdge, CanvasNode } from './nodes';
import { resolveInput } from './requests';

/** The last drawn object of each stored node object. */
export type DrawnNodes = WeakMap<CanvasNode, CanvasNode>;

export function drawnNodes(nodes: CanvasNode[], edges: CanvasEdge[], drawn: DrawnNodes, now = Date.now()): CanvasNode[] {
  return nodes.map((node) => {
    if (node.data.kind === 'reference') return node;
    const resolved = resolveInput(node.id, nodes, edges, now);
    const inputImage = resolved && resolved !== 'expired' ? resolved.preview : undefined;
    const referenceExpired = resolved === 'expired';
    const last = drawn.get(node);
    if (last && last.data.inputImage === inputImage && last.data.referenceExpired === referenceExpired) return last;
    const next = { ...node, data: { ...node.data, inputImage, referenceExpired } };
    drawn.set(node, next);
    return next;
  });
}
