// The prompt of a generation node: a multi-line field that reports its text
// only outside input-method composition, so a Chinese or Japanese prompt is
// set once the composition ends, not with every intermediate keystroke.

import { useEffect, useRef, useState } from 'react';

export function PromptField(props: { value: string; placeholder: string; label: string; onChange(text: string): void }) {
  const { value, onChange } = props;
  const [text, setText] = useState(value);
  const textRef = useRef(value);
  const composing = useRef(false);

  const show = (next: string) => {
    textRef.current = next;
    setText(next);
  };

  // A new value from outside replaces the text only while not composing.
  useEffect(() => {
    if (!composing.current && value !== textRef.current) show(value);
  }, [value]);

  return (
    <textarea
      className="text-input flow-textarea nodrag nowheel"
      aria-label={props.label}
      placeholder={props.placeholder}
      value={text}
      rows={3}
      onChange={(event) => {
        show(event.target.value);
        if (!composing.current) onChange(event.target.value);
      }}
      onCompositionStart={() => {
        composing.current = true;
      }}
      onCompositionEnd={(event) => {
        composing.current = false;
        show(event.currentTarget.value);
        onChange(event.currentTarget.value);
      }}
      onBlur={(event) => {
        if (!composing.current) return;
        composing.current = false;
        onChange(event.currentTarget.value);
      }}
    />
  );
}
