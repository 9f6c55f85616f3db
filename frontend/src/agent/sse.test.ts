// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { readEventStream, SseSplitter } from './sse';

function splitAll(text: string, cuts: number[]): string[] {
  const splitter = new SseSplitter();
  const out: string[] = [];
  let from = 0;
  for (const cut of [...cuts, text.length]) {
    out.push(...splitter.push(text.slice(from, cut)));
    from = cut;
  }
  return [...out, ...splitter.finish()];
}

function everySplit(text: string): number[][] {
  const splits: number[][] = [];
  for (let a = 0; a <= text.length; a += 1) {
    splits.push([a]);
    for (let b = a; b <= text.length; b += 3) splits.push([a, b]);
  }
  return splits;
}

describe('event stream splitter', () => {
  it.each([
    ['LF events', 'data: one\n\ndata: two\n\n', ['one', 'two']],
    ['CR LF events', 'data: one\r\n\r\ndata: two\r\n\r\n', ['one', 'two']],
    ['mixed line ends', 'data: one\r\n\ndata: two\n\r\n', ['one', 'two']],
    ['several data lines join with LF', 'data: a\ndata:  b \n\n', ['a\nb']],
    ['other fields ignored', 'event: content_block_delta\nid: 7\n: comment\ndata: x\n\n', ['x']],
    ['an event without data is skipped', 'event: ping\n\ndata: y\n\n', ['y']],
    ['no final blank line: the rest is the last event', 'data: one\n\ndata: [DONE]', ['one', '[DONE]']],
    ['a remainder of blanks gives nothing', 'data: one\n\n \n', ['one']],
    ['empty data is kept as empty', 'data:\n\n', ['']],
  ])('%s, in every split', (_name, text, expected) => {
    for (const cuts of everySplit(text)) expect(splitAll(text, cuts)).toEqual(expected);
  });

  it('decodes UTF-8 split inside a character and inside "data:"', async () => {
    const bytes = new TextEncoder().encode('dat' + 'a: 你好\n\ndata: ok');
    // One byte per chunk cuts the prefix and every multi-byte character.
    const body = new ReadableStream<Uint8Array>({
      start(controller) {
        for (const byte of bytes) controller.enqueue(new Uint8Array([byte]));
        controller.close();
      },
    });
    const seen: string[] = [];
    await readEventStream(body, (data) => seen.push(data));
    expect(seen).toEqual(['你好', 'ok']);
  });

  it('stops reading when aborted and when the handler throws', async () => {
    const endless = () =>
      new ReadableStream<Uint8Array>({
        pull(controller) {
          controller.enqueue(new TextEncoder().encode('data: tick\n\n'));
          return new Promise((resolve) => setTimeout(resolve, 1));
        },
      });
    const controller = new AbortController();
    let count = 0;
    await expect(
      readEventStream(
        endless(),
        () => {
          if (++count === 3) controller.abort();
        },
        controller.signal,
      ),
    ).rejects.toBeDefined();
    expect(count).toBe(3);
    await expect(
      readEventStream(endless(), () => {
        throw new SyntaxError('bad payload');
      }),
    ).rejects.toThrow('bad payload');
  });
});
