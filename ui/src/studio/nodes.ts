// Canvas nodes and edges: the data every node holds, the defaults of each
// kind, the model and resolution rules of generation nodes, the stored form
// of a canvas and the normaliser that reads stored canvases back.

import type { Edge, Node } from '@xyflow/react';

import {
  finiteNumber,
  findVideoModel,
  isObject,
  normaliseTask,
  resolutionsOf,
  text,
  type StudioCatalog,
  type StudioImageModel,
  type StudioTask,
  type StudioVideoModel,
} from './records';

export type NodeKind = 'image' | 'video' | 'reference';

export interface CanvasNodeData extends Record<string, unknown> {
  kind: NodeKind;
  model: string;
  prompt: string;
  ratio: string;
  size: string;
  outputFormat: string;
  resolution: string;
  seconds: number;
  aspect: string;
  mode: 'references' | 'frames';
  promptSkill: boolean;
  useInput: boolean;
  status: string;
  task: StudioTask | null;
  error: string | null;
  resumePending?: boolean;
  referenceImage?: string;
  referenceName?: string;
  /** Shown only: the connected image's preview. Never stored. */
  inputImage?: string;
  /** Shown only: the connected result is too old to serve as input. Never stored. */
  referenceExpired?: boolean;
}

export type CanvasNode = Node<CanvasNodeData, NodeKind>;
export type CanvasEdge = Edge;

export interface Position {
  x: number;
  y: number;
}

/** The canvas as it is stored with its project. */
export interface CanvasContent {
  nodes: StoredNode[];
  edges: StoredEdge[];
}

export interface StoredNode {
  id: string;
  type: NodeKind;
  position: Position;
  data: CanvasNodeData;
}

export interface StoredEdge {
  id: string;
  source: string;
  target: string;
  sourceHandle?: string | null;
  targetHandle?: string | null;
  type?: string;
}

export const DEFAULT_SECONDS = 5;
const FALLBACK_MAX_SECONDS = 15;

/** Five random base-36 characters, as every generated id ends. */
export function randomSuffix(): string {
  let suffix = '';
  for (let i = 0; i < 5; i++) suffix += Math.floor(Math.random() * 36).toString(36);
  return suffix;
}

export function newNodeId(kind: NodeKind, now = Date.now()): string {
  return `${kind}-${now}-${randomSuffix()}`;
}

export function minSecondsOf(model: StudioVideoModel): number {
  return model.minSeconds > 0 ? model.minSeconds : 1;
}

export function maxSecondsOf(model: StudioVideoModel, resolution: string): number {
  const limits = model.maxSecondsByResolution;
  return Object.hasOwn(limits, resolution) ? limits[resolution] : FALLBACK_MAX_SECONDS;
}

/** Seconds raised to the model's minimum, then cut to its maximum for the resolution. */
export function clampSeconds(seconds: number, model: StudioVideoModel, resolution: string): number {
  return Math.min(Math.max(seconds, minSecondsOf(model)), maxSecondsOf(model, resolution));
}

function baseData(kind: NodeKind): CanvasNodeData {
  return {
    kind,
    model: '',
    prompt: '',
    ratio: '',
    size: '',
    outputFormat: '',
    resolution: '',
    seconds: kind === 'reference' ? 0 : DEFAULT_SECONDS,
    aspect: '',
    mode: 'references',
    promptSkill: kind !== 'reference',
    useInput: kind !== 'reference',
    status: 'idle',
    task: null,
    error: null,
  };
}

function imageModelFields(model: StudioImageModel | undefined) {
  return {
    ratio: model?.ratios[0] ?? '1:1',
    size: model?.sizes[0] ?? '1K',
    outputFormat: model?.outputFormats[0] ?? 'png',
  };
}

function videoModelFields(model: StudioVideoModel | undefined, seconds: number) {
  if (!model) return { resolution: '', seconds, aspect: 'landscape' };
  const resolution = resolutionsOf(model)[0] ?? '';
  return { resolution, seconds: clampSeconds(seconds, model, resolution), aspect: model.aspects[0] ?? 'landscape' };
}

/** The data of a new node of `kind`; generation nodes take the catalog's first model. */
export function defaultData(kind: NodeKind, catalog: StudioCatalog | null): CanvasNodeData {
  const data = baseData(kind);
  if (kind === 'image') {
    const model = catalog?.images[0];
    return { ...data, model: model?.id ?? '', ...imageModelFields(model) };
  }
  if (kind === 'video') {
    const model = catalog?.videos[0];
    return { ...data, model: model?.id ?? '', ...videoModelFields(model, DEFAULT_SECONDS) };
  }
  return data;
}

function makeNode(kind: NodeKind, position: Position, data: CanvasNodeData): CanvasNode {
  return { id: newNodeId(kind), type: kind, position: { x: position.x, y: position.y }, data };
}

export const newImageNode = (catalog: StudioCatalog | null, position: Position) =>
  makeNode('image', position, defaultData('image', catalog));
export const newVideoNode = (catalog: StudioCatalog | null, position: Position) =>
  makeNode('video', position, defaultData('video', catalog));
export const newReferenceNode = (position: Position) => makeNode('reference', position, defaultData('reference', null));

export function newNode(kind: NodeKind, catalog: StudioCatalog | null, position: Position): CanvasNode {
  return kind === 'reference' ? newReferenceNode(position) : makeNode(kind, position, defaultData(kind, catalog));
}

/** Where the toolbar puts a new node on a canvas that holds `count` nodes. */
export function toolbarPosition(kind: NodeKind, count: number): Position {
  const step = 24 * count;
  if (kind === 'image') return { x: 80 + step, y: 80 + step };
  if (kind === 'video') return { x: 120 + step, y: 520 + step };
  return { x: 80 + step, y: 320 + step };
}

/** A node's size before it has been drawn: the theme's node width and a typical height per kind. */
const EXPECTED_SIZE: Record<NodeKind, { width: number; height: number }> = {
  image: { width: 300, height: 540 },
  video: { width: 300, height: 620 },
  reference: { width: 300, height: 240 },
};

/** Space kept free between a new node and its neighbours. */
const NODE_GAP = 24;

interface Box {
  x: number;
  y: number;
  width: number;
  height: number;
}

function boxOf(node: CanvasNode): Box {
  const expected = EXPECTED_SIZE[node.data.kind] ?? EXPECTED_SIZE.image;
  return {
    x: node.position.x,
    y: node.position.y,
    width: node.measured?.width ?? expected.width,
    height: node.measured?.height ?? expected.height,
  };
}

const overlaps = (a: Box, b: Box) =>
  a.x < b.x + b.width + NODE_GAP &&
  b.x < a.x + a.width + NODE_GAP &&
  a.y < b.y + b.height + NODE_GAP &&
  b.y < a.y + a.height + NODE_GAP;

/**
 * Where a new node of `kind` goes when it should sit at `wanted`: there when
 * that covers no node, else the nearest place beside the nodes that does.
 * Candidates line up with the wanted point or with a neighbour's edges.
 */
export function freePosition(kind: NodeKind, wanted: Position, nodes: readonly CanvasNode[]): Position {
  const size = nodes.find((n) => n.data.kind === kind && n.measured?.width && n.measured?.height)?.measured;
  const width = size?.width ?? EXPECTED_SIZE[kind].width;
  const height = size?.height ?? EXPECTED_SIZE[kind].height;
  const boxes = nodes.map(boxOf);
  const free = (x: number, y: number) => !boxes.some((b) => overlaps({ x, y, width, height }, b));
  if (free(wanted.x, wanted.y)) return { x: wanted.x, y: wanted.y };

  const xs = [wanted.x, ...boxes.flatMap((b) => [b.x + b.width + NODE_GAP, b.x - width - NODE_GAP])];
  const ys = [wanted.y, ...boxes.flatMap((b) => [b.y + b.height + NODE_GAP, b.y - height - NODE_GAP])];
  let best: Position | null = null;
  let bestDistance = Infinity;
  for (const x of xs) {
    for (const y of ys) {
      const distance = Math.hypot(x - wanted.x, y - wanted.y);
      if (distance < bestDistance && free(x, y)) {
        best = { x, y };
        bestDistance = distance;
      }
    }
  }
  // Right of every node is always free; the loop above includes it.
  return best ?? { x: Math.max(...boxes.map((b) => b.x + b.width)) + NODE_GAP, y: wanted.y };
}

/** The fields a model choice changes; an id that is not in the catalog changes nothing. */
export function modelChange(
  data: CanvasNodeData,
  modelId: string,
  catalog: StudioCatalog | null,
): Partial<CanvasNodeData> {
  if (data.kind === 'video') {
    const model = findVideoModel(catalog, modelId);
    if (!model) return {};
    return {
      model: modelId,
      ...videoModelFields(model, data.seconds),
      mode: model.frames === 'either' ? data.mode : 'references',
    };
  }
  const model = catalog?.images.find((candidate) => candidate.id === modelId);
  if (!model) return {};
  return { model: modelId, ...imageModelFields(model) };
}

/** The fields a resolution choice changes in a video node. */
export function resolutionChange(
  data: CanvasNodeData,
  resolution: string,
  catalog: StudioCatalog | null,
): Partial<CanvasNodeData> {
  const model = findVideoModel(catalog, data.model);
  return { resolution, seconds: model ? clampSeconds(data.seconds, model, resolution) : data.seconds };
}

/** Whether a node counts as running: its status, or it is the node whose submission started last. */
export function isRunning(node: { id: string; data: CanvasNodeData }, busyNode: string): boolean {
  return node.data.status === 'running' || node.id === busyNode;
}

// ---- Stored form -------------------------------------------------------------

const SHOWN_ONLY = ['inputImage', 'referenceExpired'] as const;

/** Exactly the stored fields of each node and edge; the component's own state is left out. */
export function serializeCanvas(nodes: readonly CanvasNode[], edges: readonly CanvasEdge[]): CanvasContent {
  return {
    nodes: nodes.map((node) => {
      const data = { ...node.data };
      for (const key of SHOWN_ONLY) delete data[key];
      return { id: node.id, type: node.data.kind, position: { x: node.position.x, y: node.position.y }, data };
    }),
    edges: edges.map((edge) => {
      const stored: StoredEdge = { id: edge.id, source: edge.source, target: edge.target };
      if (edge.sourceHandle != null) stored.sourceHandle = edge.sourceHandle;
      if (edge.targetHandle != null) stored.targetHandle = edge.targetHandle;
      if (edge.type) stored.type = edge.type;
      return stored;
    }),
  };
}

function isKind(value: unknown): value is NodeKind {
  return value === 'image' || value === 'video' || value === 'reference';
}

/** A stored node's data merged over its kind's defaults, each field of its own type. */
export function normaliseNodeData(kind: NodeKind, value: unknown): CanvasNodeData {
  const raw = isObject(value) ? value : {};
  const base = defaultData(kind, null);
  const textField = (key: keyof CanvasNodeData) => text(raw[key], base[key] as string);
  const flag = (key: keyof CanvasNodeData) => (typeof raw[key] === 'boolean' ? (raw[key] as boolean) : (base[key] as boolean));
  const data: CanvasNodeData = {
    kind,
    model: textField('model'),
    prompt: textField('prompt'),
    ratio: textField('ratio'),
    size: textField('size'),
    outputFormat: textField('outputFormat'),
    resolution: textField('resolution'),
    seconds: typeof raw.seconds === 'number' ? finiteNumber(raw.seconds) : base.seconds,
    aspect: textField('aspect'),
    mode: raw.mode === 'frames' ? 'frames' : 'references',
    promptSkill: flag('promptSkill'),
    useInput: flag('useInput'),
    status: textField('status'),
    task: normaliseTask(raw.task),
    error: typeof raw.error === 'string' ? raw.error : null,
  };
  if (typeof raw.resumePending === 'boolean') data.resumePending = raw.resumePending;
  if (typeof raw.referenceImage === 'string') data.referenceImage = raw.referenceImage;
  if (typeof raw.referenceName === 'string') data.referenceName = raw.referenceName;
  return data;
}

/** Stored nodes and edges read back; records that cannot be drawn are left out. */
export function normaliseContent(nodes: unknown[], edges: unknown[]): { nodes: CanvasNode[]; edges: CanvasEdge[] } {
  const seen = new Set<string>();
  const outNodes: CanvasNode[] = [];
  for (const value of nodes) {
    if (!isObject(value) || typeof value.id !== 'string' || seen.has(value.id)) continue;
    const kind = isKind(value.type) ? value.type : isObject(value.data) && isKind(value.data.kind) ? value.data.kind : null;
    if (!kind) continue;
    const position = isObject(value.position) ? value.position : {};
    seen.add(value.id);
    outNodes.push({
      id: value.id,
      type: kind,
      position: { x: finiteNumber(position.x), y: finiteNumber(position.y) },
      data: normaliseNodeData(kind, value.data),
    });
  }
  const outEdges: CanvasEdge[] = [];
  for (const value of edges) {
    if (!isObject(value) || typeof value.id !== 'string') continue;
    if (typeof value.source !== 'string' || typeof value.target !== 'string') continue;
    if (!seen.has(value.source) || !seen.has(value.target)) continue;
    const edge: CanvasEdge = { id: value.id, source: value.source, target: value.target };
    if (typeof value.sourceHandle === 'string') edge.sourceHandle = value.sourceHandle;
    if (typeof value.targetHandle === 'string') edge.targetHandle = value.targetHandle;
    if (typeof value.type === 'string') edge.type = value.type;
    outEdges.push(edge);
  }
  return { nodes: outNodes, edges: outEdges };
}
