// The signed-in shell: the sidebar beside the workspace of the current view.

import { useEffect, type ReactNode } from 'react';

import type { View } from '../appState';
import type { Translate } from '../i18n/locale';
import { Sidebar } from './Sidebar';

export function Shell(props: { view: View; onViewChange(view: View): void; children: ReactNode; t: Translate }) {
  // A view opens at its top, with the top bar in sight, wherever the last one was scrolled to.
  useEffect(() => {
    window.scrollTo(0, 0);
  }, [props.view]);
  return (
    <div className="app-shell">
      <Sidebar view={props.view} onChange={props.onViewChange} t={props.t} />
      <section className="workspace" data-view={props.view}>
        {props.children}
      </section>
    </div>
  );
}
