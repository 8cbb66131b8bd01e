// The signed-in shell: the sidebar beside the workspace of the current view.

import type { View } from '../appState';
import type { Locale, Translate } from '../i18n/locale';
import { CanvasPage } from '../studio/CanvasPage';
import { Sidebar } from './Sidebar';
import { StatusLines } from './StatusLines';

export function Shell(props: {
  view: View;
  onViewChange(view: View): void;
  error: string;
  proxyError: string;
  notice: string;
  locale: Locale;
  accountEmail: string | null;
  onBalanceChanged(): void;
  t: Translate;
}) {
  const { t } = props;
  return (
    <div className="app-shell">
      <Sidebar view={props.view} onChange={props.onViewChange} t={t} />
      {/* Each view fills its frame once it is built. */}
      <section className="workspace" data-view={props.view}>
        {props.view === 'connect' && (
          <StatusLines error={props.error} proxyError={props.proxyError} notice={props.notice} t={t} />
        )}
        {props.view === 'canvas' && (
          <CanvasPage t={t} locale={props.locale} accountEmail={props.accountEmail} onBalanceChanged={props.onBalanceChanged} />
        )}
      </section>
    </div>
  );
}
