// The canvas page's shared editor state: the nodes and edges of the open
// project, the project that is open and under which scope, the node whose
// submission started last, and the numbers of the running poll loops.
// Project storage and task polling both work on it.

import { useCallback, useMemo, useRef, useState, type Dispatch, type MutableRefObject, type SetStateAction } from 'react';

import type { CanvasEdge, CanvasNode, CanvasNodeData } from './nodes';

/** The project shown in the editor: its id, the scope it was opened under, and whether its content is in the editor. */
export interface OpenProject {
  id: string;
  scope: string;
  loaded: boolean;
  /** Changes with every open, creation and close; answers of an earlier one are dropped. */
  session: number;
}

export interface CanvasCore {
  nodes: CanvasNode[];
  edges: CanvasEdge[];
  setNodes: Dispatch<SetStateAction<CanvasNode[]>>;
  setEdges: Dispatch<SetStateAction<CanvasEdge[]>>;
  /** The latest nodes and edges, also between a change and its render. */
  nodesRef: MutableRefObject<CanvasNode[]>;
  edgesRef: MutableRefObject<CanvasEdge[]>;
  /** Merges fields into one node's data; a node that is gone is left alone. */
  updateNode(id: string, fields: Partial<CanvasNodeData>): void;
  busyNode: string;
  setBusyNode(id: string): void;
  /** Clears the busy node when it names this node. */
  releaseBusyNode(id: string): void;
  open: MutableRefObject<OpenProject | null>;
  openId: string | null;
  setOpenId(id: string | null): void;
  /** False once the canvas page has been left. */
  mounted: MutableRefObject<boolean>;
  /** Node id to the number of its current poll loop. */
  polls: Map<string, number>;
}

let openSessions = 0;

export function nextOpenSession(): number {
  return ++openSessions;
}

export function useCanvasCore(): CanvasCore {
  const [nodes, setNodesState] = useState<CanvasNode[]>([]);
  const [edges, setEdgesState] = useState<CanvasEdge[]>([]);
  const [busyNode, setBusyState] = useState('');
  const [openId, setOpenId] = useState<string | null>(null);
  const nodesRef = useRef<CanvasNode[]>([]);
  const edgesRef = useRef<CanvasEdge[]>([]);
  const busyRef = useRef('');
  const open = useRef<OpenProject | null>(null);
  const mounted = useRef(true);
  const polls = useRef(new Map<string, number>()).current;

  const setNodes = useCallback<Dispatch<SetStateAction<CanvasNode[]>>>((action) => {
    const next = typeof action === 'function' ? action(nodesRef.current) : action;
    nodesRef.current = next;
    setNodesState(next);
  }, []);

  const setEdges = useCallback<Dispatch<SetStateAction<CanvasEdge[]>>>((action) => {
    const next = typeof action === 'function' ? action(edgesRef.current) : action;
    edgesRef.current = next;
    setEdgesState(next);
  }, []);

  const updateNode = useCallback(
    (id: string, fields: Partial<CanvasNodeData>) => {
      if (!nodesRef.current.some((node) => node.id === id)) return;
      setNodes((list) => list.map((node) => (node.id === id ? { ...node, data: { ...node.data, ...fields } } : node)));
    },
    [setNodes],
  );

  const setBusyNode = useCallback((id: string) => {
    busyRef.current = id;
    setBusyState(id);
  }, []);

  const releaseBusyNode = useCallback(
    (id: string) => {
      if (busyRef.current === id) setBusyNode('');
    },
    [setBusyNode],
  );

  return useMemo(
    () => ({
      nodes,
      edges,
      setNodes,
      setEdges,
      nodesRef,
      edgesRef,
      updateNode,
      busyNode,
      setBusyNode,
      releaseBusyNode,
      open,
      openId,
      setOpenId,
      mounted,
      polls,
    }),
    [nodes, edges, setNodes, setEdges, updateNode, busyNode, setBusyNode, releaseBusyNode, openId, polls],
  );
}
