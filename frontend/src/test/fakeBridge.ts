import type { IpcChannel, IpcEvent, VorlaIpc } from '../shell/bridge';

export interface Call {
  cmd: string;
  args: Record<string, unknown>;
}

type Responder = (args: Record<string, unknown>) => unknown;

/**
 * An in-page stand-in for the desktop shell's injected object: records every
 * call, answers from a table of responders (a thrown value becomes the
 * rejection), and lets a test emit events and channel messages.
 */
export class FakeBridge implements VorlaIpc {
  readonly calls: Call[] = [];
  private readonly responders = new Map<string, Responder>();
  private readonly listeners = new Map<string, Set<(event: IpcEvent) => void>>();
  private readonly channels = new Map<number, (message: unknown) => void>();
  private nextChannel = 1;

  on(cmd: string, responder: Responder): this {
    this.responders.set(cmd, responder);
    return this;
  }

  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown> {
    // Serialise like the real bridge does, so channels arrive as their text.
    return this.respond(cmd, JSON.parse(JSON.stringify(args ?? {})) as Record<string, unknown>);
  }

  /** Records the bytes as `data`: the responder sees them as a Uint8Array. */
  invokeBytes(cmd: string, args: Record<string, unknown>, bytes: ArrayBuffer): Promise<unknown> {
    const sent = JSON.parse(JSON.stringify(args ?? {})) as Record<string, unknown>;
    return this.respond(cmd, { ...sent, data: new Uint8Array(bytes.slice(0)) });
  }

  /** Takes every File as picked: a Blob that is no File goes in pieces. */
  canSendFile(file: Blob): boolean {
    return file instanceof File;
  }

  /** Records the file as `file`, beside the arguments as they were serialised. */
  invokeFile(cmd: string, args: Record<string, unknown>, file: File): Promise<unknown> {
    const sent = JSON.parse(JSON.stringify(args ?? {})) as Record<string, unknown>;
    return this.respond(cmd, { ...sent, file });
  }

  private respond(cmd: string, sent: Record<string, unknown>): Promise<unknown> {
    this.calls.push({ cmd, args: sent });
    const responder = this.responders.get(cmd);
    if (!responder) return Promise.resolve(null);
    try {
      return Promise.resolve(responder(sent));
    } catch (error) {
      return Promise.reject(error);
    }
  }

  listen(event: string, handler: (event: IpcEvent) => void): () => void {
    let set = this.listeners.get(event);
    if (!set) this.listeners.set(event, (set = new Set()));
    set.add(handler);
    return () => set!.delete(handler);
  }

  channel(onmessage: (message: unknown) => void): IpcChannel {
    const id = this.nextChannel++;
    this.channels.set(id, onmessage);
    return { id, toJSON: () => `__CHANNEL__:${id}`, close: () => this.channels.delete(id) };
  }

  __emit(event: string, json: string): void {
    const payload = JSON.parse(json);
    for (const handler of [...(this.listeners.get(event) ?? [])]) handler({ event, payload });
  }

  __channel(id: number, json: string): void {
    this.channels.get(id)?.(JSON.parse(json));
  }

  emit(event: string, payload: unknown): void {
    this.__emit(event, JSON.stringify(payload));
  }

  commands(): string[] {
    return this.calls.map((call) => call.cmd);
  }

  openChannels(): number {
    return this.channels.size;
  }
}

export function installFakeBridge(): FakeBridge {
  const bridge = new FakeBridge();
  window.__VORLA_IPC__ = bridge;
  return bridge;
}
