import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useConnectionStore, type HostRecord } from '../hosts/connectionStore';
import type { VorlaIpc } from '../shell/bridge';
import { installFakeBridge, type FakeBridge } from '../test/fakeBridge';
import { widgetFor, type FakeWidget } from '../test/fakeWidget';
import { resetStores } from '../test/stores';
import type { ConnectionStatus } from './outputRules';
import { useTerminalTabOutputStore } from './terminalTabOutputStore';
import { TerminalView } from './TerminalView';
import { MIN_PIECE } from './writeQueue';
import { testHost } from '../test/hosts';

const TAB = 'tab-1';

function sshHost(extra: Partial<HostRecord> = {}): HostRecord {
  return testHost({ port: 2222, username: 'vorlatest', ...extra });
}

let bridge: FakeBridge;
let resolveStart: ((id: string) => void) | null;
let statuses: (ConnectionStatus | null)[];

/** Starts answer only when the test says so, so it can emit events meanwhile. */
function deferStarts() {
  for (const cmd of ['start_local_terminal', 'start_ssh_terminal', 'start_telnet_terminal']) {
    bridge.on(cmd, () => new Promise<string>((resolve) => (resolveStart = resolve)));
  }
}

async function flush() {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(0);
  });
}

async function mount(host: HostRecord | null, key = TAB) {
  if (host) useConnectionStore.setState({ connections: [host] });
  const view = render(<TerminalView connection={host} tabId={key} onConnectionStatusChange={(status) => statuses.push(status)} />);
  await flush();
  return view;
}

async function started(id: string) {
  await act(async () => {
    resolveStart?.(id);
    await vi.advanceTimersByTimeAsync(0);
  });
}

function output(sessionId: string, data: string) {
  act(() => bridge.emit('terminal-output', { sessionId, data }));
}

/** Output the back end flagged as beginning with the client's own login marker line. */
function login(sessionId: string, data: string) {
  act(() => bridge.emit('terminal-output', { sessionId, data, loginMarker: true }));
}

const widget = (key = TAB): FakeWidget => widgetFor(key)!;
const writes = () => bridge.calls.filter((call) => call.cmd === 'write_to_terminal').map((call) => call.args.data);
const history = () => bridge.calls.filter((call) => call.cmd === 'snippets_history_add').map((call) => call.args.payload);

beforeEach(() => {
  vi.useFakeTimers();
  resetStores();
  useTerminalTabOutputStore.setState({ tabSessionIds: {}, tabOutputBuffers: {} });
  bridge = installFakeBridge();
  resolveStart = null;
  statuses = [];
  deferStarts();
});

afterEach(() => {
  vi.useRealTimers();
});

describe('TerminalView start sequence', () => {
  it('holds output that arrives before the start returns and replays it in order', async () => {
    await mount(null);
    expect(bridge.commands()).toContain('start_local_terminal');
    output('term-1', 'first ');
    output('term-other', 'not mine');
    output('term-1', 'second');
    await started('term-1');
    expect(widget().text()).toBe('first second');
    expect(useTerminalTabOutputStore.getState()).toMatchObject({
      tabSessionIds: { [TAB]: 'term-1' },
      tabOutputBuffers: { [TAB]: 'first second' },
    });
    output('term-1', '!');
    expect(widget().text()).toBe('first second!');
  });

  it('an exit that arrives during the start is replayed too, so the view does not wait forever', async () => {
    await mount(sshHost());
    output('term-1', 'ssh: connect to host 127.0.0.1 port 2222: Connection refused\r\n');
    act(() => bridge.emit('terminal-exit', { sessionId: 'term-1' }));
    await started('term-1');
    expect(statuses.at(-1)).toBe('failed');
    expect(widget().text()).toContain('[process exited]');
    expect(useTerminalTabOutputStore.getState().tabSessionIds[TAB]).toBeUndefined();
  });

  it('a view closed while its start is pending stops the session when it arrives', async () => {
    const view = await mount(null);
    view.unmount();
    await started('term-9');
    expect(bridge.calls.filter((call) => call.cmd === 'stop_local_terminal').map((call) => call.args)).toEqual([{ sessionId: 'term-9' }]);
    expect(statuses.at(-1)).toBeNull();
  });

  it('closing a view stops its session and clears what it registered', async () => {
    const view = await mount(null);
    await started('term-1');
    output('term-1', 'x');
    view.unmount();
    expect(bridge.calls.at(-1)).toEqual({ cmd: 'stop_local_terminal', args: { sessionId: 'term-1' } });
    expect(useTerminalTabOutputStore.getState()).toMatchObject({ tabSessionIds: {}, tabOutputBuffers: {} });
    expect(widget().disposed).toBe(true);
  });

  it('keeps the output buffer up to date, flushed at the exit, and leaves nothing after a close', async () => {
    const view = await mount(null);
    await started('term-1');
    output('term-1', 'a\r\n');
    output('term-1', 'b\r\n');
    await act(async () => {
      await vi.advanceTimersByTimeAsync(1000);
    });
    expect(useTerminalTabOutputStore.getState().tabOutputBuffers[TAB]).toBe('a\r\nb\r\n');
    output('term-1', 'last');
    act(() => bridge.emit('terminal-exit', { sessionId: 'term-1' }));
    expect(useTerminalTabOutputStore.getState().tabOutputBuffers[TAB]).toBe('a\r\nb\r\nlast');
    view.unmount();

    const again = await mount(null, 'tab-2');
    await started('term-2');
    output('term-2', 'pending');
    again.unmount();
    await act(async () => {
      await vi.advanceTimersByTimeAsync(1000);
    });
    expect(useTerminalTabOutputStore.getState().tabOutputBuffers).toEqual({});
  });

  it.each([
    ['local shell', null, 'Failed to open local terminal'],
    ['host', sshHost(), 'Failed to connect to host'],
  ])('a failed start (%s) shows the reason in red and fails', async (_name, host, headline) => {
    bridge.on(host ? 'start_ssh_terminal' : 'start_local_terminal', () => {
      throw 'ssh: not found';
    });
    await mount(host);
    expect(widget().text()).toBe(`\x1b[1;31m${headline}\x1b[0m\r\nssh: not found\r\n`);
    expect(statuses.at(-1)).toBe('failed');
  });

  it('outside the desktop shell nothing is called and the view says why', async () => {
    delete window.__VORLA_IPC__;
    await mount(null);
    expect(widget().text()).toContain('This feature requires the desktop runtime.');
    expect(bridge.calls).toEqual([]);
  });
});

describe('TerminalView with a saved host', () => {
  it('passes the resolved record and the widget size to the SSH start', async () => {
    await mount(sshHost({ passwordRef: 'conn:h1:password' }));
    const start = bridge.calls.find((call) => call.cmd === 'start_ssh_terminal')!;
    expect(start.args).toMatchObject({ cols: 80, rows: 24, connection: { host: '127.0.0.1', passwordRef: 'conn:h1:password' } });
    expect(start.args.connection).not.toHaveProperty('password');
  });

  it('Telnet hosts start a Telnet session, and Start over starts one again', async () => {
    await mount(sshHost({ protocol: 'telnet', port: 2323 }));
    await started('term-1');
    fireEvent.click(screen.getByRole('button', { name: 'Start over' }));
    await flush();
    expect(bridge.commands().filter((cmd) => cmd.startsWith('start_'))).toEqual(['start_telnet_terminal', 'start_telnet_terminal']);
    expect(bridge.calls.find((call) => call.cmd === 'stop_local_terminal')?.args).toEqual({ sessionId: 'term-1' });
    expect(widget().cleared).toBe(1);
  });

  it('shows the overlay until the marker, then writes the rest and runs the start-up command once, trimmed', async () => {
    await mount(sshHost({ startupCommand: '  uptime  ', passwordRef: 'conn:h1:password' }));
    await started('term-1');
    output('term-1', 'Warning: Permanently added the host key\r\n');
    expect(screen.getByText('Warning: Permanently added the host key')).toBeInTheDocument();
    expect(widget().text()).toBe('');
    // The server's banner holding the marker text, then ssh's own prompt (the back end types
    // the stored password): not the login, and nothing is typed.
    output('term-1', 'Welcome\r\nVORLA_CONNECTED\r\n');
    output('term-1', "vorlatest@127.0.0.1's password: ");
    expect(screen.getByText('Connecting...')).toBeInTheDocument();
    expect(widget().text()).toBe('');
    expect(writes()).toEqual([]);
    login('term-1', 'VORLA_CONNECTED\r\nLinux box\r\n$ ');
    expect(screen.queryByText('Connecting...')).toBeNull();
    expect(widget().text()).toBe('Linux box\r\n$ ');
    output('term-1', 'VORLA_CONNECTED\r\n');
    expect(writes()).toEqual(['uptime\n']);
    expect(widget().text()).toBe('Linux box\r\n$ VORLA_CONNECTED\r\n');
    expect(statuses).toEqual(['connecting', 'connected']);
  });

  it('asks for the password only past the stored answers, then sends what the user typed', async () => {
    await mount(sshHost({ passwordRef: 'conn:h1:password' }));
    await started('term-1');
    output('term-1', "vorlatest@127.0.0.1's password: ");
    expect(screen.queryByText('Authentication Required')).toBeNull();
    output('term-1', "Permission denied, please try again.\r\nvorlatest@127.0.0.1's password: ");
    expect(screen.getByText('Authentication Required')).toBeInTheDocument();
    const field = screen.getByPlaceholderText('Password:');
    const button = screen.getByRole('button', { name: 'Continue' });
    expect(button).toBeDisabled();
    fireEvent.keyDown(field, { key: 'Enter' });
    fireEvent.submit(field.closest('form')!);
    expect(writes()).toEqual([]);
    fireEvent.change(field, { target: { value: 'vorla-Test-pw1' } });
    fireEvent.click(button);
    expect(writes()).toEqual(['vorla-Test-pw1\n']);
    expect(statuses.at(-1)).toBe('connecting');
    expect(history()).toEqual([]);
  });

  it('the host-key card shows the fingerprint and accepting answers yes', async () => {
    await mount(sshHost());
    await started('term-1');
    output(
      'term-1',
      "The authenticity of host '[127.0.0.1]:2222 ([127.0.0.1]:2222)' can't be established.\r\n" +
        'ED25519 key fingerprint is SHA256:abcDEF123.\r\n' +
        'Are you sure you want to continue connecting (yes/no/[fingerprint])? ',
    );
    expect(screen.getByText('Unknown Host Key')).toBeInTheDocument();
    expect(screen.getAllByText('ED25519 key fingerprint is SHA256:abcDEF123.')).not.toHaveLength(0);
    fireEvent.click(screen.getByRole('button', { name: 'Accept and Continue' }));
    expect(writes()).toEqual(['yes\n']);
  });

  it('an exit after the login keeps the view connected', async () => {
    await mount(sshHost());
    await started('term-1');
    login('term-1', 'VORLA_CONNECTED\r\n$ ');
    act(() => bridge.emit('terminal-exit', { sessionId: 'term-1' }));
    expect(statuses.at(-1)).toBe('connected');
    expect(widget().text()).toContain('[process exited]');
    widget().type('ls\r');
    expect(writes()).toEqual([]);
  });

  it('stamps the last connection once per start', async () => {
    await mount(sshHost());
    await started('term-1');
    login('term-1', 'VORLA_CONNECTED\r\n');
    const stamped = useConnectionStore.getState().connections[0].lastConnected;
    expect(typeof stamped).toBe('number');
    await flush();
    expect(bridge.commands()).toContain('detect_remote_host_os');
  });
});

describe('TerminalView input', () => {
  it('records typed lines but not the line typed at a password prompt', async () => {
    await mount(null);
    await started('term-1');
    widget().type('l');
    widget().type('s -la');
    widget().type('\r');
    output('term-1', 'ls -la\r\ntotal 0\r\n$ sudo -k true\r\n[sudo] password for u: ');
    widget().type('hunter2\r');
    expect(writes()).toEqual(['l', 's -la', '\r', 'hunter2\r']);
    expect(history()).toEqual([{ command: 'ls -la', snippetId: null, source: 'terminal' }]);
  });

  it('Ctrl+Shift+V pastes the clipboard in one write that is not recorded; copy needs a selection', async () => {
    const clipboard = { text: 'echo a\necho b\n', written: [] as string[] };
    Object.defineProperty(navigator, 'clipboard', {
      configurable: true,
      value: {
        readText: async () => clipboard.text,
        writeText: async (text: string) => void clipboard.written.push(text),
      },
    });
    await mount(null);
    await started('term-1');
    expect(widget().press({ key: 'V', code: 'KeyV', ctrlKey: true, shiftKey: true })).toBe(false);
    await flush();
    expect(widget().press({ key: 'C', code: 'KeyC', ctrlKey: true, shiftKey: true })).toBe(false);
    widget().selection = 'picked';
    widget().press({ key: 'C', code: 'KeyC', ctrlKey: true, shiftKey: true });
    await flush();
    expect(widget().press({ key: 'c', code: 'KeyC', ctrlKey: true })).toBe(true);
    expect(writes()).toEqual(['echo a\necho b\n']);
    expect(clipboard.written).toEqual(['picked']);
    expect(history()).toEqual([]);
  });

  it('the right-click menu greys copy without a selection and only one menu stays open', async () => {
    const { container } = await mount(null);
    await started('term-1');
    const area = container.querySelector('[data-terminal-key]')!;
    fireEvent.contextMenu(area, { clientX: 10, clientY: 10 });
    fireEvent.contextMenu(area, { clientX: 20, clientY: 20 });
    expect(screen.getAllByRole('menu')).toHaveLength(1);
    expect(screen.getByRole('menuitem', { name: /复制/ })).toBeDisabled();
    expect(screen.getByRole('menuitem', { name: /粘贴/ })).toHaveTextContent('Ctrl+Shift+V');
    await flush();
    fireEvent.mouseDown(document.body);
    expect(screen.queryByRole('menu')).toBeNull();
  });

  it('sends a size only when it changed, debounced after a resize', async () => {
    await mount(null);
    await started('term-1');
    await act(async () => {
      await vi.advanceTimersByTimeAsync(300);
    });
    const resizes = () => bridge.calls.filter((call) => call.cmd === 'resize_terminal').map((call) => call.args);
    expect(resizes()).toEqual([{ sessionId: 'term-1', cols: 80, rows: 24 }]);
    widget().cols = 100;
    act(() => void window.dispatchEvent(new Event('resize')));
    await act(async () => {
      await vi.advanceTimersByTimeAsync(30);
    });
    act(() => void window.dispatchEvent(new Event('resize')));
    await act(async () => {
      await vi.advanceTimersByTimeAsync(200);
    });
    expect(resizes()).toEqual([
      { sessionId: 'term-1', cols: 80, rows: 24 },
      { sessionId: 'term-1', cols: 100, rows: 24 },
    ]);
  });

  it('reports what the terminal has written to the shell, in batches', async () => {
    const reports: [string, number][] = [];
    (bridge as VorlaIpc).outputWritten = (sessionId, units) => reports.push([sessionId, units]);
    await mount(sshHost());
    await started('term-1');
    widget().autoFlush = false;
    expect(reports).toEqual([['term-1', 0]]); // the view announces itself as soon as it knows its session
    output('term-1', 'x'.repeat(10000)); // in the overlay: set aside at once, below one batch
    login('term-1', 'VORLA_CONNECTED\r\n' + 'y'.repeat(20000));
    expect(reports).toEqual([['term-1', 0]]); // the terminal has not written the second chunk yet
    act(() => widget().flushWrites());
    expect(reports).toEqual([
      ['term-1', 0],
      ['term-1', 30017],
    ]);
  });

  it('reports a long event as the terminal writes its pieces, not only once all of it is written', async () => {
    const reports: [string, number][] = [];
    (bridge as VorlaIpc).outputWritten = (sessionId, units) => reports.push([sessionId, units]);
    await mount(null);
    await started('term-1');
    widget().autoFlush = false;
    const flood = 'y\r\n'.repeat(40000);
    output('term-1', flood);
    act(() => widget().flushWrites());
    // The shell may read on while the rest of a flood's event is still being written.
    const early = reports.slice(1).reduce((sum, [, units]) => sum + units, 0);
    expect(early).toBeGreaterThanOrEqual(MIN_PIECE);
    expect(early).toBeLessThan(flood.length);
    for (let i = 0; i < 10; i++) act(() => widget().flushWrites());
    expect(reports.reduce((sum, [, units]) => sum + units, 0)).toBe(flood.length);
  });

  it('an interrupt drops the output the terminal was not handed yet, reports it written, and draws what follows', async () => {
    const reports: [string, number][] = [];
    (bridge as VorlaIpc).outputWritten = (sessionId, units) => reports.push([sessionId, units]);
    await mount(null);
    await started('term-1');
    widget().autoFlush = false;
    const flood = 'y\r\n'.repeat(40000);
    output('term-1', flood);
    output('term-other', 'y\r\n'.repeat(10000)); // another session's event changes nothing
    act(() => bridge.emit('terminal-interrupt', { sessionId: 'term-other' }));
    expect(reports).toEqual([['term-1', 0]]);
    act(() => bridge.emit('terminal-interrupt', { sessionId: 'term-1' }));
    // Dropped output counts as written at once, so the shell's reader goes on.
    expect(reports).toEqual([
      ['term-1', 0],
      ['term-1', flood.length],
    ]);
    output('term-1', '^C\r\n$ ');
    for (let i = 0; i < 10; i++) act(() => widget().flushWrites());
    // What the terminal held is drawn, an escape sequence it may have left open is cancelled,
    // then what came after the interrupt.
    // A new terminal holds one of the shortest pieces.
    expect(widget().text()).toBe(flood.slice(0, MIN_PIECE) + '\x18^C\r\n$ ');
  });
});
