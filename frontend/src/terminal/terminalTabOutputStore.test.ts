import { describe, expect, it } from 'vitest';
import { appendOutputText, createTerminalTabOutputStore, decidingTail, OUTPUT_LINE_LIMIT } from './terminalTabOutputStore';

const lines = (from: number, to: number, end = '\n') => Array.from({ length: to - from + 1 }, (_, i) => `line ${from + i}${end}`).join('');

describe('TerminalTabOutputStore', () => {
  it('3001 lines ending with a line feed keep the last 2999 lines and the empty piece', () => {
    const store = createTerminalTabOutputStore();
    store.getState().appendTabOutput('t', lines(1, 3001));
    const text = store.getState().tabOutputBuffers.t;
    const pieces = text.split('\n');
    expect(pieces).toHaveLength(OUTPUT_LINE_LIMIT);
    expect(pieces[0]).toBe('line 3');
    expect(pieces.at(-2)).toBe('line 3001');
    expect(pieces.at(-1)).toBe('');
  });

  it('keeps the text unchanged below the limit and drops CRs of kept breaks once it trims', () => {
    expect(appendOutputText({ text: 'a\r\n', lineFeeds: 1 }, 'b\r\n')).toMatchObject({ text: 'a\r\nb\r\n', lineFeeds: 2 });
    const full = lines(1, 2999, '\r\n');
    const trimmed = appendOutputText({ text: full, lineFeeds: 2999 }, 'x\r\ny');
    expect(trimmed.text.startsWith('line 2\nline 3\n')).toBe(true);
    expect(trimmed.text.endsWith('line 2999\nx\ny')).toBe(true);
    expect(trimmed.text.includes('\r')).toBe(false);
  });

  it('trims the same way whether output arrives at once or in small chunks', () => {
    const whole = createTerminalTabOutputStore();
    const pieces = createTerminalTabOutputStore();
    const text = lines(1, 4500, '\r\n');
    whole.getState().appendTabOutput('t', text);
    for (let at = 0; at < text.length; at += 37) pieces.getState().appendTabOutput('t', text.slice(at, at + 37));
    expect(pieces.getState().tabOutputBuffers.t).toBe(whole.getState().tabOutputBuffers.t);
  });

  // What the buffer must hold after any chunking: the text as it came while it fits, else its
  // last 3000 pieces joined with bare line feeds.
  const expected = (text: string) => {
    if (text.split('\n').length <= OUTPUT_LINE_LIMIT) return text;
    return text.replace(/\r\n/g, '\n').split('\n').slice(-OUTPUT_LINE_LIMIT).join('\n');
  };
  const floods: [string, string][] = [
    ['numbered CR LF lines', lines(1, 4500, '\r\n')],
    ['yes', 'y\r\n'.repeat(6000)],
    ['a full buffer, then one chunk longer than the limit', lines(1, 2999, '\r\n') + lines(5000, 9000, '\r\n')],
    ['lone CRs and a CR LF across every boundary', 'a\rb\r\n'.repeat(3500) + 'tail\r'],
  ];
  it.each(floods.flatMap(([name, text]) => [5, 37, 8192, text.length].map((size) => [name, size, text] as const)))(
    '%s in chunks of %i keeps the last pieces',
    (_name, size, text) => {
      let buffer = { text: '', lineFeeds: 0 };
      for (let at = 0; at < text.length; at += size) buffer = appendOutputText(buffer, text.slice(at, at + size));
      expect(buffer.text).toBe(expected(text));
      expect(buffer.lineFeeds).toBe(buffer.text.split('\n').length - 1);
    },
  );

  it('keeps keys apart, ignores empty text and clears', () => {
    const store = createTerminalTabOutputStore();
    const s = store.getState();
    s.setTabSessionId('tab', 'term-1');
    s.setTabSessionId('tab::bottom-terminal', 'term-2');
    s.appendTabOutput('tab', 'main');
    s.appendTabOutput('tab::bottom-terminal', 'sub');
    const before = store.getState().tabOutputBuffers;
    s.appendTabOutput('tab', '');
    expect(store.getState().tabOutputBuffers).toBe(before);
    expect(store.getState()).toMatchObject({
      tabSessionIds: { tab: 'term-1', 'tab::bottom-terminal': 'term-2' },
      tabOutputBuffers: { tab: 'main', 'tab::bottom-terminal': 'sub' },
    });
    s.setTabSessionId('tab', null);
    s.clearTabOutput('tab');
    s.appendTabOutput('tab', 'fresh');
    expect(store.getState().tabSessionIds).toEqual({ 'tab::bottom-terminal': 'term-2' });
    expect(store.getState().tabOutputBuffers.tab).toBe('fresh');
  });

  it.each([
    { what: 'fewer line feeds than kept', text: 'y\r\n'.repeat(OUTPUT_LINE_LIMIT - 1), whole: true },
    { what: 'exactly as many as kept', text: 'y\r\n'.repeat(OUTPUT_LINE_LIMIT), whole: false },
    { what: 'a flood in CR LF lines, its last line cut', text: 'line\r\n'.repeat(OUTPUT_LINE_LIMIT + 50) + 'cut', whole: false },
    { what: 'a flood of bare line feeds', text: 'a\n'.repeat(3 * OUTPUT_LINE_LIMIT), whole: false },
  ])('appending only the deciding tail of $what gives the same buffer', ({ text, whole }) => {
    const tail = decidingTail(text);
    expect(tail === text).toBe(whole);
    const bases = [
      { text: '', lineFeeds: 0 },
      { text: 'old\r\nline\r', lineFeeds: 1 },
      { text: 'old\n'.repeat(OUTPUT_LINE_LIMIT - 1), lineFeeds: OUTPUT_LINE_LIMIT - 1, bare: true },
    ];
    for (const base of bases) expect(appendOutputText(base, tail)).toEqual(appendOutputText(base, text));
  });
});
