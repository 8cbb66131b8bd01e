// The head of every canvas node: its icon and title, the price of a
// generation node, and the delete button.

import { Trash2 } from 'lucide-react';
import type { ReactNode } from 'react';

export function NodeHead(props: { icon: ReactNode; title: string; price?: string; deleteLabel: string; onDelete(): void }) {
  return (
    <div className="flow-node-head">
      <span className="flow-node-icon">{props.icon}</span>
      <strong>{props.title}</strong>
      {props.price !== undefined && <span className="flow-node-price">{props.price}</span>}
      <button
        type="button"
        className="flow-node-delete nodrag"
        aria-label={props.deleteLabel}
        title={props.deleteLabel}
        onClick={props.onDelete}
      >
        <Trash2 size={15} />
      </button>
    </div>
  );
}
