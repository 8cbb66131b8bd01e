// The signed-in shell's navigation between its four views.

import { Blocks, LayoutDashboard, Settings, User, type LucideIcon } from 'lucide-react';

import type { View } from '../appState';
import type { TextKey, Translate } from '../i18n/locale';

const ITEMS: ReadonlyArray<{ view: View; icon: LucideIcon; label: TextKey }> = [
  { view: 'connect', icon: LayoutDashboard, label: 'navConnect' },
  { view: 'canvas', icon: Blocks, label: 'navCanvas' },
  { view: 'settings', icon: Settings, label: 'navSettings' },
  { view: 'me', icon: User, label: 'navMe' },
];

export function Sidebar(props: { view: View; onChange(view: View): void; t: Translate }) {
  return (
    <aside className="sidebar">
      <p className="sidebar-label">KELVARA</p>
      <nav className="sidebar-nav">
        {ITEMS.map(({ view, icon: Icon, label }) => {
          const active = view === props.view;
          return (
            <button
              key={view}
              type="button"
              className={active ? 'sidebar-item active' : 'sidebar-item'}
              aria-current={active ? 'page' : undefined}
              onClick={() => props.onChange(view)}
            >
              <Icon size={17} aria-hidden="true" />
              <span>{props.t(label)}</span>
            </button>
          );
        })}
      </nav>
    </aside>
  );
}
