// The page's canvas view: the project list, or the editor of the open
// project, for the signed-in account's storage scope.

import { useEffect } from 'react';

import type { Locale, Translate } from '../i18n/locale';
import { useCanvasCore } from './canvasCore';
import { CanvasEditor } from './CanvasEditor';
import { CanvasErrorBoundary } from './CanvasErrorBoundary';
import { CatalogFailure, ProjectList } from './ProjectList';
import { canvasScope } from './projectStore';
import { useCatalog } from './useCatalog';
import { useProjects } from './useProjects';
import { useTasks } from './useTasks';
import './studio.css';

export interface CanvasPageProps {
  t: Translate;
  locale: Locale;
  accountEmail: string | null;
  onBalanceChanged(): void;
}

export function CanvasPage(props: CanvasPageProps) {
  return (
    <CanvasErrorBoundary t={props.t}>
      <CanvasView {...props} />
    </CanvasErrorBoundary>
  );
}

/** A file dropped anywhere but on a reference node is ignored rather than opened by the web view. */
function useIgnoredFileDrops() {
  useEffect(() => {
    const ignore = (event: DragEvent) => {
      if (event.dataTransfer?.types.includes('Files')) event.preventDefault();
    };
    window.addEventListener('dragover', ignore);
    window.addEventListener('drop', ignore);
    return () => {
      window.removeEventListener('dragover', ignore);
      window.removeEventListener('drop', ignore);
    };
  }, []);
}

function CanvasView({ t, locale, accountEmail, onBalanceChanged }: CanvasPageProps) {
  const { catalog, loading, error: catalogError, retry } = useCatalog();
  const core = useCanvasCore();
  const tasks = useTasks(core, { catalog, t, onBalanceChanged });
  const projects = useProjects(core, tasks, { scope: canvasScope(accountEmail), catalog, t });
  useIgnoredFileDrops();

  if (core.openId === null) {
    return <ProjectList projects={projects} catalogError={catalogError} onRetryCatalog={retry} locale={locale} t={t} />;
  }
  const entry = projects.list?.find((candidate) => candidate.id === core.openId);
  if (!catalog) {
    return (
      <div className="canvas-page">
        <button type="button" className="link canvas-back" onClick={() => void projects.closeProject()}>
          {t('backToCanvases')}
        </button>
        {projects.error && <p className="error">{projects.error}</p>}
        {loading || !catalogError ? (
          <p className="empty">{t('reading')}</p>
        ) : (
          <CatalogFailure error={catalogError} locale={locale} t={t} onRetry={retry} button />
        )}
      </div>
    );
  }
  return (
    <CanvasEditor
      key={core.open.current?.session}
      core={core}
      tasks={tasks}
      catalog={catalog}
      entry={entry}
      error={projects.error}
      t={t}
      onBack={() => void projects.closeProject()}
      onRename={(name) => projects.renameProject(core.openId!, name)}
      onCommitName={() => projects.commitProjectName(core.openId!)}
    />
  );
}
