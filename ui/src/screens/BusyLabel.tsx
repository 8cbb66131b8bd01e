// A button's label, with a turning mark before it while its action runs, so a
// long install or configure shows that it is still alive.

export function BusyLabel(props: { busy: boolean; label: string }) {
  return (
    <>
      {props.busy && <span className="busy-spinner" aria-hidden="true" />}
      {props.label}
    </>
  );
}
