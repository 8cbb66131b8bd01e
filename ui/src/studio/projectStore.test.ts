import { IDBFactory } from 'fake-indexeddb';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';

import { forgetCanvasDatabase, listProjectRecords, loadProjectRecord, saveProjectRecord, type ProjectIndexEntry } from './projectDb';
import {
  deleteProjectRecord,
  hasPendingLegacyCanvas,
  legacyCanvasKey,
  legacyProjectIds,
  legacyProjectKey,
  loadProject,
  migrateLegacyCanvas,
  projectIndexKey,
  readProjectIndex,
  recoverProjectIndex,
} from './projectStore';

const NOW = 1_770_000_000_000;
const NODES = [{ id: 'image-1', type: 'image', position: { x: 1, y: 2 }, data: { kind: 'image' } }];
const entry = (id: string, updatedAt: number, name = id): ProjectIndexEntry => ({ id, name, createdAt: 1, updatedAt, nodeCount: 0 });

beforeEach(async () => {
  await forgetCanvasDatabase();
  globalThis.indexedDB = new IDBFactory();
  localStorage.clear();
});

afterEach(() => forgetCanvasDatabase());

describe('project index', () => {
  it('reads an entry list newest first, normalising each entry and dropping malformed ones', () => {
    localStorage.setItem(
      projectIndexKey('a@b.com'),
      JSON.stringify([
        { id: 'old', name: 'x'.repeat(61), createdAt: 5, updatedAt: 10, nodeCount: 2 },
        { id: 'new', name: 'New', createdAt: 'nope', updatedAt: 20, nodeCount: -4 },
        { id: 'tie', name: 'Tie', createdAt: 5, updatedAt: 10, nodeCount: 'many' },
        { id: 7, name: 'bad id' },
        { id: 'no-name' },
        'text',
        { id: 'zero', name: 'Zero', createdAt: 0, updatedAt: 0 },
      ]),
    );
    expect(readProjectIndex('a@b.com', NOW)).toEqual([
      { id: 'zero', name: 'Zero', createdAt: NOW, updatedAt: NOW, nodeCount: 0 },
      { id: 'new', name: 'New', createdAt: NOW, updatedAt: 20, nodeCount: 0 },
      { id: 'old', name: 'x'.repeat(60), createdAt: 5, updatedAt: 10, nodeCount: 2 },
      { id: 'tie', name: 'Tie', createdAt: 5, updatedAt: 10, nodeCount: 0 },
    ]);
  });

  it.each([['not json {'], ['{"id":"x"}'], ['null']])('reads %s as an empty list', (value) => {
    localStorage.setItem(projectIndexKey('s'), value);
    expect(readProjectIndex('s')).toEqual([]);
  });
});

describe('records and scopes', () => {
  it('keeps each scope to its own records', async () => {
    await saveProjectRecord('a@b.com', entry('p1', 5), { nodes: NODES, edges: [] });
    await saveProjectRecord('a@b.com.x', entry('p1', 6, 'other'), { nodes: [], edges: [] });
    expect((await loadProjectRecord('a@b.com', 'p1'))?.nodes).toEqual(NODES);
    expect((await loadProjectRecord('a@b.com.x', 'p1'))?.name).toBe('other');
    expect(await loadProjectRecord('anonymous', 'p1')).toBeNull();
    expect((await listProjectRecords('a@b.com')).map((p) => p.name)).toEqual(['p1']);
  });

  it('treats a record without node and edge lists as absent', async () => {
    await saveProjectRecord('s', entry('p1', 5), { nodes: 'broken' as never, edges: [] });
    expect(await loadProjectRecord('s', 'p1')).toBeNull();
    expect(await listProjectRecords('s')).toEqual([]);
  });

  it('deletes the record and the project’s earlier per-project entry', async () => {
    await saveProjectRecord('s', entry('p1', 5), { nodes: [], edges: [] });
    localStorage.setItem(legacyProjectKey('s', 'p1'), JSON.stringify({ nodes: [], edges: [] }));
    await deleteProjectRecord('s', 'p1');
    expect(await loadProjectRecord('s', 'p1')).toBeNull();
    expect(localStorage.getItem(legacyProjectKey('s', 'p1'))).toBeNull();
  });
});

describe('earlier formats', () => {
  it('migrates a per-project entry when the project is first loaded', async () => {
    localStorage.setItem(legacyProjectKey('s', 'p9'), JSON.stringify({ nodes: NODES, edges: [] }));
    const project = await loadProject('s', 'p9', NOW);
    expect(project).toMatchObject({ id: 'p9', name: '', createdAt: NOW, updatedAt: NOW, nodeCount: 1, nodes: NODES });
    expect(localStorage.getItem(legacyProjectKey('s', 'p9'))).toBeNull();
    expect((await loadProjectRecord('s', 'p9'))?.nodes).toEqual(NODES);
  });

  it.each([
    ['missing', null],
    ['unparsable', 'nope'],
    ['without edges', JSON.stringify({ nodes: [] })],
  ])('loads nothing from a per-project entry that is %s', async (_name, value) => {
    if (value !== null) localStorage.setItem(legacyProjectKey('s', 'p9'), value);
    expect(await loadProject('s', 'p9')).toBeNull();
  });

  it.each([
    ['missing', null, false],
    ['unparsable', '{', true],
    ['nodes not a list', '{"nodes":3}', true],
    ['no nodes', '{"nodes":[],"edges":[]}', false],
    ['one node', JSON.stringify({ nodes: NODES, edges: [] }), true],
  ])('a single canvas that is %s is pending: %s', (_name, value, pending) => {
    if (value !== null) localStorage.setItem(legacyCanvasKey('s'), value);
    expect(hasPendingLegacyCanvas('s')).toBe(pending);
  });

  it('migrates the single canvas into a new project at the top of the list', async () => {
    localStorage.setItem(projectIndexKey('s'), JSON.stringify([entry('p1', NOW - 5)]));
    localStorage.setItem(legacyCanvasKey('s'), JSON.stringify({ nodes: NODES, edges: 'bad' }));
    const migrated = await migrateLegacyCanvas('s', 'Previous canvas', NOW);
    expect(migrated).toMatchObject({ name: 'Previous canvas', createdAt: NOW, updatedAt: NOW, nodeCount: 1 });
    expect(migrated!.id).toMatch(/^canvas-1770000000000-[0-9a-z]{5}$/);
    expect(readProjectIndex('s').map((e) => e.id)).toEqual([migrated!.id, 'p1']);
    expect(await loadProjectRecord('s', migrated!.id)).toMatchObject({ nodes: NODES, edges: [] });
    expect(localStorage.getItem(legacyCanvasKey('s'))).toBeNull();
  });

  it('keeps the single canvas and leaves no record when the index cannot be written', async () => {
    localStorage.setItem(legacyCanvasKey('s'), JSON.stringify({ nodes: NODES, edges: [] }));
    const setItem = Storage.prototype.setItem;
    Storage.prototype.setItem = () => {
      throw new DOMException('full', 'QuotaExceededError');
    };
    try {
      expect(await migrateLegacyCanvas('s', 'Previous canvas', NOW)).toBeNull();
    } finally {
      Storage.prototype.setItem = setItem;
    }
    expect(localStorage.getItem(legacyCanvasKey('s'))).not.toBeNull();
    expect(await listProjectRecords('s')).toEqual([]);
  });

  it('lists per-project entries of exactly this scope', () => {
    const value = JSON.stringify({ nodes: [], edges: [] });
    localStorage.setItem(legacyProjectKey('a@b.com', 'canvas-1'), value);
    localStorage.setItem(legacyProjectKey('a@b.com.x', 'canvas-2'), value);
    localStorage.setItem(legacyProjectKey('a@b', 'canvas-3'), value);
    localStorage.setItem('zavo.desktop.canvas.project.v1.a@b.com.', value);
    expect(legacyProjectIds('a@b.com')).toEqual(['canvas-1']);
    expect(legacyProjectIds('a@b.com.x')).toEqual(['canvas-2']);
    expect(legacyProjectIds('a@b')).toEqual(['canvas-3']);
  });

  it('never migrates another scope’s per-project entries during recovery', async () => {
    const value = JSON.stringify({ nodes: NODES, edges: [] });
    localStorage.setItem(legacyProjectKey('a@b.com.x', 'canvas-2'), value);
    expect(await recoverProjectIndex('a@b.com', 'Untitled canvas')).toEqual([]);
    expect(localStorage.getItem(legacyProjectKey('a@b.com.x', 'canvas-2'))).toBe(value);
    await deleteProjectRecord('a@b.com', 'x.canvas-2');
    expect(localStorage.getItem(legacyProjectKey('a@b.com.x', 'canvas-2'))).toBe(value);
  });
});

describe('recovery', () => {
  it('rebuilds the list from the scope’s records, naming unnamed ones', async () => {
    await saveProjectRecord('s', { ...entry('p1', 10, ''), nodeCount: 3 }, { nodes: [], edges: [] });
    await saveProjectRecord('s', entry('p2', 20, 'Kept'), { nodes: [], edges: [] });
    await saveProjectRecord('other', entry('p3', 30), { nodes: [], edges: [] });
    expect(await recoverProjectIndex('s', 'Untitled canvas')).toEqual([
      { id: 'p2', name: 'Kept', createdAt: 1, updatedAt: 20, nodeCount: 0 },
      { id: 'p1', name: 'Untitled canvas', createdAt: 1, updatedAt: 10, nodeCount: 3 },
    ]);
  });

  it('falls back to the per-project entries, migrating each', async () => {
    localStorage.setItem(legacyProjectKey('s', 'canvas-1'), JSON.stringify({ nodes: NODES, edges: [] }));
    const list = await recoverProjectIndex('s', 'Untitled canvas');
    expect(list).toMatchObject([{ id: 'canvas-1', name: 'Untitled canvas', nodeCount: 1 }]);
    expect(localStorage.getItem(legacyProjectKey('s', 'canvas-1'))).toBeNull();
  });
});
