/**
 * A tab's label in two parts: `head` may be cut short with an ellipsis, `tail` is kept. When
 * another open tab's title starts the same way, the tail starts where the two first differ, so
 * "socks-east" and "socks-west" still read apart in narrow tabs ("so…east", "so…west").
 */
export function tabLabelParts(title: string, others: readonly string[]): { head: string; tail: string } {
  const chars = Array.from(title);
  let shared = 0;
  for (const other of others) {
    if (other === title) continue;
    const them = Array.from(other);
    let n = 0;
    while (n < chars.length && n < them.length && chars[n] === them[n]) n++;
    shared = Math.max(shared, n);
  }
  // Nothing in common, or this title is the other's beginning: the plain cut shows the difference.
  if (shared === 0 || shared >= chars.length) return { head: title, tail: '' };
  return { head: chars.slice(0, shared).join(''), tail: chars.slice(shared).join('') };
}
