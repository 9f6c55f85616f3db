/**
 * Server-sent events as all three chat routes deliver them: events end at an
 * empty line (LF or CR LF line ends); of an event only its "data:" lines count,
 * each trimmed after the prefix and joined with line feeds. Text left when the
 * stream ends is read as one last event.
 */

const EVENT_END = /\r?\n\r?\n/;

/** The data of one raw event, or null when it has no "data:" line. */
export function eventData(raw: string): string | null {
  const lines = raw
    .split(/\r?\n/)
    .filter((line) => line.startsWith('data:'))
    .map((line) => line.slice(5).trim());
  return lines.length === 0 ? null : lines.join('\n');
}

/** Cuts decoded text into event data as it arrives. */
export class SseSplitter {
  private buffer = '';

  /** Data of the events completed by this piece of text. */
  push(text: string): string[] {
    this.buffer += text;
    const out: string[] = [];
    for (;;) {
      const match = EVENT_END.exec(this.buffer);
      if (!match) break;
      const data = eventData(this.buffer.slice(0, match.index));
      this.buffer = this.buffer.slice(match.index + match[0].length);
      if (data !== null) out.push(data);
    }
    return out;
  }

  /** The remainder as a last event, when it holds data. */
  finish(): string[] {
    const rest = this.buffer.trim();
    this.buffer = '';
    if (rest === '') return [];
    const data = eventData(rest);
    return data === null ? [] : [data];
  }
}

/**
 * Reads a streamed body as UTF-8 and hands each event's data to `onData` in order.
 * A throw from `onData` ends the reading and rejects with it.
 */
export async function readEventStream(
  body: ReadableStream<Uint8Array>,
  onData: (data: string) => void,
  signal?: AbortSignal,
): Promise<void> {
  const reader = body.getReader();
  const decoder = new TextDecoder('utf-8');
  const splitter = new SseSplitter();
  const abort = () => void reader.cancel().catch(() => {});
  signal?.addEventListener('abort', abort);
  try {
    for (;;) {
      if (signal?.aborted) throw abortError(signal);
      const { done, value } = await reader.read();
      if (signal?.aborted) throw abortError(signal);
      if (done) break;
      for (const data of splitter.push(decoder.decode(value, { stream: true }))) onData(data);
    }
    for (const data of splitter.push(decoder.decode())) onData(data);
    for (const data of splitter.finish()) onData(data);
  } catch (error) {
    void reader.cancel().catch(() => {});
    throw error;
  } finally {
    signal?.removeEventListener('abort', abort);
  }
}

function abortError(signal: AbortSignal): unknown {
  return signal.reason ?? new DOMException('The operation was aborted.', 'AbortError');
}
