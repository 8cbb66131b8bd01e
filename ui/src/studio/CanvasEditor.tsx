// The editor screen: the toolbar of the open project (back, name, balance,
// add-node buttons, clear) above its canvas.

import { ReactFlowProvider } from '@xyflow/react';
import { ArrowLeft, ImagePlus, Plus } from 'lucide-react';
import { useCallback, useMemo, useState } from 'react';

import type { Translate } from '../i18n/locale';
import type { CanvasCore } from './canvasCore';
import { CanvasConfirmDialog } from './CanvasConfirmDialog';
import type { CanvasContextValue } from './canvasContext';
import { CanvasFlow } from './CanvasFlow';
import type { MenuState } from './CanvasMenu';
import { freePosition, newNode, toolbarPosition, type NodeKind } from './nodes';
import type { ProjectIndexEntry } from './projectDb';
import { ProjectNameField } from './ProjectNameField';
import type { StudioCatalog } from './records';
import { formatUsd } from './requests';
import type { TaskRunner } from './useTasks';

export function CanvasEditor(props: {
  core: CanvasCore;
  tasks: TaskRunner;
  catalog: StudioCatalog;
  entry: ProjectIndexEntry | undefined;
  error: string;
  t: Translate;
  onBack(): void;
  onRename(name: string): void;
  onCommitName(): void;
}) {
  const { core, tasks, catalog, t } = props;
  const { setNodes, setEdges, updateNode, releaseBusyNode } = core;
  const [menu, setMenu] = useState<MenuState | null>(null);
  const [confirmClear, setConfirmClear] = useState(false);

  // The one clean-up of a removed node, for the delete button and the keyboard alike.
  const nodesRemoved = useCallback(
    (ids: string[]) => {
      for (const id of ids) {
        tasks.stopPolling(id);
        releaseBusyNode(id);
      }
      setMenu(null);
    },
    [tasks, releaseBusyNode],
  );

  const deleteNode = useCallback(
    (id: string) => {
      setNodes((list) => list.filter((node) => node.id !== id));
      setEdges((list) => list.filter((edge) => edge.source !== id && edge.target !== id));
      nodesRemoved([id]);
    },
    [setNodes, setEdges, nodesRemoved],
  );

  const addNode = (kind: NodeKind) => {
    setNodes((list) => [...list, newNode(kind, catalog, freePosition(kind, toolbarPosition(kind, list.length), list))]);
    setMenu(null);
  };

  const context = useMemo<CanvasContextValue>(
    () => ({ catalog, updateNode, deleteNode, generate: (id) => void tasks.generate(id), busyNode: core.busyNode, t }),
    [catalog, updateNode, deleteNode, tasks, core.busyNode, t],
  );

  return (
    <div className="canvas-page">
      <div className="canvas-toolbar canvas-editor-toolbar">
        <div className="canvas-editor-title">
          <button type="button" className="link canvas-back" onClick={props.onBack}>
            <ArrowLeft size={15} /> {t('backToCanvases')}
          </button>
          {props.entry && (
            <ProjectNameField
              className="canvas-title-input"
              label={t('canvasName')}
              value={props.entry.name}
              onChange={props.onRename}
              onCommit={props.onCommitName}
            />
          )}
          <span className="balance-pill">
            {t('balanceLabel')} {formatUsd(catalog.balanceUsd)}
          </span>
          <button type="button" className="link canvas-clear" onClick={() => setConfirmClear(true)}>
            {t('clearCanvas')}
          </button>
        </div>
        <p className="fine">{t('canvasHint')}</p>
        <div className="canvas-toolbar-actions">
          <button type="button" className="secondary" onClick={() => addNode('image')}>
            <Plus size={15} /> {t('addImage')}
          </button>
          <button type="button" className="secondary" onClick={() => addNode('video')}>
            <Plus size={15} /> {t('addVideo')}
          </button>
          <button type="button" className="secondary" onClick={() => addNode('reference')}>
            <ImagePlus size={15} /> {t('addReference')}
          </button>
        </div>
      </div>
      {props.error && <p className="error">{props.error}</p>}
      <ReactFlowProvider>
        <CanvasFlow core={core} context={context} menu={menu} setMenu={setMenu} onNodesRemoved={nodesRemoved} />
      </ReactFlowProvider>
      {confirmClear && (
        <CanvasConfirmDialog
          title={t('clearCanvas')}
          body={t('clearCanvasConfirm')}
          action={t('clearCanvas')}
          t={t}
          onCancel={() => setConfirmClear(false)}
          onConfirm={() => {
            // Clearing removes the nodes but not their loops.
            setNodes([]);
            setEdges([]);
            setMenu(null);
            setConfirmClear(false);
          }}
        />
      )}
    </div>
  );
}
