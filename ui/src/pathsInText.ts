// Finding file-system paths inside the page's messages, so that they can be
// drawn to wrap only after a separator (see screens/PathText).
//
// A path the page puts into a message itself (a backup file, a launch
// folder) is remembered when the message is made, so it is found whole even
// when it holds spaces ("…/Kelvara Desktop/backups/…"). Any other absolute
// path in a message, such as one in a core error, is found by its look and
// ends at the first space.

/** The path cut after each separator: "/a-b/c" gives "/", "a-b/", "c". */
export function pathParts(path: string): string[] {
  return path.split(/(?<=[/\\])/).filter((part) => part !== '');
}

const REMEMBERED_MAX = 32;
const remembered: string[] = [];

/** Notes a path that a message is about to name. */
export function rememberPath(path: string | null | undefined): void {
  if (!path || pathParts(path).length < 2) return;
  const known = remembered.indexOf(path);
  if (known >= 0) remembered.splice(known, 1);
  remembered.push(path);
  if (remembered.length > REMEMBERED_MAX) remembered.shift();
}

/** The paths remembered so far, most recent last. */
export function rememberedPaths(): readonly string[] {
  return remembered;
}

// An absolute path by its look: "/", "~/" or a drive letter, then anything up
// to a space; it needs a name after its first separator, so a lone " / "
// between words is no path.
const PATH_LOOK = /(?:~|[A-Za-z]:)?[/\\][^\s/\\]\S*/g;
// Sentence punctuation that follows a path rather than being part of it.
const TRAILING = /[.,;:!?。、，；：！？)）」』"”'’]+$/;

export interface TextPiece {
  text: string;
  path: boolean;
}

function pathsByLook(text: string): TextPiece[] {
  const pieces: TextPiece[] = [];
  let last = 0;
  for (const match of text.matchAll(PATH_LOOK)) {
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

/** A message's text split into plain pieces and the paths inside it. */
export function splitPaths(text: string, known: readonly string[] = remembered): TextPiece[] {
  // The longest known path first, so that one holding another wins.
  const candidates = [...known].sort((a, b) => b.length - a.length);
  for (const path of candidates) {
    const at = text.indexOf(path);
    if (at < 0) continue;
    return [
      ...splitPaths(text.slice(0, at), known),
      { text: path, path: true },
      ...splitPaths(text.slice(at + path.length), known),
    ].filter((piece) => piece.text !== '');
  }
  return pathsByLook(text);
}
