// Keeps a failure inside the canvas from blanking the whole page: the canvas
// is replaced by its load-failure line and a way back to the project list.

import { Component, type ReactNode } from 'react';

import type { Translate } from '../i18n/locale';

export class CanvasErrorBoundary extends Component<{ t: Translate; children: ReactNode }, { failed: boolean }> {
  state = { failed: false };

  static getDerivedStateFromError() {
    return { failed: true };
  }

  render() {
    if (!this.state.failed) return this.props.children;
    const { t } = this.props;
    return (
      <div className="canvas-page">
        <p className="error">{t('canvasLoadFailed')}</p>
        <button type="button" className="link canvas-back" onClick={() => this.setState({ failed: false })}>
          {t('backToCanvases')}
        </button>
      </div>
    );
  }
}
