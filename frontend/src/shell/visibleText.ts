/**
 * Characters that change how text around them reads, or that look like a plain space or
 * nothing at all: bidi controls (U+202E shows "exe.txt" for "txt.exe"), line and paragraph
 * separators, C1 controls (NEL among them), no-break and other non-ASCII spaces, zero-width
 * characters and the byte-order mark.
 */
const HIDDEN = /[\u0080-\u00a0\u00ad\u061c\u1680\u180e\u2000-\u200f\u2028-\u202f\u205f-\u206f\u3000\ufeff]/g;

/** True when `text` holds a character `visibleText` would spell out. */
export function hasHiddenCharacters(text: string): boolean {
  HIDDEN.lastIndex = 0;
  return HIDDEN.test(text);
}

/** `text` with each hidden character spelled out as a `\u202E`-style escape. */
export function visibleText(text: string): string {
  return text.replace(HIDDEN, (char) => `\\u${char.charCodeAt(0).toString(16).toUpperCase().padStart(4, '0')}`);
}
