// The rules that turn canvas nodes into studio requests: which input a node
// has, when a generated image is too old to serve as one, the request body of
// each node kind, and how prices are shown.

import type { CanvasEdge, CanvasNodeData } from './nodes';
import { findImageModel, findVideoModel, type StudioCatalog, type StudioInput, type StudioRequest } from './records';

/** Age after which a succeeded image result no longer serves as an input. */
export const RESULT_MAX_AGE_MS = 7_200_000;

type NodeLike = { id: string; data: CanvasNodeData };

export function isResultExpired(data: CanvasNodeData, now = Date.now()): boolean {
  const task = data.task;
  if (!task || task.kind !== 'image' || task.status !== 'succeeded') return false;
  if (task.expired) return true;
  const created = Date.parse(task.createdAt);
  return Number.isFinite(created) && now - created > RESULT_MAX_AGE_MS;
}

export function inputFromSource(data: CanvasNodeData, now = Date.now()): StudioInput | null {
  if (data.kind === 'reference' && data.referenceImage) return { kind: 'data', dataUrl: data.referenceImage };
  const task = data.task;
  if (task && task.kind === 'image' && task.status === 'succeeded' && task.urls[0] && !isResultExpired(data, now)) {
    return { kind: 'task', taskId: task.id };
  }
  return null;
}

export type ResolvedInput = { input: StudioInput; preview: string } | 'expired' | null;

/** The input of a node from its first incoming edge; later incoming edges are ignored. */
export function resolveInput(
  nodeId: string,
  nodes: readonly NodeLike[],
  edges: readonly CanvasEdge[],
  now = Date.now(),
): ResolvedInput {
  const edge = edges.find((candidate) => candidate.target === nodeId);
  if (!edge) return null;
  const source = nodes.find((node) => node.id === edge.source);
  if (!source) return null;
  const input = inputFromSource(source.data, now);
  if (!input) return isResultExpired(source.data, now) ? 'expired' : null;
  const preview = input.kind === 'data' ? input.dataUrl : (source.data.task?.urls[0] ?? '');
  return preview ? { input, preview } : null;
}

/** Whether the catalog's image model of the node takes a reference image. */
export function modelAcceptsReference(data: CanvasNodeData, catalog: StudioCatalog | null): boolean {
  return data.kind !== 'video' && findImageModel(catalog, data.model)?.acceptsReference === true;
}

export function buildStudioRequest(data: CanvasNodeData, input: StudioInput | null, acceptsReference: boolean): StudioRequest {
  if (data.kind === 'video') return videoRequest(data, input);
  const useInput = input !== null && acceptsReference && data.useInput !== false;
  const request: StudioRequest = {
    kind: 'image',
    model: data.model,
    prompt: data.prompt,
    ratio: data.ratio,
    size: data.size,
    images: useInput && input.kind === 'data' ? [input.dataUrl] : [],
  };
  if (useInput && input.kind === 'task') request.referenceTaskId = input.taskId;
  if (data.outputFormat && data.outputFormat !== 'png') request.outputFormat = data.outputFormat;
  return request;
}

function videoRequest(data: CanvasNodeData, input: StudioInput | null): StudioRequest {
  const frames = data.mode === 'frames';
  const request: StudioRequest = {
    kind: 'video',
    model: data.model,
    prompt: data.prompt,
    resolution: data.resolution,
    duration: Number(data.seconds),
    aspect: data.aspect,
    images: input?.kind === 'data' && !frames ? [input.dataUrl] : [],
  };
  if (input?.kind === 'task') request[frames ? 'firstFrameTaskId' : 'referenceTaskId'] = input.taskId;
  if (input?.kind === 'data' && frames) request.firstFrame = input.dataUrl;
  if (data.promptSkill) request.promptSkill = true;
  return request;
}

export function formatUsd(amount: number): string {
  return `$${amount.toFixed(amount < 0.01 ? 4 : 2)}`;
}

/** A node's price: an image model's price, or a video's price per second times its seconds. */
export function nodePrice(data: CanvasNodeData, catalog: StudioCatalog | null): number {
  if (data.kind === 'video') {
    const model = findVideoModel(catalog, data.model);
    const perSecond = model && Object.hasOwn(model.perSecondUsd, data.resolution) ? model.perSecondUsd[data.resolution] : 0;
    return perSecond * data.seconds;
  }
  return findImageModel(catalog, data.model)?.priceUsd ?? 0;
}
