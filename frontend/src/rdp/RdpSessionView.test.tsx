import { act, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useConnectionStore } from '../hosts/connectionStore';
import { useTabStore } from '../shell/tabStore';
import { installFakeBridge, type FakeBridge } from '../test/fakeBridge';
import { resetStores } from '../test/stores';
import { setRdpClientLoader, type RdpUserInteraction } from './rdpClient';
import { RdpTabsLayer } from './RdpTabsLayer';

/** A stand-in for the web component: signals "ready" once attached, with a scripted handle. */
class FakeClient {
  configs: Record<string, unknown>[] = [];
  calls: string[] = [];
  connect: (config: Record<string, unknown>) => Promise<{ run(): Promise<unknown> }> = () => new Promise(() => {});
  inits = 0;

  handle(): RdpUserInteraction {
    const config: Record<string, unknown> = { extensions: [] };
    const builder = {
      withUsername: (v: string) => ((config.username = v), builder),
      withPassword: (v: string) => ((config.password = v), builder),
      withDestination: (v: string) => ((config.destination = v), builder),
      withProxyAddress: (v: string) => ((config.proxyAddress = v), builder),
      withAuthToken: (v: string) => ((config.authToken = v), builder),
      withServerDomain: (v: string) => ((config.serverDomain = v), builder),
      withDesktopSize: (v: { width: number; height: number }) => ((config.desktopSize = v), builder),
      withExtension: (v: unknown) => ((config.extensions as unknown[]).push(v), builder),
      build: () => config,
    };
    return {
      configBuilder: () => builder,
      connect: (built) => {
        this.configs.push(built as Record<string, unknown>);
        return this.connect(built as Record<string, unknown>);
      },
      resize: (w, h) => void this.calls.push(`resize ${w}x${h}`),
      setScale: (v) => void this.calls.push(`scale ${v}`),
      setVisibility: (v) => void this.calls.push(`visible ${v}`),
      setEnableClipboard: (v) => void this.calls.push(`clipboard ${v}`),
      setEnableAutoClipboard: (v) => void this.calls.push(`autoClipboard ${v}`),
      shutdown: () => void this.calls.push('shutdown'),
    };
  }
}

let client: FakeClient;
let bridge: FakeBridge;
let proxies = 0;

beforeEach(() => {
  resetStores();
  client = new FakeClient();
  const tag = 'fake-rdp-client';
  if (!customElements.get(tag)) {
    customElements.define(
      tag,
      class extends HTMLElement {
        connectedCallback() {
          queueMicrotask(() => this.dispatchEvent(new CustomEvent('ready', { detail: { irgUserInteraction: current.handle() } })));
        }
      },
    );
  }
  current = client;
  setRdpClientLoader(async () => ({
    bindings: {},
    init: async () => void client.inits++,
    extension: (name, value) => ({ [name]: value }),
    elementName: tag,
  }));
  // jsdom lays nothing out; give every element a visible 1920 × 1080 box.
  vi.spyOn(HTMLElement.prototype, 'getClientRects').mockReturnValue([new DOMRect(0, 0, 1, 1)] as unknown as DOMRectList);
  vi.spyOn(HTMLElement.prototype, 'clientWidth', 'get').mockReturnValue(1920);
  vi.spyOn(HTMLElement.prototype, 'clientHeight', 'get').mockReturnValue(1080);
  globalThis.ResizeObserver = class {
    observe() {}
    disconnect() {}
    unobserve() {}
  } as unknown as typeof ResizeObserver;

  bridge = installFakeBridge();
  proxies = 0;
  bridge.on('keychain_get_secret', ({ id }) => {
    if (id === 'conn:desk:password') return ' s3cret ';
    throw 'No matching entry found in secure storage';
  });
  bridge.on('start_rdp_proxy', () => {
    proxies += 1;
    return { sessionId: `rdp-${proxies}`, proxyAddress: `ws://127.0.0.1:4000${proxies}`, authToken: `token-${proxies}` };
  });
  bridge.on('get_rdp_proxy_status', () => ({ phase: 'waiting for RDCleanPath request', clientToServerBytes: 0, serverToClientBytes: 0 }));
  bridge.on('get_rdp_proxy_error', () => 'rdp proxy token validation failed');
});

afterEach(() => {
  setRdpClientLoader(null);
  vi.restoreAllMocks();
});

let current: FakeClient;

function openRdpTab(passwordRef = 'conn:desk:password', domain?: string) {
  act(() => {
    useConnectionStore.getState().addConnection({
      id: 'desk',
      name: 'Desk',
      protocol: 'rdp',
      host: 'win.lan',
      port: 3389,
      username: 'alice',
      authMethod: 'password',
      passwordRef,
      ...(domain ? { domain } : {}),
    });
    useTabStore.getState().addTab({ id: 'rdp-desk-1', title: 'Desk', type: 'rdp', connectionId: 'desk' });
  });
}

const calls = (cmd: string) => bridge.calls.filter((c) => c.cmd === cmd).map((c) => c.args);

describe('RdpSessionView', () => {
  it('connects through its own proxy with the trimmed password, fitted size and extensions, then stops it once on close', async () => {
    let finish!: (value: unknown) => void;
    client.connect = async () => ({ run: () => new Promise((resolve) => (finish = resolve)) });
    openRdpTab('conn:desk:password', ' CORP ');
    render(<RdpTabsLayer />);
    expect(screen.getByRole('status')).toHaveTextContent('Connecting to remote desktop win.lan:3389 ...');
    await waitFor(() => expect(screen.queryByRole('status')).toBeNull());

    expect(calls('start_rdp_proxy')).toEqual([{ connection: { host: 'win.lan', port: 3389 } }]);
    expect(client.configs).toEqual([
      {
        username: 'alice',
        password: 's3cret',
        destination: 'win.lan:3389',
        proxyAddress: 'ws://127.0.0.1:40001',
        authToken: 'token-1',
        serverDomain: 'CORP',
        desktopSize: { width: 1600, height: 900 },
        extensions: [{ display_control: true }, { enable_credssp: true }, { outbound_message_size_limit: 4_194_304 }],
      },
    ]);
    expect(client.calls.slice(0, 3)).toEqual(['visible true', 'clipboard true', 'autoClipboard true']);
    await waitFor(() => expect(client.calls).toContain('resize 1600x900'));
    // A resize the server may not follow is laid out again at the desktop's aspect.
    const resized = client.calls.indexOf('resize 1600x900');
    expect(client.calls.slice(resized, resized + 2)).toEqual(['resize 1600x900', 'scale 1']);
    expect(document.querySelector('.rdp-session')?.getAttribute('data-desktop-size')).toBe('1600x900');
    expect(client.inits).toBe(1);
    finish({ reason: () => 'closed' });

    act(() => useTabStore.getState().removeTab('rdp-desk-1'));
    expect(calls('stop_rdp_proxy')).toEqual([{ sessionId: 'rdp-1' }]);
    expect(client.calls).toContain('shutdown');
  });

  it('without a password fails before any back-end call', async () => {
    openRdpTab('conn:desk:missing');
    render(<RdpTabsLayer />);
    expect(await screen.findByRole('alert')).toHaveTextContent(
      'RDP connection failedSave a password for this RDP connection before connecting.',
    );
    expect(calls('start_rdp_proxy')).toEqual([]);
  });

  it('a tab closed while the client is connecting stops its proxy exactly once', async () => {
    openRdpTab();
    render(<RdpTabsLayer />);
    await waitFor(() => expect(client.configs).toHaveLength(1));
    act(() => useTabStore.getState().removeTab('rdp-desk-1'));
    expect(calls('stop_rdp_proxy')).toEqual([{ sessionId: 'rdp-1' }]);
    await Promise.resolve();
    expect(calls('stop_rdp_proxy')).toHaveLength(1);
  });

  it('a tab closed while its proxy starts stops the new proxy and never connects', async () => {
    let answer!: (value: unknown) => void;
    bridge.on('start_rdp_proxy', () => new Promise((resolve) => (answer = resolve)));
    openRdpTab();
    render(<RdpTabsLayer />);
    await waitFor(() => expect(calls('start_rdp_proxy')).toHaveLength(1));
    act(() => useTabStore.getState().removeTab('rdp-desk-1'));
    await act(async () => answer({ sessionId: 'rdp-late', proxyAddress: 'ws://127.0.0.1:1', authToken: 't' }));
    await waitFor(() => expect(calls('stop_rdp_proxy')).toEqual([{ sessionId: 'rdp-late' }]));
    expect(client.configs).toEqual([]);
  });

  it("replaces a WebSocket failure by the proxy's error and adds the proxy status line", async () => {
    client.connect = async () => Promise.reject({ kind: () => 4, backtrace: () => 'WebSocket connection failed\nmore' });
    openRdpTab();
    render(<RdpTabsLayer />);
    const alert = await screen.findByRole('alert');
    expect(alert.querySelector('.rdp-failure-text')!.textContent).toBe(
      'rdp proxy token validation failed\n代理状态：waiting for RDCleanPath request；client->server=0 bytes；server->client=0 bytes',
    );
  });

  it('a session that ends with an error shows the failure without the status line', async () => {
    let end!: (error: unknown) => void;
    client.connect = async () => ({ run: () => new Promise((_resolve, reject) => (end = reject)) });
    openRdpTab();
    render(<RdpTabsLayer />);
    await waitFor(() => expect(screen.queryByRole('status')).toBeNull());
    await act(async () => end({ kind: () => 1, message: 'logon denied' }));
    expect(screen.getByRole('alert').querySelector('.rdp-failure-text')!.textContent).toBe('密码错误: logon denied');
  });

  it('keeps an inactive tab mounted and connected, and names a tab whose host is gone', async () => {
    client.connect = async () => ({ run: () => new Promise(() => {}) });
    openRdpTab();
    act(() => {
      useTabStore.getState().addTab({ id: 'rdp-gone-2', title: 'Gone', type: 'rdp', connectionId: 'deleted' });
    });
    render(<RdpTabsLayer />);
    expect(screen.getByText('The connection config for this RDP tab is no longer available.')).toBeInTheDocument();
    await waitFor(() => expect(client.configs).toHaveLength(1));
    act(() => useTabStore.getState().setActiveTabId('home'));
    act(() => useTabStore.getState().setActiveTabId('rdp-desk-1'));
    expect(calls('start_rdp_proxy')).toHaveLength(1);
    expect(calls('stop_rdp_proxy')).toEqual([]);
    expect(document.querySelector('[data-tab-id="rdp-desk-1"]')).toHaveClass('rdp-tab-layer-active');
  });
});

describe('RdpSessionView re-runs', () => {
  it('keeps the session for an equal copy of the host record and restarts for a changed one', async () => {
    client.connect = async () => ({ run: () => new Promise(() => {}) });
    openRdpTab();
    render(<RdpTabsLayer />);
    await waitFor(() => expect(client.configs).toHaveLength(1));
    const host = useConnectionStore.getState().connections[0];
    // What a sync pull does: the same record as a new object.
    act(() => useConnectionStore.setState({ connections: [{ ...host }] }));
    await Promise.resolve();
    expect(calls('start_rdp_proxy')).toHaveLength(1);
    expect(calls('stop_rdp_proxy')).toEqual([]);

    act(() => useConnectionStore.getState().updateConnection('desk', { port: 3390 }));
    expect(calls('stop_rdp_proxy')).toEqual([{ sessionId: 'rdp-1' }]);
    await waitFor(() => expect(client.configs).toHaveLength(2));
    expect(client.configs[1]).toMatchObject({ destination: 'win.lan:3390', proxyAddress: 'ws://127.0.0.1:40002' });
  });
});
