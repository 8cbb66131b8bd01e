import { afterEach, describe, expect, it } from 'vitest';

import { installSaveBeforeQuit, saveBeforeQuit } from './saveBeforeQuit';

const forgets: Array<() => void> = [];
afterEach(() => {
  forgets.splice(0).forEach((forget) => forget());
  delete window.kelvaraSaveBeforeQuit;
});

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
});
