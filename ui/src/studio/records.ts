// The studio's records as the page reads them from the core's four studio
// commands, and the normalisers that turn those untyped answers into them.
//
// The core passes the service's JSON through unread, so every answer is
// outside data: non-finite numbers become 0, missing or malformed lists
// become empty lists, and unknown fields are ignored.

export interface StudioImageModel {
  id: string;
  label: string;
  ratios: string[];
  sizes: string[];
  outputFormats: string[];
  acceptsReference: boolean;
  priceUsd: number;
}

export interface StudioVideoModel {
  id: string;
  label: string;
  /** Resolution to price per second; its keys, in ascending text order, are the resolutions offered. */
  perSecondUsd: Record<string, number>;
  maxSecondsByResolution: Record<string, number>;
  minSeconds: number;
  aspects: string[];
  frames: string;
  promptSkill: boolean;
}

export interface StudioCatalog {
  images: StudioImageModel[];
  videos: StudioVideoModel[];
  balanceUsd: number;
}

export interface StudioTask {
  id: string;
  kind: string;
  status: string;
  urls: string[];
  error: string | null;
  createdAt: string;
  expired: boolean;
}

/** What a generation node takes from the node connected to it. */
export type StudioInput = { kind: 'data'; dataUrl: string } | { kind: 'task'; taskId: string };

/** The body of a submission; built by buildStudioRequest. */
export type StudioRequest = Record<string, unknown>;

type Json = Record<string, unknown>;

export function isObject(value: unknown): value is Json {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

export function finiteNumber(value: unknown): number {
  return typeof value === 'number' && Number.isFinite(value) ? value : 0;
}

export function text(value: unknown, fallback = ''): string {
  return typeof value === 'string' ? value : fallback;
}

export function textList(value: unknown): string[] {
  return Array.isArray(value) ? value.filter((item): item is string => typeof item === 'string') : [];
}

/** An object of numbers, keys in ascending order of their text (as the core writes them). */
function numberMap(value: unknown): Record<string, number> {
  const map: Record<string, number> = {};
  if (!isObject(value)) return map;
  for (const key of Object.keys(value).sort(compareText)) map[key] = finiteNumber(value[key]);
  return map;
}

/** Orders by UTF-16 code units, the order the core gives object keys. */
export function compareText(a: string, b: string): number {
  return a < b ? -1 : a > b ? 1 : 0;
}

/** The resolutions a video model offers, in ascending text order. */
export function resolutionsOf(model: StudioVideoModel): string[] {
  return Object.keys(model.perSecondUsd).sort(compareText);
}

function imageModel(value: Json): StudioImageModel {
  const id = text(value.id);
  return {
    id,
    label: text(value.label, id),
    ratios: textList(value.ratios),
    sizes: textList(value.sizes),
    outputFormats: textList(value.outputFormats),
    acceptsReference: value.acceptsReference === true,
    priceUsd: finiteNumber(value.priceUsd),
  };
}

function videoModel(value: Json): StudioVideoModel {
  const id = text(value.id);
  return {
    id,
    label: text(value.label, id),
    perSecondUsd: numberMap(value.perSecondUsd),
    maxSecondsByResolution: numberMap(value.maxSecondsByResolution),
    minSeconds: finiteNumber(value.minSeconds),
    aspects: textList(value.aspects),
    frames: text(value.frames),
    promptSkill: value.promptSkill === true,
  };
}

function objects(value: unknown): Json[] {
  return Array.isArray(value) ? value.filter(isObject) : [];
}

export function normaliseCatalog(value: unknown): StudioCatalog {
  const raw = isObject(value) ? value : {};
  return {
    images: objects(raw.images).map(imageModel),
    videos: objects(raw.videos).map(videoModel),
    balanceUsd: finiteNumber(raw.balanceUsd),
  };
}

/** A task record, or null when the value is not an object. */
export function normaliseTask(value: unknown): StudioTask | null {
  if (!isObject(value)) return null;
  return {
    id: text(value.id),
    kind: text(value.kind),
    status: text(value.status),
    urls: textList(value.urls),
    error: typeof value.error === 'string' ? value.error : null,
    createdAt: text(value.createdAt),
    expired: value.expired === true,
  };
}

/** The task of a `studio_submit` or `studio_task` answer. */
export function taskOfReply(value: unknown): StudioTask {
  return (
    normaliseTask(isObject(value) ? value.task : null) ?? {
      id: '',
      kind: '',
      status: '',
      urls: [],
      error: null,
      createdAt: '',
      expired: false,
    }
  );
}

/** The tasks of a `studio_tasks` answer. */
export function tasksOfList(value: unknown): StudioTask[] {
  const list = isObject(value) ? value.tasks : null;
  return Array.isArray(list) ? list.map(normaliseTask).filter((task): task is StudioTask => task !== null) : [];
}

export function findImageModel(catalog: StudioCatalog | null, id: string): StudioImageModel | undefined {
  return catalog?.images.find((model) => model.id === id);
}

export function findVideoModel(catalog: StudioCatalog | null, id: string): StudioVideoModel | undefined {
  return catalog?.videos.find((model) => model.id === id);
}

