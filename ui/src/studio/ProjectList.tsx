// The list screen: the account's saved canvases, newest first, with their
// names, last save and node count, and the buttons to create, open, delete
// and restore.

import { Plus, Trash2 } from 'lucide-react';
import { useState } from 'react';

import { joinSentences, type Locale, type Translate } from '../i18n/locale';
import { CanvasConfirmDialog } from './CanvasConfirmDialog';
import type { ProjectIndexEntry } from './projectDb';
import { formatProjectDate } from './projectDate';
import { ProjectNameField } from './ProjectNameField';
import type { Projects } from './useProjects';

export function CatalogFailure(props: {
  error: string;
  locale: Locale;
  t: Translate;
  onRetry(): void;
  button?: boolean;
}) {
  return (
    <p className="warning">
      {joinSentences([props.t('canvasCatalogError'), props.error], props.locale)}{' '}
      <button type="button" className={props.button ? 'secondary' : 'link'} onClick={props.onRetry}>
        {props.t('retry')}
      </button>
    </p>
  );
}

export function ProjectList(props: {
  projects: Projects;
  catalogError: string;
  onRetryCatalog(): void;
  locale: Locale;
  t: Translate;
}) {
  const { projects, t } = props;
  const list = projects.list;
  const [confirm, setConfirm] = useState<ProjectIndexEntry | null>(null);

  return (
    <div className="canvas-page canvas-home">
      <div className="canvas-toolbar">
        <div>
          <h2>{t('canvasTitle')}</h2>
          <p className="muted">{t('canvasHomeHint')}</p>
        </div>
        <div className="canvas-toolbar-actions">
          <span className="balance-pill">{t('canvasCount', { n: list?.length ?? 0 })}</span>
          {projects.restoreOffer && (
            <button type="button" className="secondary" onClick={() => void projects.restoreLegacyCanvas()}>
              {t('retryLegacyMigration')}
            </button>
          )}
          <button type="button" className="primary" disabled={list === null} onClick={() => void projects.createProject()}>
            <Plus size={15} /> {t('newCanvas')}
          </button>
        </div>
      </div>
      {projects.notice && <p className="warning">{projects.notice}</p>}
      {projects.error && <p className="error">{projects.error}</p>}
      {props.catalogError && <CatalogFailure error={props.catalogError} locale={props.locale} t={t} onRetry={props.onRetryCatalog} />}

      <div className="canvas-history-head">
        <h3>{t('canvasHistory')}</h3>
        <p className="fine">{t('canvasLimitHint')}</p>
      </div>
      {list === null ? (
        <p className="empty">{t('reading')}</p>
      ) : list.length === 0 ? (
        <p className="empty">{t('canvasEmpty')}</p>
      ) : (
        <ul className="canvas-project-list">
          {list.map((entry) => (
            <li key={entry.id} className="canvas-project">
              <div className="canvas-project-main">
                <ProjectNameField
                  className="canvas-project-name"
                  label={`${t('canvasName')}: ${entry.name}`}
                  value={entry.name}
                  onChange={(name) => projects.renameProject(entry.id, name)}
                  onCommit={() => projects.commitProjectName(entry.id)}
                />
                <span className="fine">
                  {formatProjectDate(entry.updatedAt, props.locale)} · {t('canvasNodeCount', { n: entry.nodeCount })}
                </span>
              </div>
              <div className="canvas-project-actions">
                <button type="button" className="secondary" onClick={() => void projects.openProject(entry.id)}>
                  {t('openCanvas')}
                </button>
                <button
                  type="button"
                  className="link canvas-delete"
                  aria-label={`${t('deleteCanvas')}: ${entry.name}`}
                  onClick={() => setConfirm(entry)}
                >
                  <Trash2 size={14} /> {t('deleteCanvas')}
                </button>
              </div>
            </li>
          ))}
        </ul>
      )}
      {confirm && (
        <CanvasConfirmDialog
          title={t('deleteCanvas')}
          body={t('deleteCanvasConfirm', { name: confirm.name })}
          action={t('deleteCanvas')}
          t={t}
          onCancel={() => setConfirm(null)}
          onConfirm={() => {
            void projects.deleteProject(confirm).then((gone) => gone && setConfirm(null));
          }}
        />
      )}
    </div>
  );
}
