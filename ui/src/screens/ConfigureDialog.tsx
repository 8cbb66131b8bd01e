// The modal dialog in which the user picks an agent's models and confirms
// the configuration. Keeps the keyboard inside itself while open and hands
// the focus back when it closes.

import { useEffect, useId, useRef } from 'react';

import type { AppState } from '../appState';
import { trapTab } from '../dialogKeys';
import { BusyLabel } from './BusyLabel';
import { TextWithPaths } from './PathText';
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

export function ConfigureDialog(props: { agent: AgentInfo; state: AppState; actions: DialogActions; t: Translate }) {
  const { agent, state, actions, t } = props;
  const dialogRef = useRef<HTMLDivElement>(null);
  const headingId = useId();
  const idle = state.busy === '';
  const selection = state.dialogSelection;
  const models = dialogModels(state.catalog, agent.id);
  const multi = MULTI_MODEL_AGENTS.has(agent.id);
  const common = commonProtocols(selection, state.catalog, agent.id);
  // A one-model tool's list is not headed as if several could be ticked.
  const groupTitle = multi ? t('chooseModels') : t('chooseModel');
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

  // The rows are disabled while the catalog loads, so the box held the focus
  // meanwhile: once they can be ticked it moves to the first model's checkbox,
  // unless the user has moved it somewhere inside the dialog already.
  const listReady = state.dialogReady && !state.dialogLoading;
  useEffect(() => {
    if (!listReady) return;
    const timer = setTimeout(() => {
      const dialog = dialogRef.current;
      if (!dialog) return;
      const active = document.activeElement;
      if (active !== dialog && active instanceof Node && dialog.contains(active)) return;
      dialog.querySelector<HTMLInputElement>('.model-option input:not(:disabled)')?.focus();
    }, 0);
    return () => clearTimeout(timer);
  }, [listReady]);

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
            <TextWithPaths text={state.dialogError} />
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
            <div className="model-group" role="group" aria-label={groupTitle}>
              <p className="model-group-title">{groupTitle}</p>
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
                        <span className="model-option-meta">
                          <span className="fine">{formatPrice(model, t)}</span>
                          {model.protocols.length > 0 && <span className="fine">{model.protocols.join(' · ')}</span>}
                        </span>
                      </span>
                    </label>
                  );
                })}
              </div>
            </div>
            <p className="fine">{multi ? t('modelPickerHint') : t('singleModelToolHint')}</p>
            {selection.length > 0 && (
              <p className="fine selected-count">
                {selection.length === 1 ? t('oneModelSelected') : t('selectedModelsCount', { n: selection.length })}
              </p>
            )}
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
            <BusyLabel
              busy={state.busy === agent.id}
              label={state.busy === agent.id ? t('configuring') : t('confirmConfigure')}
            />
          </button>
        </div>
      </div>
    </div>
  );
}
