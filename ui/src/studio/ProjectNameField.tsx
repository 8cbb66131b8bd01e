// A project's name field: every keystroke renames, leaving the field (or
// Enter) commits the trimmed name.

import { MAX_NAME_LENGTH } from './projectStore';

export function ProjectNameField(props: {
  className: string;
  label: string;
  value: string;
  onChange(name: string): void;
  onCommit(): void;
}) {
  return (
    <input
      className={`text-input ${props.className}`}
      aria-label={props.label}
      maxLength={MAX_NAME_LENGTH}
      value={props.value}
      onChange={(event) => props.onChange(event.target.value)}
      onBlur={props.onCommit}
      onKeyDown={(event) => {
        if (event.key === 'Enter') event.currentTarget.blur();
      }}
    />
  );
}
