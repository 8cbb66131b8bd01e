// The small menu that adds a node where the user double-clicked, right-clicked
// or let go of a new connection over empty canvas.

import { Image as ImageIcon, ImagePlus, Video } from 'lucide-react';
import { useEffect, useLayoutEffect, useRef, useState, type ReactNode } from 'react';

import type { Translate } from '../i18n/locale';
import type { NodeKind, Position } from './nodes';

export interface MenuState {
  /** Where the pointer was on screen. */
  screen: Position;
  /** The same point in canvas coordinates; new nodes go there. */
  canvas: Position;
  /** The node a connection was dragged from, when the menu ends a connection drag. */
  sourceId?: string;
  sourceKind?: NodeKind;
}

const ENTRIES: Array<{ kind: NodeKind; label: 'addImage' | 'addVideo' | 'addReference'; icon: ReactNode }> = [
  { kind: 'image', label: 'addImage', icon: <ImageIcon size={15} /> },
  { kind: 'video', label: 'addVideo', icon: <Video size={15} /> },
  { kind: 'reference', label: 'addReference', icon: <ImagePlus size={15} /> },
];

/** The kinds offered: all three, or after a connection drag those the dragged node can feed. */
export function menuKinds(menu: MenuState): NodeKind[] {
  if (menu.sourceKind === 'reference') return ['image', 'video'];
  if (menu.sourceKind === 'image') return ['video'];
  return ['image', 'video', 'reference'];
}

export function CanvasMenu(props: { menu: MenuState; t: Translate; onChoose(kind: NodeKind): void; onClose(): void }) {
  const kinds = menuKinds(props.menu);
  // Escape closes the menu.
  const { onClose } = props;
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== 'Escape') return;
      event.preventDefault();
      onClose();
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, [onClose]);
  const element = useRef<HTMLDivElement>(null);
  const [place, setPlace] = useState(props.menu.screen);
  // Opened near the window's edge, the menu moves back inside it.
  useLayoutEffect(() => {
    const { width, height } = element.current!.getBoundingClientRect();
    const { x, y } = props.menu.screen;
    setPlace({
      x: Math.max(8, Math.min(x, window.innerWidth - width - 8)),
      y: Math.max(8, Math.min(y, window.innerHeight - height - 8)),
    });
  }, [props.menu.screen]);
  return (
    <div ref={element} className="canvas-menu" role="menu" style={{ left: place.x, top: place.y }}>
      {ENTRIES.filter((entry) => kinds.includes(entry.kind)).map((entry) => (
        <button key={entry.kind} type="button" role="menuitem" onClick={() => props.onChoose(entry.kind)}>
          {entry.icon}
          {props.t(entry.label)}
        </button>
      ))}
    </div>
  );
}
