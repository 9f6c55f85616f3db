/** Text rules the terminal views apply to session output. */

// ESC "[", parameter bytes 0x30-0x3F, intermediate bytes 0x20-0x2F, one final byte 0x40-0x7E.
const CSI = /\x1b\[[0-?]*[ -/]*[@-~]/g;

/** Removes every CSI control sequence; other escape sequences stay. */
export function stripCsi(text: string): string {
  // Most output of a flood has no escape at all: it costs no pass of the expression then.
  if (!text.includes('\x1b')) return text;
  return text.replace(CSI, '');
}

const MARKER = /^VORLA_CONNECTED\r?\n?/;

/**
 * Removes the login marker line that output flagged by the back end begins with (with one
 * CR and one LF where present). The marker text anywhere else is the server's own and stays.
 */
export function removeLoginMarker(text: string): string {
  return text.replace(MARKER, '');
}

// OSC (to BEL or ST) and the other string sequences, which put nothing on the line.
const OSC = /\x1b\][^\x07\x1b]*(?:\x07|\x1b\\)?/g;

/** What stays on the cursor's line: the text after the last line break or carriage return. */
export function currentLineOf(text: string): string {
  const visible = stripCsi(text).replace(OSC, '');
  const cut = Math.max(visible.lastIndexOf('\n'), visible.lastIndexOf('\r'));
  return visible.slice(cut + 1);
}

// A line ending in a question for a password, passphrase or PIN ("[sudo] password for x: ",
// "Enter passphrase for key '…': ", "Password:", "…的密码：").
const SECRET_PROMPT = /(password|passphrase|passcode|\bpin|密码|口令)[^\n]*[:：]\s*$/i;

/** Whether the cursor's line is asking for a secret, so the answer must not be recorded. */
export function isSecretPrompt(line: string): boolean {
  return SECRET_PROMPT.test(line);
}
