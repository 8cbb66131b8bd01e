// The graph canvas of the editor: the open project's nodes and edges drawn by
// the node editor, with the add-node menu, connections and node removal.

import {
  Background,
  BackgroundVariant,
  Controls,
  ReactFlow,
  addEdge,
  applyEdgeChanges,
  applyNodeChanges,
  useNodesInitialized,
  useReactFlow,
  useUpdateNodeInternals,
  type Connection,
  type EdgeChange,
  type FinalConnectionState,
  type NodeChange,
  type NodeTypes,
} from '@xyflow/react';
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, type MouseEvent as ReactMouseEvent } from 'react';

import type { CanvasCore } from './canvasCore';
import { CanvasContext, type CanvasContextValue } from './canvasContext';
import { CanvasMenu, type MenuState } from './CanvasMenu';
import { GenerationNode } from './GenerationNode';
import { drawnNodes, type DrawnNodes } from './drawnNodes';
import { newNode, type CanvasEdge, type CanvasNode, type NodeKind, type Position } from './nodes';
import { drawnRects, openingViewport } from './openingView';
import { ReferenceNode } from './ReferenceNode';

const MIN_CANVAS_HEIGHT = 300;

const NODE_TYPES: NodeTypes = { image: GenerationNode, video: GenerationNode, reference: ReferenceNode };

function pointOf(event: MouseEvent | TouchEvent | ReactMouseEvent): Position {
  if ('changedTouches' in event) {
    const touch = event.changedTouches[0];
    return { x: touch?.clientX ?? 0, y: touch?.clientY ?? 0 };
  }
  return { x: event.clientX, y: event.clientY };
}

export function CanvasFlow(props: {
  core: CanvasCore;
  context: CanvasContextValue;
  menu: MenuState | null;
  setMenu(menu: MenuState | null): void;
  onNodesRemoved(ids: string[]): void;
}) {
  const { core, context, menu, setMenu } = props;
  const { nodes, edges, setNodes, setEdges } = core;
  const flow = useReactFlow();

  // The canvas reaches down to the window's bottom edge, less the room the
  // page frame keeps below it, so that it is seen whole and the page itself
  // never scrolls (a page taller than the window would get a scroll bar,
  // which narrows it and can push the canvas further down).
  const box = useRef<HTMLDivElement>(null);
  const fitHeight = useCallback(() => {
    const element = box.current;
    if (!element) return;
    const rect = element.getBoundingClientRect();
    const frame = element.closest('.app') ?? document.body;
    const below = Math.max(0, frame.getBoundingClientRect().bottom - rect.bottom);
    const top = rect.top + window.scrollY;
    const height = Math.max(MIN_CANVAS_HEIGHT, Math.floor(window.innerHeight - top - below));
    if (element.style.height !== `${height}px`) element.style.height = `${height}px`;
  }, []);
  useLayoutEffect(fitHeight);
  useEffect(() => {
    window.addEventListener('resize', fitHeight);
    return () => window.removeEventListener('resize', fitHeight);
  }, [fitHeight]);
  const drawn = useRef<DrawnNodes>(new WeakMap()).current;
  const shown = useMemo(() => drawnNodes(nodes, edges, drawn), [nodes, edges, drawn]);

  // The canvas forgets where a node's handles are when it is handed the node
  // without the size it has measured, and measures again only when that size
  // changes. An answer that changes a node after it was drawn but before its
  // measured size reached the stored nodes (the task-list refresh on opening
  // a canvas, say) hands it over so: such a node is measured again at once,
  // or a drag from its handles would connect nothing.
  const updateNodeInternals = useUpdateNodeInternals();
  useEffect(() => {
    const lost = shown.filter((node) => {
      const internal = flow.getInternalNode(node.id);
      return internal?.measured.width !== undefined && internal.internals.handleBounds === undefined;
    });
    if (lost.length > 0) updateNodeInternals(lost.map((node) => node.id));
  }, [shown, flow, updateNodeInternals]);

  // Once the nodes the project opened with are measured, the view is placed
  // at a readable zoom (see openingViewport), right of the canvas controls,
  // before it is painted. Nodes added later leave the view alone.
  const measured = useNodesInitialized();
  const placed = useRef(nodes.length === 0);
  useLayoutEffect(() => {
    const element = box.current;
    if (placed.current || !measured || !element) return;
    placed.current = true;
    const rects = drawnRects(flow);
    const controls = element.querySelector('.react-flow__controls')?.getBoundingClientRect();
    const left = element.getBoundingClientRect().left + element.clientLeft;
    const controlsRight = controls ? Math.max(0, controls.right - left) : 0;
    const viewport = openingViewport(rects, element.clientWidth, element.clientHeight, controlsRight);
    if (viewport) void flow.setViewport(viewport);
  }, [measured, flow]);

  const onNodesChange = useCallback(
    (changes: NodeChange<CanvasNode>[]) => setNodes((list) => applyNodeChanges(changes, list)),
    [setNodes],
  );
  const onEdgesChange = useCallback((changes: EdgeChange[]) => setEdges((list) => applyEdgeChanges(changes, list)), [setEdges]);

  // Connecting the same pair of nodes a second time adds nothing.
  const onConnect = useCallback(
    (connection: Connection) =>
      setEdges((list) => {
        const known = list.some((edge) => edge.source === connection.source && edge.target === connection.target);
        return known ? list : addEdge(connection, list);
      }),
    [setEdges],
  );

  const openMenu = useCallback(
    (event: MouseEvent | TouchEvent | ReactMouseEvent, source?: { id: string; kind: NodeKind }) => {
      const screen = pointOf(event);
      setMenu({ screen, canvas: flow.screenToFlowPosition(screen), sourceId: source?.id, sourceKind: source?.kind });
    },
    [flow, setMenu],
  );

  const onConnectEnd = useCallback(
    (event: MouseEvent | TouchEvent, state: FinalConnectionState) => {
      if (state.isValid || state.toNode || !state.fromNode || state.fromHandle?.type !== 'source') return;
      const target = event.target instanceof Element ? event.target : null;
      if (target?.closest('.react-flow__node')) return;
      const kind = (state.fromNode as unknown as CanvasNode).data.kind;
      if (kind === 'video') return;
      openMenu(event, { id: state.fromNode.id, kind });
    },
    [openMenu],
  );

  const closeMenu = useCallback(() => setMenu(null), [setMenu]);

  const choose = useCallback(
    (kind: NodeKind) => {
      if (!menu) return;
      const node = newNode(kind, context.catalog, menu.canvas);
      setNodes((list) => [...list, node]);
      if (menu.sourceId) {
        const source = menu.sourceId;
        setEdges((list) => [...list, { id: `edge-${source}-${node.id}`, source, target: node.id }]);
      }
      setMenu(null);
    },
    [menu, context.catalog, setNodes, setEdges, setMenu],
  );

  return (
    <CanvasContext.Provider value={context}>
      <div
        ref={box}
        className="canvas-flow"
        onDoubleClick={(event) => {
          if (event.target instanceof Element && event.target.classList.contains('react-flow__pane')) openMenu(event);
        }}
      >
        <ReactFlow<CanvasNode, CanvasEdge>
          nodes={shown}
          edges={edges}
          nodeTypes={NODE_TYPES}
          onNodesChange={onNodesChange}
          onEdgesChange={onEdgesChange}
          onConnect={onConnect}
          onConnectEnd={onConnectEnd}
          isValidConnection={(connection) => connection.source !== connection.target}
          onNodesDelete={(removed) => props.onNodesRemoved(removed.map((node) => node.id))}
          onPaneClick={() => setMenu(null)}
          onPaneContextMenu={(event) => {
            event.preventDefault();
            openMenu(event);
          }}
          zoomOnDoubleClick={false}
          minZoom={0.2}
          maxZoom={2}
          proOptions={{ hideAttribution: true }}
        >
          <Background variant={BackgroundVariant.Dots} gap={24} size={1} />
          <Controls position="bottom-left" />
        </ReactFlow>
      </div>
      {menu && <CanvasMenu menu={menu} t={context.t} onChoose={choose} onClose={closeMenu} />}
    </CanvasContext.Provider>
  );
}
