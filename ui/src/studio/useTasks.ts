// Submitting generation nodes and following their tasks: one poll loop per
// node (2 s apart for the first 15 attempts, then 5 s, 360 attempts, five
// failed polls in a row fail the node), reconciliation with the account's
// task list, and resuming the tasks of a project that is opened again.

import { useCallback, useEffect, useMemo, useRef } from 'react';

import { errorText } from '../appState';
import * as api from '../commands';
import type { Translate } from '../i18n/locale';
import type { CanvasCore } from './canvasCore';
import type { CanvasNode } from './nodes';
import { taskOfReply, tasksOfList, type StudioCatalog } from './records';
import { buildStudioRequest, modelAcceptsReference, resolveInput } from './requests';

export const MAX_POLL_ATTEMPTS = 360;
export const POLL_FAILURE_LIMIT = 5;
export const TASK_REFRESH_INTERVAL_MS = 15_000;
const FAST_POLL_ATTEMPTS = 15;
const FAST_POLL_DELAY_MS = 2_000;
const SLOW_POLL_DELAY_MS = 5_000;

export const pollDelay = (attempt: number) => (attempt <= FAST_POLL_ATTEMPTS ? FAST_POLL_DELAY_MS : SLOW_POLL_DELAY_MS);

const sleep = (ms: number) => new Promise<void>((done) => window.setTimeout(done, ms));

// Loop numbers come from one counter that is never reset, so a loop started
// after the map was emptied can never share its number with an older loop.
let loopCounter = 0;

export interface TaskRunner {
  generate(nodeId: string): Promise<void>;
  startPolling(nodeId: string, taskId: string): void;
  refreshTasks(): Promise<void>;
  /** Ends every loop at its next check and forgets the first refresh (open, create, close, scope change). */
  stopAllPolling(): void;
  /** Ends one node's loop at its next check. */
  stopPolling(nodeId: string): void;
  /** Marks the stored running nodes of a project being opened. */
  prepareResume(nodes: CanvasNode[]): CanvasNode[];
  /** Polls again every node marked for resuming. */
  resume(): void;
}

interface TaskOptions {
  catalog: StudioCatalog | null;
  t: Translate;
  onBalanceChanged(): void;
}

export function useTasks(core: CanvasCore, options: TaskOptions): TaskRunner {
  const { updateNode, releaseBusyNode, setBusyNode, polls, open, mounted, nodesRef, edgesRef, setNodes } = core;
  const latest = useRef(options);
  latest.current = options;
  const refreshing = useRef(false);
  const firstRefreshDone = useRef(false);

  const pollTask = useCallback(
    async (nodeId: string, taskId: string, loop: number) => {
      const current = () => polls.get(nodeId) === loop;
      let failures = 0;
      for (let attempt = 1; attempt <= MAX_POLL_ATTEMPTS; attempt++) {
        await sleep(pollDelay(attempt));
        if (!current()) return;
        let reply: unknown;
        try {
          reply = await api.studioTask(taskId);
        } catch (error) {
          if (!current()) return;
          failures++;
          if (failures >= POLL_FAILURE_LIMIT) {
            updateNode(nodeId, { status: 'failed', error: errorText(error) });
            releaseBusyNode(nodeId);
            return;
          }
          continue;
        }
        if (!current()) return;
        const task = taskOfReply(reply);
        updateNode(nodeId, { status: task.status, task, error: task.error });
        if (task.status !== 'running') {
          releaseBusyNode(nodeId);
          latest.current.onBalanceChanged();
          return;
        }
        failures = 0;
      }
      if (!current()) return;
      updateNode(nodeId, { status: 'failed', error: latest.current.t('generationTimeout') });
      releaseBusyNode(nodeId);
    },
    [polls, updateNode, releaseBusyNode],
  );

  const startPolling = useCallback(
    (nodeId: string, taskId: string) => {
      const loop = ++loopCounter;
      polls.set(nodeId, loop);
      void pollTask(nodeId, taskId, loop);
    },
    [polls, pollTask],
  );

  const generate = useCallback(
    async (nodeId: string) => {
      const { catalog } = latest.current;
      const node = nodesRef.current.find((candidate) => candidate.id === nodeId);
      const session = open.current?.session;
      if (!node || !catalog || session === undefined) return;
      if (!node.data.prompt.trim() || !node.data.model) return;
      const resolved = resolveInput(nodeId, nodesRef.current, edgesRef.current);
      const input = resolved && resolved !== 'expired' ? resolved.input : null;
      const request = buildStudioRequest(node.data, input, modelAcceptsReference(node.data, catalog));
      updateNode(nodeId, { status: 'running', task: null, error: null });
      setBusyNode(nodeId);
      // An answer for a project that has since been closed or left is dropped;
      // the node stays stored as running without a task and reads as interrupted.
      const stillOpen = () => mounted.current && open.current?.session === session;
      let reply: unknown;
      try {
        reply = await api.studioSubmit(request);
      } catch (error) {
        if (!stillOpen()) return;
        updateNode(nodeId, { status: 'failed', error: errorText(error) });
        releaseBusyNode(nodeId);
        return;
      }
      if (!stillOpen()) return;
      const task = taskOfReply(reply);
      updateNode(nodeId, { status: task.status, task, error: task.error });
      startPolling(nodeId, task.id);
    },
    [nodesRef, edgesRef, open, mounted, updateNode, setBusyNode, releaseBusyNode, startPolling],
  );

  const refreshTasks = useCallback(async () => {
    if (refreshing.current) return;
    refreshing.current = true;
    try {
      const tasks = new Map(tasksOfList(await api.studioTasks()).map((task) => [task.id, task]));
      const listed = (node: CanvasNode) => (node.data.task ? tasks.get(node.data.task.id) : undefined);
      const ended = nodesRef.current.filter((node) => {
        const task = listed(node);
        return task !== undefined && task.status !== 'running';
      });
      setNodes((list) =>
        list.map((node) => {
          const task = listed(node);
          if (!task) return node;
          const resumePending = task.status === 'running' ? node.data.resumePending : false;
          return { ...node, data: { ...node.data, status: task.status, task, error: task.error, resumePending } };
        }),
      );
      for (const node of ended) releaseBusyNode(node.id);
    } catch {
      // A failed background refresh changes nothing.
    } finally {
      refreshing.current = false;
    }
  }, [nodesRef, setNodes, releaseBusyNode]);

  const stopAllPolling = useCallback(() => {
    polls.clear();
    firstRefreshDone.current = false;
  }, [polls]);

  const stopPolling = useCallback((nodeId: string) => void polls.delete(nodeId), [polls]);

  const prepareResume = useCallback(
    (nodes: CanvasNode[]) =>
      nodes.map((node) => {
        if (node.data.status !== 'running') return node;
        if (node.data.task?.id) return { ...node, data: { ...node.data, resumePending: true } };
        const error = latest.current.t('generationInterrupted');
        return { ...node, data: { ...node.data, status: 'failed', error, resumePending: false } };
      }),
    [],
  );

  const resume = useCallback(() => {
    for (const node of nodesRef.current) {
      const taskId = node.data.task?.id;
      if (!node.data.resumePending || !taskId) continue;
      updateNode(node.id, { resumePending: false });
      setBusyNode(node.id);
      startPolling(node.id, taskId);
    }
  }, [nodesRef, updateNode, setBusyNode, startPolling]);

  // The first refresh after a project is opened or created, once it holds a node.
  const hasNodes = core.nodes.length > 0;
  const loaded = core.openId !== null && open.current?.loaded === true;
  useEffect(() => {
    if (!loaded || !hasNodes || firstRefreshDone.current) return;
    firstRefreshDone.current = true;
    void refreshTasks();
  }, [loaded, hasNodes, core.openId, refreshTasks]);

  // Every focus of the window while the page is shown, the list screen included.
  useEffect(() => {
    const onFocus = () => void refreshTasks();
    window.addEventListener('focus', onFocus);
    return () => window.removeEventListener('focus', onFocus);
  }, [refreshTasks]);

  // Every 15 s while a node runs with a task id.
  const running = core.nodes.some((node) => node.data.status === 'running' && !!node.data.task?.id);
  useEffect(() => {
    if (!running) return;
    const timer = window.setInterval(() => void refreshTasks(), TASK_REFRESH_INTERVAL_MS);
    return () => window.clearInterval(timer);
  }, [running, refreshTasks]);

  return useMemo(
    () => ({ generate, startPolling, refreshTasks, stopAllPolling, stopPolling, prepareResume, resume }),
    [generate, startPolling, refreshTasks, stopAllPolling, stopPolling, prepareResume, resume],
  );
}
