// Saving before the application ends. Whichever way the user quits (the
// window's close button, the quit button, a termination signal), the window
// shell hides the window, hands the page every key it received before the
// quit, followed by one marker key, and calls
// window.kelvaraSaveBeforeQuit({ afterKey }) with that marker's name. It
// waits, a few seconds at most, for the promise returned: it settles once
// every registered saver's writes have committed. Only then does the shell
// tear the page down.
//
// The window passes keys to the page one after another, and the shell's call
// can overtake keys still on their way; the savers run once the marker key
// has arrived, so that they write what the page holds after every key typed
// before the quit.

/** Writes what is not stored yet; settles when the writes have committed. */
export type Saver = () => Promise<void>;

export interface SaveRequest {
  /** The key that follows the last input before the quit; the save waits for it. */
  afterKey?: string;
}

declare global {
  interface Window {
    kelvaraSaveBeforeQuit?: (request?: SaveRequest) => Promise<void>;
  }
}

/** The marker key the shell sends (its name in keyboard events). */
export const INPUT_MARKER_KEY = 'F24';
/** Its key code; WebKitGTK names the key "Unidentified". */
const INPUT_MARKER_KEY_CODE = 135;

function isMarker(event: KeyboardEvent): boolean {
  return event.key === INPUT_MARKER_KEY || (event.key === 'Unidentified' && event.keyCode === INPUT_MARKER_KEY_CODE);
}

/**
 * How long a save waits for its marker key at most, should it never come
 * (the shell's own limit for the whole save is 4 s).
 */
export const MARKER_WAIT_MS = 3500;

const savers = new Set<Saver>();
const markersSeen = new Set<string>();
const markerWaits = new Set<() => void>();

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

function markerArrived(key: string, ms: number): Promise<void> {
  if (markersSeen.has(key)) return Promise.resolve();
  return new Promise<void>((resolve) => {
    const done = () => {
      markerWaits.delete(check);
      window.clearTimeout(timer);
      resolve();
    };
    const check = () => {
      if (markersSeen.has(key)) done();
    };
    const timer = window.setTimeout(done, ms);
    markerWaits.add(check);
  });
}

/**
 * The save the shell asks for: after the marker key (when named), with the
 * field being edited left first, so that a composition in progress counts.
 */
export async function saveForQuit(request: SaveRequest = {}): Promise<void> {
  if (request.afterKey) await markerArrived(request.afterKey, MARKER_WAIT_MS);
  const active = document.activeElement;
  if (active instanceof HTMLElement && active !== document.body) active.blur();
  await saveAllNow();
}

/** Makes the savers reachable for the window shell, and keeps the marker keys from the page. */
export function installSaveBeforeQuit(target: Window = window): void {
  target.kelvaraSaveBeforeQuit = saveForQuit;
  target.addEventListener(
    'keydown',
    (event) => {
      if (!isMarker(event)) return;
      event.preventDefault();
      event.stopImmediatePropagation();
      markersSeen.add(INPUT_MARKER_KEY);
      markerWaits.forEach((check) => check());
    },
    true,
  );
  target.addEventListener(
    'keyup',
    (event) => {
      if (!isMarker(event)) return;
      event.preventDefault();
      event.stopImmediatePropagation();
    },
    true,
  );
}
