import { afterEach, describe, expect, it, vi } from 'vitest';

import { INPUT_MARKER_KEY, installSaveBeforeQuit, MARKER_WAIT_MS, saveBeforeQuit } from './saveBeforeQuit';

const forgets: Array<() => void> = [];
afterEach(() => {
  forgets.splice(0).forEach((forget) => forget());
  delete window.kelvaraSaveBeforeQuit;
  vi.useRealTimers();
});

const press = (key: string, keyCode = 0) =>
  window.dispatchEvent(new KeyboardEvent('keydown', { key, keyCode, bubbles: true, cancelable: true }));

describe('saving before the application quits', () => {
  it('settles only once every saver has finished, a failing one included, and skips removed savers', async () => {
    const done: string[] = [];
    const later = (name: string, ms: number, fail = false) => () =>
      new Promise<void>((resolve, reject) =>
        setTimeout(() => {
          done.push(name);
          if (fail) reject(new Error(name));
          else resolve();
        }, ms),
      );
    forgets.push(saveBeforeQuit(later('slow', 40)));
    forgets.push(saveBeforeQuit(later('failing', 5, true)));
    forgets.push(
      saveBeforeQuit(() => {
        throw new Error('thrown at once');
      }),
    );
    const removed = saveBeforeQuit(later('removed', 1));
    removed();

    installSaveBeforeQuit(window);
    await window.kelvaraSaveBeforeQuit!();
    expect(done.sort()).toEqual(['failing', 'slow']);
  });

  it('waits for the marker key, so that it writes what the keys before it left, and keeps the marker from the page', async () => {
    installSaveBeforeQuit(window);
    let typed = '';
    const seenByPage: string[] = [];
    const onKey = (event: KeyboardEvent) => {
      seenByPage.push(event.key);
      if (event.key.length === 1) typed += event.key;
    };
    window.addEventListener('keydown', onKey);
    const written: string[] = [];
    forgets.push(
      saveBeforeQuit(async () => {
        written.push(typed);
      }),
    );
    // The shell's call arrives while keys are still on their way.
    const saved = window.kelvaraSaveBeforeQuit!({ afterKey: INPUT_MARKER_KEY });
    for (const key of 'dusk') {
      await Promise.resolve();
      press(key);
    }
    await new Promise((resolve) => setTimeout(resolve, 5));
    expect(written).toEqual([]);
    // As the window gives it: an unnamed key with the marker's key code.
    expect(press('Unidentified', 135)).toBe(false);
    await saved;
    window.removeEventListener('keydown', onKey);
    expect(written).toEqual(['dusk']);
    expect(seenByPage).toEqual(['d', 'u', 's', 'k']);
  });

  it('saves after a while without its marker key', async () => {
    vi.useFakeTimers();
    installSaveBeforeQuit(window);
    const written: string[] = [];
    forgets.push(
      saveBeforeQuit(async () => {
        written.push('saved');
      }),
    );
    const saved = window.kelvaraSaveBeforeQuit!({ afterKey: 'F23' });
    await vi.advanceTimersByTimeAsync(MARKER_WAIT_MS - 10);
    expect(written).toEqual([]);
    await vi.advanceTimersByTimeAsync(20);
    await saved;
    expect(written).toEqual(['saved']);
  });
});
