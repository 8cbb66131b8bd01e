// The modal dialog in which the user picks an agent's models and confirms
// the configuration. Keeps the keyboard inside itself while open and hands
// the focus back when it closes.

import { useEffect, useId, useRef } from 'react';

import type { AppState } from '../appState';
import type { Translate } from '../i18n/locale';
import {
  CLAUDE_CODE_MODEL_LIMIT,
  commonProtocols,
  dialogModels,
  formatPrice,
  MULTI_MODEL_AGENTS,
} from '../modelRules';
import type { AgentInfo, CatalogModel } from '../records';
import type { DialogActions } from '../useConfigureDialog';

const FOCUSABLE = 'button:not(:disabled), select:not(:disabled), input:not(:disabled)';

/** Tab and Shift+Tab cycle through the dialog's enabled controls. */
function trapTab(event: KeyboardEvent, dialog: HTMLElement) {
  const controls = Array.from(dialog.querySelectorAll<HTMLElement>(FOCUSABLE));
  if (controls.length === 0) return;
  const first = controls[0];
  const last = controls[controls.length - 1];
  const active = document.activeElement;
  if (!(active instanceof Node) || !dialog.contains(active)) {
    event.preventDefault();
    first.focus();
  } else if (active === dialog) {
    // The dialog itself holds the focus while its list loads.
    event.preventDefault();
    (event.shiftKey ? last : first).focus();
  } else if (event.shiftKey && active === first) {
    event.preventDefault();
    last.focus();
  } else if (!event.shiftKey && active === last) {
    event.preventDefault();
    first.focus();
  }
}

export function ConfigureDialog(props: { agent: AgentInfo; state: AppState; actions: DialogActions; t: Translate }) {
  const { agent, state, actions, t } = props;
  const dialogRef = useRef<HTMLDivElement>(null);
  const headingId = useId();
  const idle = state.busy === '';
  const selection = state.dialogSelection;
  const models = dialogModels(state.catalog, agent.id);
  const multi = MULTI_MODEL_AGENTS.has(agent.id);
  const common = commonProtocols(selection, state.catalog, agent.id);
  const nameOf = (id: string) => state.catalog.find((m) => m.id === id)?.name ?? id;

  // Focus moves in when the dialog opens and back out when it closes.
  const { onCloseConfigure, returnFocus } = actions;
  useEffect(() => {
    const timer = setTimeout(() => {
      const first = dialogRef.current?.querySelector<HTMLInputElement>('.model-option input:not(:disabled)');
      (first ?? dialogRef.current)?.focus();
    }, 0);
    return () => {
      clearTimeout(timer);
      const back = returnFocus();
      if (back instanceof HTMLElement && back.isConnected) back.focus();
    };
  }, [returnFocus]);

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') {
        event.preventDefault();
        onCloseConfigure();
      } else if (event.key === 'Tab' && dialogRef.current) {
        trapTab(event, dialogRef.current);
      }
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, [onCloseConfigure]);

  const rowDisabled = (model: CatalogModel) =>
    state.dialogLoading ||
    !state.dialogReady ||
    !idle ||
    (multi && !selection.includes(model.id) && !model.protocols.some((p) => common.includes(p)));

  const emptyBox = !state.dialogLoading && state.dialogReady && models.length === 0;

  return (
    <div
      className="modal-backdrop"
      onMouseDown={(event) => {
        if (event.target !== event.currentTarget) return;
        // Keeps the press from moving the focus after it has been handed back.
        event.preventDefault();
        onCloseConfigure();
      }}
    >
      <div
        className="modal"
        role="dialog"
        aria-modal="true"
        aria-labelledby={headingId}
        aria-busy={state.dialogLoading}
        tabIndex={-1}
        ref={dialogRef}
      >
        <div className="modal-head">
          <div>
            <p className="eyebrow">{agent.name}</p>
            <h2 id={headingId}>{t('configureTitle')}</h2>
          </div>
          <button type="button" className="icon" aria-label={t('closeDialog')} disabled={!idle} onClick={onCloseConfigure}>
            ×
          </button>
        </div>
        <p className="muted">{t('configureBody')}</p>
        {state.dialogError && (
          <p className="error" role="alert">
            {state.dialogError}
          </p>
        )}
        {state.dialogLoading && <p className="fine">{t('reading')}</p>}

        {emptyBox ? (
          <div className="model-options-empty">
            <p>{t('noModelsAvailable')}</p>
            <button type="button" className="secondary" disabled={!idle} onClick={() => void actions.onOpenConfigure(agent)}>
              {t('retry')}
            </button>
          </div>
        ) : (
          <>
            <div className="model-group" role="group" aria-label={t('chooseModels')}>
              <p className="model-group-title">{t('chooseModels')}</p>
              <div className="model-options">
                {models.map((model) => {
                  const ticked = selection.includes(model.id);
                  return (
                    <label
                      key={model.id}
                      className={ticked ? 'model-option selected' : 'model-option'}
                      data-model={model.id}
                    >
                      <input
                        type="checkbox"
                        checked={ticked}
                        disabled={rowDisabled(model)}
                        onChange={() => actions.onToggleModel(model.id)}
                      />
                      <span className="model-option-text">
                        <span className="model-option-title">
                          {model.recommended ? '★ ' : ''}
                          {model.name}
                          {selection[0] === model.id && <span className="model-default-badge">{t('defaultModel')}</span>}
                        </span>
                        <span className="fine">{formatPrice(model, t)}</span>
                        {model.protocols.length > 0 && <span className="fine">{model.protocols.join(' · ')}</span>}
                      </span>
                    </label>
                  );
                })}
              </div>
            </div>
            <p className="fine">{multi ? t('modelPickerHint') : t('singleModelToolHint')}</p>
            {selection.length > 0 && <p className="fine">{t('selectedModelsCount', { n: selection.length })}</p>}
            {selection.length > 1 && (
              <label className="field">
                {t('defaultModel')}
                <select
                  value={selection[0]}
                  disabled={!idle}
                  onChange={(event) => actions.onChooseDefault(event.target.value)}
                >
                  {selection.map((id) => (
                    <option key={id} value={id}>
                      {nameOf(id)}
                    </option>
                  ))}
                </select>
              </label>
            )}
            {agent.id === 'claude-code' && selection.length >= CLAUDE_CODE_MODEL_LIMIT && (
              <p className="warning">{t('claudeCodeModelLimit')}</p>
            )}
            {agent.id === 'codex' && selection.length > 1 && <p className="fine">{t('codexProfileHint')}</p>}
          </>
        )}

        <div className="modal-actions">
          <button type="button" className="secondary" disabled={!idle} onClick={onCloseConfigure}>
            {t('cancel')}
          </button>
          <button
            type="button"
            className="primary"
            disabled={state.dialogLoading || !idle || !state.dialogReady || selection.length === 0}
            onClick={() => void actions.onConfirmConfigure()}
          >
            {state.busy === agent.id ? t('configuring') : t('confirmConfigure')}
          </button>
        </div>
      </div>
    </div>
  );
}
