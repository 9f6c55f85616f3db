import { reportTerminalOutputWritten } from '../shell/bridge';

// Reports go out in batches: one message per 16K units written keeps the shell's count
// close enough (its watermarks are 64K and 256K) without a message per chunk.
const BATCH = 16 * 1024;
const pending = new Map<string, number>();

/**
 * The view draws this session and will report what it has written. Said at once, so the
 * shell holds the session back from its first burst on (a fast producer such as `yes`
 * would otherwise flood the page before the first batch is reported).
 */
export function announceOutputConsumer(sessionId: string): void {
  pending.delete(sessionId);
  reportTerminalOutputWritten(sessionId, 0);
}

/** `units` of a session's output have been written into its terminal (or set aside for good). */
export function acknowledgeOutput(sessionId: string, units: number): void {
  if (units <= 0) return;
  const total = (pending.get(sessionId) ?? 0) + units;
  if (total < BATCH) {
    pending.set(sessionId, total);
    return;
  }
  pending.delete(sessionId);
  reportTerminalOutputWritten(sessionId, total);
}

/** The session is over: nothing more to report for it. */
export function forgetOutputAcks(sessionId: string): void {
  pending.delete(sessionId);
}
