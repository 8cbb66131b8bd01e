// The project list of each account scope in local storage, project loads
// that fall back to the earlier per-project format, and the migration and
// recovery of the two earlier formats into the database.

import { STORAGE_PREFIX } from '../storage';
import {
  deleteRecord,
  listProjectRecords,
  loadProjectRecord,
  saveProjectRecord,
  type Project,
  type ProjectIndexEntry,
} from './projectDb';
import { randomSuffix } from './nodes';
import { isObject } from './records';

export const MAX_CANVAS_PROJECTS = 50;
export const MAX_NAME_LENGTH = 60;
export const AUTOSAVE_DELAY_MS = 250;

const INDEX_PREFIX = `${STORAGE_PREFIX}canvas.projects.v1.`;
const LEGACY_CANVAS_PREFIX = `${STORAGE_PREFIX}canvas.v1.`;
const LEGACY_PROJECT_PREFIX = `${STORAGE_PREFIX}canvas.project.v1.`;

export const projectIndexKey = (scope: string) => `${INDEX_PREFIX}${scope}`;
export const legacyCanvasKey = (scope: string) => `${LEGACY_CANVAS_PREFIX}${scope}`;
export const legacyProjectKey = (scope: string, id: string) => `${LEGACY_PROJECT_PREFIX}${scope}.${id}`;

/**
 * The per-project key of a project, or null for an id holding ".". Project
 * ids never hold one; such an id would reach into another scope's keys
 * ("a@b.com" with id "x.canvas-1" is "a@b.com.x"'s "canvas-1").
 */
function ownLegacyProjectKey(scope: string, id: string): string | null {
  return id.includes('.') ? null : legacyProjectKey(scope, id);
}

/** The storage scope of an account: its e-mail as known, else "anonymous". */
export function canvasScope(email: string | null | undefined): string {
  return email ? email : 'anonymous';
}

export function newProjectId(now = Date.now()): string {
  return `canvas-${now}-${randomSuffix()}`;
}

/** Names are kept to their first 60 UTF-16 code units. */
export function cutName(name: string): string {
  return name.slice(0, MAX_NAME_LENGTH);
}

/** Newest first; equal times keep their order. */
export function sortNewestFirst(list: ProjectIndexEntry[]): ProjectIndexEntry[] {
  return [...list].sort((a, b) => b.updatedAt - a.updatedAt);
}

function readItem(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

function removeItem(key: string): void {
  try {
    window.localStorage.removeItem(key);
  } catch {
    // Unavailable storage keeps the value; it is tried again next time.
  }
}

function parseJson(value: string | null): unknown {
  if (value === null) return undefined;
  try {
    return JSON.parse(value);
  } catch {
    return undefined;
  }
}

function timeOrNow(value: unknown, now: number): number {
  const number = Number(value);
  return Number.isFinite(number) && number !== 0 ? number : now;
}

export function readProjectIndex(scope: string, now = Date.now()): ProjectIndexEntry[] {
  const parsed = parseJson(readItem(projectIndexKey(scope)));
  if (!Array.isArray(parsed)) return [];
  const entries = parsed
    .filter((entry) => isObject(entry) && typeof entry.id === 'string' && typeof entry.name === 'string')
    .map((entry) => {
      const nodeCount = Number(entry.nodeCount);
      return {
        id: entry.id as string,
        name: cutName(entry.name as string),
        createdAt: timeOrNow(entry.createdAt, now),
        updatedAt: timeOrNow(entry.updatedAt, now),
        nodeCount: Number.isFinite(nodeCount) ? Math.max(0, nodeCount) : 0,
      };
    });
  return sortNewestFirst(entries);
}

/** Stores the list; fails when local storage refuses the write. */
export function writeProjectIndex(scope: string, list: ProjectIndexEntry[]): void {
  window.localStorage.setItem(projectIndexKey(scope), JSON.stringify(list));
}

/** An earlier per-project canvas, or null when it is missing or malformed. */
function readLegacyProject(scope: string, id: string): { nodes: unknown[]; edges: unknown[] } | null {
  const key = ownLegacyProjectKey(scope, id);
  const value = key === null ? undefined : parseJson(readItem(key));
  if (!isObject(value) || !Array.isArray(value.nodes) || !Array.isArray(value.edges)) return null;
  return { nodes: value.nodes, edges: value.edges };
}

/** The project's record, else its earlier per-project entry, migrated into the database on the way. */
export async function loadProject(scope: string, id: string, now = Date.now()): Promise<Project | null> {
  const record = await loadProjectRecord(scope, id);
  if (record) return record;
  const legacy = readLegacyProject(scope, id);
  if (!legacy) return null;
  const entry = { id, name: '', createdAt: now, updatedAt: now, nodeCount: legacy.nodes.length };
  await saveProjectRecord(scope, entry, legacy);
  removeItem(legacyProjectKey(scope, id));
  return { ...entry, ...legacy };
}

export async function deleteProjectRecord(scope: string, id: string): Promise<void> {
  await deleteRecord(scope, id);
  const key = ownLegacyProjectKey(scope, id);
  if (key !== null) removeItem(key);
}

export function hasPendingLegacyCanvas(scope: string): boolean {
  const raw = readItem(legacyCanvasKey(scope));
  if (raw === null) return false;
  const value = parseJson(raw);
  if (!isObject(value) || !Array.isArray(value.nodes)) return true;
  return value.nodes.length > 0;
}

/**
 * Ids of the scope's earlier per-project entries. Only keys whose scope part
 * is exactly this scope count: project ids hold no ".", so the scope is what
 * lies between the prefix and the last "." ("a@b.com" never takes "a@b.com.x"'s).
 */
export function legacyProjectIds(scope: string): string[] {
  const ids: string[] = [];
  try {
    const storage = window.localStorage;
    for (let i = 0; i < storage.length; i++) {
      const key = storage.key(i);
      if (!key?.startsWith(LEGACY_PROJECT_PREFIX)) continue;
      const rest = key.slice(LEGACY_PROJECT_PREFIX.length);
      const dot = rest.lastIndexOf('.');
      if (dot < 0 || rest.slice(0, dot) !== scope || dot === rest.length - 1) continue;
      ids.push(rest.slice(dot + 1));
    }
  } catch {
    // An error while listing ends the list.
  }
  return ids;
}

/** Moves the earlier single canvas into a new project; null when there is none or it fails. */
export async function migrateLegacyCanvas(scope: string, name: string, now = Date.now()): Promise<ProjectIndexEntry | null> {
  const value = parseJson(readItem(legacyCanvasKey(scope)));
  if (!isObject(value) || !Array.isArray(value.nodes) || value.nodes.length === 0) return null;
  const edges = Array.isArray(value.edges) ? value.edges : [];
  const entry: ProjectIndexEntry = {
    id: newProjectId(now),
    name: cutName(name),
    createdAt: now,
    updatedAt: now,
    nodeCount: value.nodes.length,
  };
  try {
    await saveProjectRecord(scope, entry, { nodes: value.nodes, edges });
    const list = sortNewestFirst([entry, ...readProjectIndex(scope, now).filter((e) => e.id !== entry.id)]);
    writeProjectIndex(scope, list);
    removeItem(legacyCanvasKey(scope));
    return entry;
  } catch {
    await deleteRecord(scope, entry.id).catch(() => undefined);
    return null;
  }
}

/** Rebuilds a lost list from the database, else from the earlier per-project entries. */
export async function recoverProjectIndex(scope: string, fallbackName: string): Promise<ProjectIndexEntry[]> {
  const entryOf = (project: Project): ProjectIndexEntry => ({
    id: project.id,
    name: cutName(project.name || fallbackName),
    createdAt: project.createdAt,
    updatedAt: project.updatedAt,
    nodeCount: project.nodes.length,
  });
  const records = await listProjectRecords(scope);
  if (records.length > 0) {
    return sortNewestFirst(records.map((record) => ({ ...entryOf(record), nodeCount: record.nodeCount })));
  }
  const recovered: ProjectIndexEntry[] = [];
  for (const id of legacyProjectIds(scope)) {
    const project = await loadProject(scope, id);
    if (project) recovered.push(entryOf(project));
  }
  return sortNewestFirst(recovered);
}
