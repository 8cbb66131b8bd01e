import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { IDBFactory } from 'fake-indexeddb';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { translate, type TextKey } from '../i18n/locale';
import { CanvasPage } from './CanvasPage';
import { forgetCanvasDatabase, listProjectRecords, loadProjectRecord, saveProjectRecord, type ProjectIndexEntry } from './projectDb';
import { AUTOSAVE_DELAY_MS, legacyCanvasKey, projectIndexKey, readProjectIndex } from './projectStore';
import { installSaveBeforeQuit } from '../saveBeforeQuit';

const t = (key: TextKey, values?: Record<string, string | number>) => translate('en', key, values);
const entry = (id: string, updatedAt: number, name = id): ProjectIndexEntry => ({ id, name, createdAt: 1, updatedAt, nodeCount: 0 });
const NODE = { id: 'image-1', type: 'image', position: { x: 1, y: 2 }, data: { kind: 'image', prompt: 'kept' } };

/** Without a catalog the editor shows only its way back, which is enough for storage behaviour. */
function installBridge() {
  window.__kelvaraBridge = (cmd) => Promise.reject(`unscripted ${cmd}`);
}

function renderPage(accountEmail: string | null) {
  const props = { t, locale: 'en' as const, accountEmail, onBalanceChanged: () => undefined };
  const view = render(<CanvasPage {...props} />);
  return { ...view, switchTo: (email: string | null) => view.rerender(<CanvasPage {...props} accountEmail={email} />) };
}

const seedIndex = (scope: string, list: unknown) => localStorage.setItem(projectIndexKey(scope), JSON.stringify(list));

beforeEach(async () => {
  await forgetCanvasDatabase();
  globalThis.indexedDB = new IDBFactory();
  localStorage.clear();
  installBridge();
});

afterEach(async () => {
  cleanup();
  delete window.__kelvaraBridge;
  vi.useRealTimers();
  await forgetCanvasDatabase();
});

// Plain selectors: role queries over 60 rows are slow in the DOM emulation.
const names = () => [...document.querySelectorAll<HTMLInputElement>('input.canvas-project-name')].map((input) => input.value);

describe('CanvasPage project list', () => {
  it('lists only the account’s own projects, and works in "anonymous" without an e-mail', async () => {
    seedIndex('a@b.com', [entry('mine', 5, 'Mine')]);
    seedIndex('a@b.com.x', [entry('theirs', 6, 'Theirs')]);
    seedIndex('anonymous', [entry('nobody', 7, 'Nobody’s')]);
    const page = renderPage('a@b.com');
    await screen.findByText('1 / 50 saved');
    expect(names()).toEqual(['Mine']);
    page.switchTo(null);
    await waitFor(() => expect(names()).toEqual(['Nobody’s']));
  });

  it('shows a 60-entry index whole, cuts long names, and refuses a new canvas at the limit', async () => {
    const list = Array.from({ length: 60 }, (_, i) => entry(`p${i}`, 1000 - i, i === 0 ? 'n'.repeat(61) : `P${i}`));
    seedIndex('s@x', list);
    renderPage('s@x');
    await screen.findByText('60 / 50 saved');
    expect(names()).toHaveLength(60);
    expect(names()[0]).toBe('n'.repeat(60));
    fireEvent.click(screen.getByText('New canvas').closest('button')!);
    await screen.findByText(t('canvasLimit'));
    expect(await listProjectRecords('s@x')).toEqual([]);
    expect(readProjectIndex('s@x')).toHaveLength(60);
  }, 15_000);

  it('recovers an empty index from the database, naming unnamed projects', async () => {
    seedIndex('s@x', []);
    await saveProjectRecord('s@x', entry('p1', 10, ''), { nodes: [NODE], edges: [] });
    renderPage('s@x');
    await screen.findByText(t('canvasRecovered'));
    expect(names()).toEqual(['Untitled canvas']);
    expect(readProjectIndex('s@x').map((e) => e.name)).toEqual(['Untitled canvas']);
  });

  it('offers to restore an earlier canvas when the index already lists projects, without migrating it', async () => {
    seedIndex('s@x', [entry('p1', 10)]);
    localStorage.setItem(legacyCanvasKey('s@x'), JSON.stringify({ nodes: [NODE], edges: [] }));
    renderPage('s@x');
    await screen.findByText(t('canvasMigrationFailed'));
    expect(localStorage.getItem(legacyCanvasKey('s@x'))).not.toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Restore previous canvas' }));
    await screen.findByText(t('canvasRecovered'));
    expect(names()).toEqual(['Previous canvas', 'p1']);
    expect(screen.queryByRole('button', { name: 'Restore previous canvas' })).toBeNull();
  });

  it('migrates an earlier single canvas when there is nothing else', async () => {
    localStorage.setItem(legacyCanvasKey('s@x'), JSON.stringify({ nodes: [NODE], edges: [] }));
    renderPage('s@x');
    await waitFor(() => expect(names()).toEqual(['Previous canvas']));
    expect(screen.queryByText(t('canvasMigrationFailed'))).toBeNull();
  });

  it('names a project "Untitled canvas" when its name is left blank, and says when one cannot be loaded', async () => {
    seedIndex('s@x', [entry('gone', 10, 'Gone')]);
    renderPage('s@x');
    const field = await screen.findByLabelText('Canvas name: Gone');
    fireEvent.change(field, { target: { value: '   ' } });
    fireEvent.blur(field);
    expect(readProjectIndex('s@x')[0].name).toBe('Untitled canvas');
    fireEvent.click(screen.getByRole('button', { name: 'Open' }));
    await screen.findByText(t('canvasLoadFailed'));
  });

  it('deletes a project after confirmation, record included', async () => {
    seedIndex('s@x', [entry('p1', 10, 'First')]);
    await saveProjectRecord('s@x', entry('p1', 10, 'First'), { nodes: [], edges: [] });
    renderPage('s@x');
    fireEvent.click(await screen.findByRole('button', { name: 'Delete: First' }));
    expect(screen.getByText('Delete “First”? This cannot be undone.')).toBeTruthy();
    fireEvent.click(screen.getAllByRole('button', { name: 'Delete' }).at(-1)!);
    await screen.findByText(t('canvasEmpty'));
    await waitFor(async () => expect(await loadProjectRecord('s@x', 'p1')).toBeNull());
  });
});

describe('CanvasPage open project', () => {
  it('saves the open project under the scope it was opened in when the account changes', async () => {
    seedIndex('a@b.com', [entry('p1', 10, 'First')]);
    seedIndex('c@d.com', [entry('p1', 20, 'Other')]);
    await saveProjectRecord('a@b.com', entry('p1', 10, 'First'), { nodes: [NODE], edges: [] });
    await saveProjectRecord('c@d.com', entry('p1', 20, 'Other'), { nodes: [], edges: [] });
    const page = renderPage('a@b.com');
    fireEvent.click(await screen.findByRole('button', { name: 'Open' }));
    await screen.findByRole('button', { name: 'Back to canvases' });

    page.switchTo('c@d.com');
    await screen.findByDisplayValue('Other');
    await waitFor(async () => expect((await loadProjectRecord('a@b.com', 'p1'))!.updatedAt).toBeGreaterThan(10));
    const mine = await loadProjectRecord('a@b.com', 'p1');
    expect(mine!.nodes).toMatchObject([{ id: 'image-1', data: { prompt: 'kept' } }]);
    const theirs = await loadProjectRecord('c@d.com', 'p1');
    expect(theirs).toMatchObject({ name: 'Other', updatedAt: 20, nodes: [] });
    expect(readProjectIndex('c@d.com')).toMatchObject([{ id: 'p1', updatedAt: 20 }]);
  });

  it('moves an opened project to the top of the list even when left untouched', async () => {
    seedIndex('s@x', [entry('new', 20, 'Newer'), entry('old', 10, 'Older')]);
    await saveProjectRecord('s@x', entry('old', 10, 'Older'), { nodes: [], edges: [] });
    renderPage('s@x');
    const [, openOlder] = await screen.findAllByRole('button', { name: 'Open' });
    fireEvent.click(openOlder);
    await screen.findByRole('button', { name: 'Back to canvases' });
    await act(() => new Promise((done) => setTimeout(done, 300)));
    await waitFor(() => expect(readProjectIndex('s@x').map((e) => e.id)).toEqual(['old', 'new']));
    fireEvent.click(screen.getByRole('button', { name: 'Back to canvases' }));
    await waitFor(() => expect(names()).toEqual(['Older', 'Newer']));
  });
});

describe('CanvasPage when the application quits', () => {
  it('writes the open project at once instead of waiting for the autosave, and the autosave does not follow', async () => {
    // The autosave's timers are held rather than run: a quit that waited for
    // one would never end, and one still held afterwards was not cancelled.
    const held = new Map<number, () => void>();
    const realSetTimeout = window.setTimeout.bind(window);
    const realClearTimeout = window.clearTimeout.bind(window);
    let nextHeld = 1_000_000;
    vi.spyOn(window, 'setTimeout').mockImplementation(((fn: () => void, delay?: number, ...rest: unknown[]) => {
      if (delay !== AUTOSAVE_DELAY_MS) return realSetTimeout(fn, delay, ...rest);
      held.set(++nextHeld, fn);
      return nextHeld;
    }) as typeof window.setTimeout);
    vi.spyOn(window, 'clearTimeout').mockImplementation(((id?: number) => {
      if (id !== undefined && held.delete(id)) return;
      realClearTimeout(id);
    }) as typeof window.clearTimeout);
    seedIndex('s@x', [entry('p1', 10, 'First')]);
    await saveProjectRecord('s@x', entry('p1', 10, 'First'), { nodes: [NODE], edges: [] });
    installSaveBeforeQuit(window);
    renderPage('s@x');
    fireEvent.click(await screen.findByRole('button', { name: 'Open' }));
    await screen.findByRole('button', { name: 'Back to canvases' });
    // Opening counts as a change: its autosave is now pending.
    await waitFor(() => expect(held.size).toBeGreaterThan(0));
    await window.kelvaraSaveBeforeQuit!();
    const saved = await loadProjectRecord('s@x', 'p1');
    expect(saved!.updatedAt).toBeGreaterThan(10);
    expect(saved!.nodes).toMatchObject([{ id: 'image-1', data: { prompt: 'kept' } }]);
    expect(readProjectIndex('s@x')).toMatchObject([{ id: 'p1', updatedAt: saved!.updatedAt }]);
    // The pending autosave was cancelled, not merely overtaken.
    expect(held.size).toBe(0);
    vi.restoreAllMocks();
    delete window.kelvaraSaveBeforeQuit;
  });
});
