// File-system paths as the page shows them: a path may wrap only after a
// "/" (or a "\"), never at a hyphen or elsewhere inside a name. Each name
// with its separator is one inline block, so the line breaks between blocks;
// a name wider than the whole line on its own still wraps inside its block
// instead of running out of it. The text itself is unchanged, so a copied
// path is the path.

import { Fragment, type ReactNode } from 'react';

/** The path cut after each separator: "/a-b/c" gives "/", "a-b/", "c". */
export function pathParts(path: string): string[] {
  return path.split(/(?<=[/\\])/).filter((part) => part !== '');
}

export function PathText(props: { path: string }) {
  const parts = pathParts(props.path);
  return (
    <>
      {parts.map((part, i) => (
        <Fragment key={i}>
          <span className="path-part">{part}</span>
          {i < parts.length - 1 && <wbr />}
        </Fragment>
      ))}
    </>
  );
}

// An absolute path inside a message: "/", "~/" or a drive letter, then
// anything up to a space; it needs a name after its first separator, so a
// lone " / " between words is no path.
const PATH_IN_TEXT = /(?:~|[A-Za-z]:)?[/\\][^\s/\\]\S*/g;
// Sentence punctuation that follows a path rather than being part of it.
const TRAILING = /[.,;:!?。、，；：！？)）」』"”'’]+$/;

/** A message's text split into plain pieces and the paths inside it. */
export function splitPaths(text: string): { text: string; path: boolean }[] {
  const pieces: { text: string; path: boolean }[] = [];
  let last = 0;
  for (const match of text.matchAll(PATH_IN_TEXT)) {
    const start = match.index;
    // A path begins a word: at the start of the text or after a space.
    if (start > 0 && !/\s/.test(text[start - 1])) continue;
    const path = match[0].replace(TRAILING, '');
    if (pathParts(path).length < 2) continue;
    if (start > last) pieces.push({ text: text.slice(last, start), path: false });
    pieces.push({ text: path, path: true });
    last = start + path.length;
  }
  if (last < text.length) pieces.push({ text: text.slice(last), path: false });
  return pieces;
}

/** A message that may name paths: each path wraps only after its separators. */
export function TextWithPaths(props: { text: string }): ReactNode {
  return (
    <>
      {splitPaths(props.text).map((piece, i) =>
        piece.path ? <PathText key={i} path={piece.text} /> : <Fragment key={i}>{piece.text}</Fragment>,
      )}
    </>
  );
}
