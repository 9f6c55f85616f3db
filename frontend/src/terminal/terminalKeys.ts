/** Keys, pointer rules and link rules of the terminal widget; pure so they can be tested. */

export type ClipboardAction = 'copy' | 'paste';

interface KeyLike {
  key: string;
  code?: string;
  ctrlKey: boolean;
  shiftKey: boolean;
  metaKey: boolean;
  altKey?: boolean;
}

function letter(event: KeyLike): string {
  if (event.code?.startsWith('Key')) return event.code.slice(3).toLowerCase();
  return event.key.toLowerCase();
}

/** Ctrl+Shift+C / Ctrl+Shift+V, and on macOS also Cmd+C / Cmd+V; anything else goes to the terminal. */
export function clipboardActionFor(event: KeyLike, mac: boolean): ClipboardAction | null {
  const key = letter(event);
  if (key !== 'c' && key !== 'v') return null;
  const ctrlShift = event.ctrlKey && event.shiftKey && !event.metaKey;
  const cmd = mac && event.metaKey && !event.ctrlKey && !event.shiftKey;
  if (!ctrlShift && !cmd) return null;
  return key === 'c' ? 'copy' : 'paste';
}

/** macOS, for the link modifier and the menu's hints: the platform name names a Mac or an iOS device. */
export function isMacPlatform(platform: string): boolean {
  return /Mac|iPhone|iPad|iPod/.test(platform);
}

/** A link opens only while Ctrl (Cmd on macOS) is held. */
export function linkActivates(event: { ctrlKey: boolean; metaKey: boolean }, mac: boolean): boolean {
  return mac ? event.metaKey : event.ctrlKey;
}

/** Web addresses in the output: http(s) in one case, no closing punctuation at the end. */
export const WEB_ADDRESS = /(https?|HTTPS?):[/]{2}[^\s"'!*(){}|\\^<>`]*[^\s"':,.!?{}|\\^~[\]`()<>]/;

export function findWebAddresses(text: string): string[] {
  return [...text.matchAll(new RegExp(WEB_ADDRESS.source, 'g'))].map((match) => match[0]);
}
