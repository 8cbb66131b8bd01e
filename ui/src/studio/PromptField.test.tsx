import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';

import { translate } from '../i18n/locale';
import { CanvasErrorBoundary } from './CanvasErrorBoundary';
import { PromptField } from './PromptField';

afterEach(cleanup);

describe('PromptField', () => {
  const setup = (value = '') => {
    const onChange = vi.fn();
    const view = render(<PromptField value={value} label="Prompt" placeholder="" onChange={onChange} />);
    const field = screen.getByLabelText('Prompt') as HTMLTextAreaElement;
    const rerender = (next: string) => view.rerender(<PromptField value={next} label="Prompt" placeholder="" onChange={onChange} />);
    return { onChange, field, rerender };
  };

  it('reports ordinary typing at once', () => {
    const { onChange, field } = setup();
    fireEvent.change(field, { target: { value: 'cat' } });
    expect(onChange).toHaveBeenCalledWith('cat');
  });

  it('reports an input-method composition only when it ends', () => {
    const { onChange, field } = setup();
    fireEvent.compositionStart(field);
    fireEvent.change(field, { target: { value: 'ねこ' } });
    fireEvent.change(field, { target: { value: '猫' } });
    expect(onChange).not.toHaveBeenCalled();
    expect(field.value).toBe('猫');
    fireEvent.compositionEnd(field);
    expect(onChange).toHaveBeenCalledTimes(1);
    expect(onChange).toHaveBeenLastCalledWith('猫');
  });

  it('reports the text when the field is left during a composition', () => {
    const { onChange, field } = setup();
    fireEvent.compositionStart(field);
    fireEvent.change(field, { target: { value: '猫' } });
    fireEvent.blur(field);
    expect(onChange).toHaveBeenCalledWith('猫');
    fireEvent.blur(field);
    expect(onChange).toHaveBeenCalledTimes(1);
  });

  it('takes a new value from outside only while not composing', () => {
    const { field, rerender } = setup('one');
    fireEvent.compositionStart(field);
    fireEvent.change(field, { target: { value: 'ねこ' } });
    rerender('two');
    expect(field.value).toBe('ねこ');
    fireEvent.compositionEnd(field);
    rerender('three');
    expect(field.value).toBe('three');
  });
});

describe('CanvasErrorBoundary', () => {
  it('replaces a failing canvas with the load failure and a way back', () => {
    const t = (key: Parameters<typeof translate>[1]) => translate('en', key);
    let fail = true;
    const Canvas = () => {
      if (fail) throw new Error('bad record');
      return <p>canvas</p>;
    };
    const quiet = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    try {
      render(
        <CanvasErrorBoundary t={t}>
          <Canvas />
        </CanvasErrorBoundary>,
      );
      expect(screen.getByText(translate('en', 'canvasLoadFailed'))).toBeTruthy();
      fail = false;
      fireEvent.click(screen.getByRole('button', { name: 'Back to canvases' }));
      expect(screen.getByText('canvas')).toBeTruthy();
    } finally {
      quiet.mockRestore();
    }
  });
});
