// Saving before the application ends. Whichever way the user quits (the
// window's close button, the quit button, a termination signal), the window
// shell first calls window.kelvaraSaveBeforeQuit() and waits, a few seconds
// at most, for the promise it returns: it settles once every registered
// saver's writes have committed. Only then does the shell tear the page down.

/** Writes what is not stored yet; settles when the writes have committed. */
export type Saver = () => Promise<void>;

declare global {
  interface Window {
    kelvaraSaveBeforeQuit?: () => Promise<void>;
  }
}

const savers = new Set<Saver>();

/** Registers a saver until the returned function is called. */
export function saveBeforeQuit(saver: Saver): () => void {
  savers.add(saver);
  return () => {
    savers.delete(saver);
  };
}

/** Runs every registered saver at once; a failing one does not hold up the others. */
export async function saveAllNow(): Promise<void> {
  await Promise.allSettled([...savers].map((saver) => Promise.resolve().then(saver)));
}

/** Makes the savers reachable for the window shell. */
export function installSaveBeforeQuit(target: Window = window): void {
  target.kelvaraSaveBeforeQuit = saveAllNow;
}
