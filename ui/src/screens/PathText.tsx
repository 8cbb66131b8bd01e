// File-system paths as the page shows them: a path may wrap only after a
// "/" (or a "\"), never at a hyphen or elsewhere inside a name. Each name
// with its separator is one inline block, so the line breaks between blocks;
// a name wider than the whole line on its own still wraps inside its block
// instead of running out of it. The text itself is unchanged, so a copied
// path is the path.

import { Fragment } from 'react';

import { pathParts, splitPaths } from '../pathsInText';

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

/** A message that may name paths: each path wraps only after its separators. */
export function TextWithPaths(props: { text: string }) {
  return (
    <>
      {splitPaths(props.text).map((piece, i) =>
        piece.path ? <PathText key={i} path={piece.text} /> : <Fragment key={i}>{piece.text}</Fragment>,
      )}
    </>
  );
}
