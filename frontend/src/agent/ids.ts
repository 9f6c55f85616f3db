/**
 * Ids of conversations, messages and agent commands: "ai-", the milliseconds since
 * the epoch, "-" and up to six base-36 digits of a random fraction. Only letters,
 * digits and hyphens, so a command id can stand inside the terminal markers.
 */
export function makeAgentId(now: number = Date.now(), random: number = Math.random()): string {
  const digits = random.toString(36).split('.')[1] ?? '';
  return `ai-${now}-${digits.slice(0, 6)}`;
}
