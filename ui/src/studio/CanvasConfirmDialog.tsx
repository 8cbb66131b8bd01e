// The confirmation before clearing the canvas or deleting a project.

import { useEffect, useRef } from 'react';

import { trapTab } from '../dialogKeys';
import type { Translate } from '../i18n/locale';

export function CanvasConfirmDialog(props: {
  title: string;
  body: string;
  action: string;
  t: Translate;
  onCancel(): void;
  onConfirm(): void;
}) {
  const cancel = useRef<HTMLButtonElement>(null);
  const dialog = useRef<HTMLDivElement>(null);
  useEffect(() => cancel.current?.focus(), []);
  // Escape cancels; Tab stays inside the dialog.
  const { onCancel } = props;
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') {
        event.preventDefault();
        onCancel();
      } else if (event.key === 'Tab' && dialog.current) {
        trapTab(event, dialog.current);
      }
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, [onCancel]);
  return (
    <div
      className="modal-backdrop"
      onMouseDown={(event) => {
        if (event.target === event.currentTarget) props.onCancel();
      }}
    >
      <div
        ref={dialog}
        className="modal"
        role="dialog"
        aria-modal="true"
        aria-labelledby="canvas-confirm-title"
      >
        <div className="modal-head">
          <h2 id="canvas-confirm-title">{props.title}</h2>
          <button type="button" className="icon" aria-label={props.t('closeDialog')} onClick={props.onCancel}>
            ×
          </button>
        </div>
        <p>{props.body}</p>
        <div className="modal-actions">
          <button ref={cancel} type="button" className="secondary" onClick={props.onCancel}>
            {props.t('cancel')}
          </button>
          <button type="button" className="primary" onClick={props.onConfirm}>
            {props.action}
          </button>
        </div>
      </div>
    </div>
  );
}
