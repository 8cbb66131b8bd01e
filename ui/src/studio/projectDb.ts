// Canvas project records in the browser's object database: one store of
// whole projects (nodes, edges and the index fields), keyed per account
// scope so that one account never reads or changes another's canvases.

import { finiteNumber, isObject, text } from './records';

export const DATABASE_NAME = 'zavo-desktop-canvas';
export const DATABASE_VERSION = 1;
export const STORE_NAME = 'projects';

export interface ProjectIndexEntry {
  id: string;
  name: string;
  createdAt: number;
  updatedAt: number;
  nodeCount: number;
}

/** Stored nodes and edges; read back as untyped lists and normalised by the editor. */
export interface ProjectContent {
  nodes: unknown[];
  edges: unknown[];
}

export type Project = ProjectIndexEntry & ProjectContent;

interface ProjectRecord extends Project {
  key: string;
  scope: string;
}

export function projectRecordKey(scope: string, id: string): string {
  return `${scope}\u0000${id}`;
}

let opening: Promise<IDBDatabase> | null = null;

function failure(error: DOMException | null | undefined, fallback: string): Error {
  return new Error(error?.message || fallback);
}

/** Opens the database once per page load; a failed open fails every later call. */
export function openCanvasDatabase(): Promise<IDBDatabase> {
  opening ??= new Promise<IDBDatabase>((resolve, reject) => {
    let request: IDBOpenDBRequest;
    try {
      request = indexedDB.open(DATABASE_NAME, DATABASE_VERSION);
    } catch (error) {
      reject(error instanceof Error ? error : new Error('IndexedDB open failed'));
      return;
    }
    request.onupgradeneeded = () => {
      const db = request.result;
      if (!db.objectStoreNames.contains(STORE_NAME)) db.createObjectStore(STORE_NAME, { keyPath: 'key' });
    };
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(failure(request.error, 'IndexedDB open failed'));
  });
  return opening;
}

/** Closes and forgets the database, so that the next call opens it again (tests only). */
export async function forgetCanvasDatabase(): Promise<void> {
  const pending = opening;
  opening = null;
  if (pending) (await pending.catch(() => null))?.close();
}

async function run<T>(mode: IDBTransactionMode, body: (store: IDBObjectStore) => IDBRequest<T>): Promise<T> {
  const db = await openCanvasDatabase();
  return new Promise<T>((resolve, reject) => {
    let result: T;
    try {
      const transaction = db.transaction(STORE_NAME, mode);
      const request = body(transaction.objectStore(STORE_NAME));
      request.onsuccess = () => {
        result = request.result;
      };
      request.onerror = () => reject(failure(request.error, 'IndexedDB request failed'));
      transaction.oncomplete = () => resolve(result);
      transaction.onerror = () => reject(failure(transaction.error, 'IndexedDB request failed'));
      transaction.onabort = () => reject(failure(transaction.error, 'IndexedDB request failed'));
    } catch (error) {
      reject(error instanceof Error ? error : new Error('IndexedDB request failed'));
    }
  });
}

/** A record counts only for its own scope and with node and edge lists. */
function counting(value: unknown, scope: string): ProjectRecord | null {
  if (!isObject(value) || value.scope !== scope) return null;
  if (!Array.isArray(value.nodes) || !Array.isArray(value.edges)) return null;
  return value as unknown as ProjectRecord;
}

function projectOf(record: ProjectRecord): Project {
  return {
    id: text(record.id),
    name: text(record.name),
    createdAt: finiteNumber(record.createdAt),
    updatedAt: finiteNumber(record.updatedAt),
    nodeCount: finiteNumber(record.nodeCount),
    nodes: record.nodes,
    edges: record.edges,
  };
}

export async function loadProjectRecord(scope: string, id: string): Promise<Project | null> {
  const record = counting(await run('readonly', (store) => store.get(projectRecordKey(scope, id))), scope);
  return record ? projectOf(record) : null;
}

export async function saveProjectRecord(scope: string, entry: ProjectIndexEntry, content: ProjectContent): Promise<void> {
  const record: ProjectRecord = {
    id: entry.id,
    name: entry.name,
    createdAt: entry.createdAt,
    updatedAt: entry.updatedAt,
    nodeCount: entry.nodeCount,
    nodes: content.nodes,
    edges: content.edges,
    key: projectRecordKey(scope, entry.id),
    scope,
  };
  await run('readwrite', (store) => store.put(record));
}

export async function deleteRecord(scope: string, id: string): Promise<void> {
  await run('readwrite', (store) => store.delete(projectRecordKey(scope, id)));
}

export async function listProjectRecords(scope: string): Promise<Project[]> {
  const all = await run<unknown[]>('readonly', (store) => store.getAll());
  return all.map((value) => counting(value, scope)).filter((r): r is ProjectRecord => r !== null).map(projectOf);
}
