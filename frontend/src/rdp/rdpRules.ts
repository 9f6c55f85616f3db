/** Fixed numbers of the remote-desktop view. */
export const RDP_CONNECT_TIMEOUT_MS = 20_000;
export const RDP_RESIZE_DEBOUNCE_MS = 120;
export const RDP_MAX_DESKTOP_AREA = 1_440_000;
export const RDP_OUTBOUND_MESSAGE_SIZE_LIMIT = 4_194_304;
export const RDP_LOG_LEVEL = 'info';
/** The client's "fit" scale: the whole desktop, as large as its place allows, at its own aspect. */
export const RDP_SCALE_FIT = 1;

export const RDP_HIDDEN_CONTAINER_TEXT = 'RDP 容器当前不可见，无法初始化远程桌面尺寸';

const KIND_TEXTS: Record<number, string> = {
  1: '密码错误',
  2: '登录失败',
  3: '访问被拒绝',
  4: 'RDCleanPath 代理错误',
  5: '代理连接失败',
  6: 'RDP 协商失败',
};
export const RDP_GENERIC_ERROR_TEXT = 'RDP 错误';

export function rdpErrorKindText(kind: number): string {
  return KIND_TEXTS[kind] ?? RDP_GENERIC_ERROR_TEXT;
}

export interface DesktopSize {
  width: number;
  height: number;
}

/** "host:port", as the proxy expects the destination. */
export function rdpDestination(host: { host: string; port: number }): string {
  return `${host.host}:${host.port}`;
}

/** The container's size, scaled down to at most 1,440,000 pixels; none when hidden or empty. */
export function fitRdpDesktopSize(container: Element | null | undefined): DesktopSize | undefined {
  if (!container || !container.isConnected || container.getClientRects().length === 0) return undefined;
  const width = Math.floor(container.clientWidth);
  const height = Math.floor(container.clientHeight);
  return fitDesktopArea(width, height);
}

export function fitDesktopArea(width: number, height: number): DesktopSize | undefined {
  if (!(width > 0) || !(height > 0)) return undefined;
  const area = width * height;
  if (area <= RDP_MAX_DESKTOP_AREA) return { width, height };
  const scale = Math.sqrt(RDP_MAX_DESKTOP_AREA / area);
  return { width: Math.max(1, Math.floor(width * scale)), height: Math.max(1, Math.floor(height * scale)) };
}

export function connectTimeoutText(destination: string): string {
  return `连接超时：${destination} 在 ${RDP_CONNECT_TIMEOUT_MS / 1000} 秒内未完成 RDP 握手`;
}

export interface RdpProxyStatus {
  phase: string;
  clientToServerBytes: number;
  serverToClientBytes: number;
}

export function proxyStatusLine(status: RdpProxyStatus): string {
  return `代理状态：${status.phase}；client->server=${status.clientToServerBytes} bytes；server->client=${status.serverToClientBytes} bytes`;
}

function plainText(value: unknown): string {
  try {
    return String(value);
  } catch {
    return Object.prototype.toString.call(value);
  }
}

function call(value: unknown, name: string): unknown {
  const member = (value as Record<string, unknown>)[name];
  if (typeof member !== 'function') return member;
  try {
    return (member as () => unknown).call(value);
  } catch {
    return undefined;
  }
}

/** The message of a client error: plain errors, texts, and the client's error objects. */
export function rdpErrorMessage(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (typeof error === 'string') return error;
  if (error === null || typeof error !== 'object') return plainText(error);
  const record = error as Record<string, unknown>;
  let message: string | undefined;
  if (typeof record.message === 'string') message = record.message;
  else {
    const reason = call(error, 'reason');
    if (typeof reason === 'string') message = reason;
  }
  const kind = call(error, 'kind');
  if (message !== undefined) return typeof kind === 'number' ? `${rdpErrorKindText(kind)}: ${message}` : message;
  if (typeof kind === 'number') {
    const backtrace = call(error, 'backtrace');
    const first = typeof backtrace === 'string' ? backtrace.split('\n')[0].trim() : '';
    return first ? `${rdpErrorKindText(kind)}: ${first}` : rdpErrorKindText(kind);
  }
  try {
    const json = JSON.stringify(error);
    if (json !== undefined) return json;
  } catch {
    // Falls through to the plain form.
  }
  return plainText(error);
}

/** Whether the proxy's own error tells more than the client's message. */
export function asksForProxyError(message: string): boolean {
  return message.includes('WebSocket connection failed') || message.includes('RDCleanPath') || message === RDP_GENERIC_ERROR_TEXT;
}

/**
 * The failure text of a run: the client's message, replaced by the proxy's own error
 * when the message only says the WebSocket or RDCleanPath exchange failed.
 */
export async function rdpFailureText(
  error: unknown,
  sessionId: string | undefined,
  proxyError: (sessionId: string) => Promise<string | null | undefined>,
): Promise<string> {
  const message = rdpErrorMessage(error);
  if (!sessionId || !asksForProxyError(message)) return message;
  try {
    const answer = await proxyError(sessionId);
    if (typeof answer === 'string' && answer.trim() !== '') return answer;
  } catch {
    // Keeps the client's message.
  }
  return message;
}
