import { describe, expect, it, vi } from 'vitest';
import {
  connectTimeoutText,
  fitDesktopArea,
  fitRdpDesktopSize,
  proxyStatusLine,
  rdpDestination,
  rdpErrorMessage,
  rdpFailureText,
} from './rdpRules';

describe('fitRdpDesktopSize', () => {
  it.each([
    [1920, 1080, { width: 1600, height: 900 }],
    [2560, 1440, { width: 1600, height: 900 }],
    [1200, 1200, { width: 1200, height: 1200 }],
    [1280, 720, { width: 1280, height: 720 }],
    [1_440_001, 1, { width: 1_440_000, height: 1 }],
    // A side that rounds down to 0 stays 1.
    [100_000_000, 1, { width: 12_000_000, height: 1 }],
    [0, 800, undefined],
    [800, 0, undefined],
    [-5, 800, undefined],
  ])('%i × %i', (width, height, size) => {
    expect(fitDesktopArea(width, height)).toEqual(size);
  });

  it('gives none for a container that is detached or has no layout box', () => {
    const element = document.createElement('div');
    expect(fitRdpDesktopSize(element)).toBeUndefined();
    document.body.append(element);
    // jsdom lays nothing out: an attached element without boxes counts as hidden.
    expect(fitRdpDesktopSize(element)).toBeUndefined();
    vi.spyOn(element, 'getClientRects').mockReturnValue([new DOMRect(0, 0, 1, 1)] as unknown as DOMRectList);
    vi.spyOn(element, 'clientWidth', 'get').mockReturnValue(1920);
    vi.spyOn(element, 'clientHeight', 'get').mockReturnValue(1080);
    expect(fitRdpDesktopSize(element)).toEqual({ width: 1600, height: 900 });
    element.remove();
    expect(fitRdpDesktopSize(null)).toBeUndefined();
  });
});

const ironError = (kind: number, backtrace = '', extra: Record<string, unknown> = {}) => ({
  kind: () => kind,
  backtrace: () => backtrace,
  rdcleanpathDetails: () => undefined,
  ...extra,
});

describe('rdpFailureText', () => {
  it.each([
    ['plain error', new Error('boom'), 'boom'],
    ['text', 'went away', 'went away'],
    ['kind 1 with a message', ironError(1, 'x', { message: 'bad credentials' }), '密码错误: bad credentials'],
    ['kind 2 with a reason text', ironError(2, '', { reason: 'denied by policy' }), '登录失败: denied by policy'],
    ['kind 3 with a reason function', ironError(3, '', { reason: () => 'no rights' }), '访问被拒绝: no rights'],
    ['kind 5 with a backtrace', ironError(5, '  connect refused  \n  at frame 2'), '代理连接失败: connect refused'],
    ['kind 6 without backtrace', ironError(6), 'RDP 协商失败'],
    ['unknown kind', ironError(9, 'deep'), 'RDP 错误: deep'],
    ['message without kind', { message: 'closed' }, 'closed'],
    ['other object', { code: 7 }, '{"code":7}'],
    ['number', 42, '42'],
  ])('%s', (_name, error, text) => {
    expect(rdpErrorMessage(error)).toBe(text);
  });

  it('an object that cannot be written as JSON falls back to its text form', () => {
    const looped: Record<string, unknown> = {};
    looped.self = looped;
    expect(rdpErrorMessage(looped)).toBe('[object Object]');
  });

  it.each([
    [
      'WebSocket failure',
      new Error('WebSocket connection failed'),
      'rdp proxy token validation failed',
      'rdp proxy token validation failed',
    ],
    ['RDCleanPath kind', ironError(4, 'bad response'), 'failed to connect to target', 'failed to connect to target'],
    ['bare generic kind', ironError(0), 'tls handshake failed', 'tls handshake failed'],
    ['blank proxy answer', new Error('WebSocket connection failed'), '   ', 'WebSocket connection failed'],
    ['no proxy error', new Error('WebSocket connection failed'), null, 'WebSocket connection failed'],
    ['other message', new Error('server closed'), 'ignored', 'server closed'],
    ['generic kind with text', ironError(0, 'detail'), 'ignored', 'RDP 错误: detail'],
  ])('proxy error for %s', async (_name, error, answer, text) => {
    const lookup = vi.fn(async () => answer);
    expect(await rdpFailureText(error, 'rdp-1', lookup)).toBe(text);
  });

  it('asks nothing without a session and keeps the message when the lookup fails', async () => {
    const lookup = vi.fn(async () => 'never');
    expect(await rdpFailureText(new Error('WebSocket connection failed'), undefined, lookup)).toBe('WebSocket connection failed');
    expect(lookup).not.toHaveBeenCalled();
    const failing = vi.fn(async () => Promise.reject('failed to lock RDP session errors'));
    expect(await rdpFailureText('RDCleanPath error', 'rdp-2', failing)).toBe('RDCleanPath error');
  });
});

describe('fixed texts', () => {
  it('composes the destination, the timeout and the proxy status line', () => {
    expect(rdpDestination({ host: 'win.lan', port: 3389 })).toBe('win.lan:3389');
    expect(connectTimeoutText('win.lan:3389')).toBe('连接超时：win.lan:3389 在 20 秒内未完成 RDP 握手');
    expect(proxyStatusLine({ phase: 'waiting for WebSocket client', clientToServerBytes: 0, serverToClientBytes: 12 })).toBe(
      '代理状态：waiting for WebSocket client；client->server=0 bytes；server->client=12 bytes',
    );
  });
});
