// Keyboard rules shared by the page's modal dialogs: Tab and Shift+Tab stay
// inside the open dialog.

const FOCUSABLE = 'button:not(:disabled), select:not(:disabled), input:not(:disabled), textarea:not(:disabled)';

/**
 * Tab and Shift+Tab cycle through the dialog's enabled controls: Tab on the
 * last moves to the first, Shift+Tab on the first to the last, and a Tab
 * while the focus lies outside the dialog (or on the dialog box itself)
 * moves it in. With nothing enabled inside, the key is left alone.
 */
export function trapTab(event: KeyboardEvent, dialog: HTMLElement): void {
  const controls = Array.from(dialog.querySelectorAll<HTMLElement>(FOCUSABLE));
  if (controls.length === 0) return;
  const first = controls[0];
  const last = controls[controls.length - 1];
  const active = document.activeElement;
  if (!(active instanceof Node) || !dialog.contains(active)) {
    event.preventDefault();
    first.focus();
  } else if (active === dialog) {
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
