// The canvas page's project operations: the list of the account's projects,
// creating, renaming, deleting, opening and closing them, saving the open
// one 250 ms after each change, flushing it when the page goes away or the
// application quits, and restoring the earlier single canvas.

import { useCallback, useEffect, useRef, useState } from 'react';

import type { Translate } from '../i18n/locale';
import { nextOpenSession, type CanvasCore } from './canvasCore';
import { newImageNode, newVideoNode, normaliseContent, serializeCanvas, type CanvasEdge, type CanvasNode } from './nodes';
import { deleteRecord, saveProjectRecord, type ProjectContent, type ProjectIndexEntry } from './projectDb';
import {
  AUTOSAVE_DELAY_MS,
  cutName,
  deleteProjectRecord,
  hasPendingLegacyCanvas,
  loadProject,
  MAX_CANVAS_PROJECTS,
  migrateLegacyCanvas,
  newProjectId,
  readProjectIndex,
  recoverProjectIndex,
  sortNewestFirst,
  writeProjectIndex,
} from './projectStore';
import { saveBeforeQuit } from '../saveBeforeQuit';
import type { StudioCatalog } from './records';
import type { TaskRunner } from './useTasks';

export interface ProjectOptions {
  scope: string;
  catalog: StudioCatalog | null;
  t: Translate;
}

export interface Projects {
  /** The listed projects, newest first; null until the first list is known. */
  list: ProjectIndexEntry[] | null;
  notice: string;
  error: string;
  restoreOffer: boolean;
  createProject(): Promise<void>;
  renameProject(id: string, name: string): void;
  commitProjectName(id: string): void;
  /** True when the entry left the list (the confirmation may close). */
  deleteProject(entry: ProjectIndexEntry): Promise<boolean>;
  openProject(id: string): Promise<void>;
  closeProject(): Promise<void>;
  restoreLegacyCanvas(): Promise<void>;
}

export function useProjects(core: CanvasCore, tasks: TaskRunner, options: ProjectOptions): Projects {
  const { open, mounted, nodesRef, edgesRef, setNodes, setEdges, setOpenId, setBusyNode } = core;
  const [list, setListState] = useState<ProjectIndexEntry[] | null>(null);
  const [notice, setNotice] = useState('');
  const [error, setError] = useState('');
  const [restoreOffer, setRestoreOffer] = useState(false);
  const listRef = useRef<ProjectIndexEntry[] | null>(null);
  const scopeRef = useRef(options.scope);
  const listLoads = useRef(0);
  const creating = useRef(false);
  const latest = useRef(options);
  latest.current = options;
  const text = useCallback<Translate>((key, values) => latest.current.t(key, values), []);

  const setList = useCallback((next: ProjectIndexEntry[] | null) => {
    listRef.current = next;
    setListState(next);
  }, []);

  /** A scope's list: the one in memory when it is the shown scope, else the stored one. */
  const listOf = useCallback(
    (scope: string) => (scope === scopeRef.current && listRef.current) || readProjectIndex(scope),
    [],
  );

  const showInEditor = useCallback(
    (scope: string, id: string, nodes: CanvasNode[], edges: CanvasEdge[]) => {
      tasks.stopAllPolling();
      setBusyNode('');
      open.current = { id, scope, loaded: true, session: nextOpenSession() };
      setNodes(nodes);
      setEdges(edges);
      setOpenId(id);
    },
    [tasks, open, setNodes, setEdges, setOpenId, setBusyNode],
  );

  const emptyEditor = useCallback(() => {
    open.current = null;
    tasks.stopAllPolling();
    setNodes([]);
    setEdges([]);
    setOpenId(null);
    setBusyNode('');
  }, [open, tasks, setNodes, setEdges, setOpenId, setBusyNode]);

  const saveOpenProject = useCallback(
    async (id: string, scope: string, content: ProjectContent): Promise<boolean> => {
      const entry = listOf(scope).find((candidate) => candidate.id === id);
      if (!entry) return false;
      const updatedAt = Date.now();
      const nodeCount = content.nodes.length;
      try {
        await saveProjectRecord(scope, { ...entry, updatedAt, nodeCount }, content);
        const current = listOf(scope);
        if (!current.some((candidate) => candidate.id === id)) {
          // Deleted while the write ran: take the record out again.
          await deleteRecord(scope, id).catch(() => undefined);
          return false;
        }
        const next = sortNewestFirst(current.map((e) => (e.id === id ? { ...e, updatedAt, nodeCount } : e)));
        writeProjectIndex(scope, next);
        if (scope === scopeRef.current && listRef.current) setList(next);
        return true;
      } catch {
        if (mounted.current) setError(text('canvasSaveFailed'));
        return false;
      }
    },
    [listOf, mounted, setList, text],
  );

  /**
   * Writes the open project now, without touching the screen; every failure
   * is ignored. The page going away does not wait for it; quitting does (the
   * promise settles once the record and the index are written).
   */
  const flushOpenProject = useCallback((): Promise<void> => {
    const project = open.current;
    if (!project?.loaded) return Promise.resolve();
    const entry = listOf(project.scope).find((candidate) => candidate.id === project.id);
    if (!entry) return Promise.resolve();
    const content = serializeCanvas(nodesRef.current, edgesRef.current);
    const updatedAt = Date.now();
    const nodeCount = content.nodes.length;
    return saveProjectRecord(project.scope, { ...entry, updatedAt, nodeCount }, content)
      .then(() => {
        const current = listOf(project.scope);
        const next = current.map((e) => (e.id === project.id ? { ...e, updatedAt, nodeCount } : e));
        writeProjectIndex(project.scope, sortNewestFirst(next));
      })
      .catch(() => undefined);
  }, [open, listOf, nodesRef, edgesRef]);

  const loadProjectList = useCallback(
    async (scope: string) => {
      const load = ++listLoads.current;
      emptyEditor();
      setList(null);
      setRestoreOffer(false);
      const pending = hasPendingLegacyCanvas(scope);
      let next = readProjectIndex(scope);
      let message = '';
      let offer = false;
      if (next.length > 0) {
        if (pending) [offer, message] = [true, text('canvasMigrationFailed')];
      } else {
        let recovered: ProjectIndexEntry[] = [];
        try {
          recovered = await recoverProjectIndex(scope, text('untitledCanvas'));
          if (recovered.length > 0) writeProjectIndex(scope, recovered);
        } catch {
          recovered = [];
        }
        if (recovered.length > 0) {
          next = recovered;
          message = text('canvasRecovered');
          if (pending) [offer, message] = [true, `${message} ${text('canvasMigrationFailed')}`];
        } else {
          const migrated = await migrateLegacyCanvas(scope, text('legacyCanvas'));
          next = migrated ? [migrated] : [];
          if (pending && !migrated) [offer, message] = [true, text('canvasMigrationFailed')];
        }
      }
      if (load !== listLoads.current || !mounted.current) return;
      setList(next);
      setNotice(message);
      setRestoreOffer(offer);
    },
    [emptyEditor, setList, text, mounted],
  );

  // The list of the account's scope, loaded when the page is shown and again
  // when the scope changes; the open project is written out first.
  useEffect(() => {
    mounted.current = true;
    scopeRef.current = options.scope;
    setError('');
    setNotice('');
    void loadProjectList(options.scope);
    return () => void flushOpenProject();
  }, [options.scope, loadProjectList, flushOpenProject, mounted]);

  // The pending autosave, so that quitting can write its content at once.
  const autosave = useRef<number | undefined>(undefined);
  const cancelAutosave = useCallback(() => {
    window.clearTimeout(autosave.current);
    autosave.current = undefined;
  }, []);

  useEffect(() => {
    const onPageHide = () => void flushOpenProject();
    window.addEventListener('pagehide', onPageHide);
    // Quitting: the pending autosave is cancelled and its content written now.
    const forget = saveBeforeQuit(() => {
      cancelAutosave();
      return flushOpenProject();
    });
    return () => {
      window.removeEventListener('pagehide', onPageHide);
      forget();
      mounted.current = false;
    };
  }, [flushOpenProject, cancelAutosave, mounted]);

  // Autosave: each change of the open project's nodes or edges restarts a 250 ms timer.
  useEffect(() => {
    const project = open.current;
    if (!project?.loaded) return;
    autosave.current = window.setTimeout(() => {
      autosave.current = undefined;
      if (open.current?.session !== project.session) return;
      void saveOpenProject(project.id, project.scope, serializeCanvas(nodesRef.current, edgesRef.current));
    }, AUTOSAVE_DELAY_MS);
    return cancelAutosave;
  }, [core.nodes, core.edges, open, nodesRef, edgesRef, saveOpenProject, cancelAutosave]);

  const createProject = useCallback(async () => {
    const current = listRef.current;
    if (creating.current || current === null) return;
    if (current.length >= MAX_CANVAS_PROJECTS) {
      setNotice(text('canvasLimit'));
      return;
    }
    creating.current = true;
    const scope = scopeRef.current;
    try {
      const now = Date.now();
      const { catalog } = latest.current;
      const nodes = catalog ? [newImageNode(catalog, { x: 80, y: 120 }), newVideoNode(catalog, { x: 520, y: 120 })] : [];
      const entry: ProjectIndexEntry = {
        id: newProjectId(now),
        name: cutName(text('untitledCanvas')),
        createdAt: now,
        updatedAt: now,
        nodeCount: nodes.length,
      };
      try {
        await saveProjectRecord(scope, entry, serializeCanvas(nodes, []));
      } catch {
        setNotice(text('canvasSaveFailed'));
        return;
      }
      const next = sortNewestFirst([entry, ...listOf(scope)]);
      try {
        writeProjectIndex(scope, next);
      } catch {
        await deleteRecord(scope, entry.id).catch(() => undefined);
        setNotice(text('canvasSaveFailed'));
        return;
      }
      if (scope !== scopeRef.current || !mounted.current) return;
      setList(next);
      showInEditor(scope, entry.id, nodes, []);
      setNotice('');
      setError('');
    } finally {
      creating.current = false;
    }
  }, [text, listOf, setList, showInEditor, mounted]);

  const renameProject = useCallback(
    (id: string, name: string) => {
      const scope = scopeRef.current;
      const current = listRef.current;
      if (!current) return;
      const next = current.map((entry) => (entry.id === id ? { ...entry, name: cutName(name) } : entry));
      try {
        writeProjectIndex(scope, next);
      } catch {
        setError(text('canvasSaveFailed'));
      }
      setList(next);
    },
    [setList, text],
  );

  const commitProjectName = useCallback(
    (id: string) => {
      const entry = listRef.current?.find((candidate) => candidate.id === id);
      if (!entry) return;
      const trimmed = entry.name.trim();
      if (!trimmed) renameProject(id, text('untitledCanvas'));
      else if (trimmed !== entry.name) renameProject(id, trimmed);
    },
    [renameProject, text],
  );

  const deleteProject = useCallback(
    async (entry: ProjectIndexEntry) => {
      const scope = scopeRef.current;
      const current = listRef.current;
      if (!current) return false;
      setNotice('');
      const next = current.filter((candidate) => candidate.id !== entry.id);
      try {
        writeProjectIndex(scope, next);
      } catch {
        setError(text('canvasSaveFailed'));
        return false;
      }
      setList(next);
      deleteProjectRecord(scope, entry.id).catch(() => {
        if (mounted.current) setError(text('canvasSaveFailed'));
      });
      return true;
    },
    [setList, text, mounted],
  );

  const openProject = useCallback(
    async (id: string) => {
      const scope = scopeRef.current;
      let project = null;
      try {
        project = await loadProject(scope, id);
      } catch {
        project = null;
      }
      if (scope !== scopeRef.current || !mounted.current) return;
      if (!project) {
        setNotice(text('canvasLoadFailed'));
        return;
      }
      setNotice('');
      setError('');
      const content = normaliseContent(project.nodes, project.edges);
      showInEditor(scope, id, tasks.prepareResume(content.nodes), content.edges);
      tasks.resume();
    },
    [mounted, text, showInEditor, tasks],
  );

  const closeProject = useCallback(async () => {
    const project = open.current;
    if (project?.loaded) {
      const saved = await saveOpenProject(project.id, project.scope, serializeCanvas(nodesRef.current, edgesRef.current));
      if (!saved && mounted.current) setNotice(text('canvasSaveFailed'));
    }
    if (open.current?.session !== project?.session) return;
    emptyEditor();
    setError('');
  }, [open, saveOpenProject, nodesRef, edgesRef, mounted, text, emptyEditor]);

  const restoreLegacyCanvas = useCallback(async () => {
    const scope = scopeRef.current;
    setNotice('');
    const migrated = await migrateLegacyCanvas(scope, text('legacyCanvas'));
    if (scope !== scopeRef.current || !mounted.current) return;
    if (!migrated) {
      setNotice(text('canvasMigrationFailed'));
      return;
    }
    setRestoreOffer(false);
    setList(readProjectIndex(scope));
    setNotice(text('canvasRecovered'));
  }, [text, mounted, setList]);

  return {
    list,
    notice,
    error,
    restoreOffer,
    createProject,
    renameProject,
    commitProjectName,
    deleteProject,
    openProject,
    closeProject,
    restoreLegacyCanvas,
  };
}
