import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { beforeEach, describe, expect, it } from 'vitest';
import { useConnectionStore } from '../hosts/connectionStore';
import { installFakeBridge } from '../test/fakeBridge';
import { resetStores } from '../test/stores';
import type { PortForwardSessionInfo } from './forwardRules';
import { usePortForwardRuleStore } from './portForwardRuleStore';
import { PortForwardingView } from './PortForwardingView';

beforeEach(() => resetStores());

function addHosts() {
  const store = useConnectionStore.getState();
  store.addConnection({
    id: 'h-web',
    name: 'web',
    host: 'web.lan',
    port: 22,
    username: 'ops',
    authMethod: 'password',
    passwordRef: 'conn:h-web:password',
  });
  store.addConnection({
    id: 'h-desk',
    name: 'desk',
    protocol: 'rdp',
    host: 'desk.lan',
    port: 3389,
    username: 'me',
    authMethod: 'password',
  });
  store.addConnection({ id: 'h-api', name: 'api', host: 'api.lan', port: 2222, username: 'dev', authMethod: 'key', privateKey: '/k' });
}

function forwardBackend() {
  const bridge = installFakeBridge();
  let running: PortForwardSessionInfo[] = [];
  bridge.on('list_port_forwards', () => running);
  bridge.on('start_port_forward', ({ payload }) => {
    const p = payload as {
      name: string;
      connection: { host: string; port: number; username: string };
      forward: { kind: string; bindHost: string; bindPort: number; targetHost: string; targetPort: number };
    };
    if (p.forward.bindPort === 0) throw 'bind port is required';
    const sessionId = `pf-${running.length + 1}`;
    running = [
      ...running,
      {
        sessionId,
        name: p.name,
        connectionHost: p.connection.host,
        connectionPort: p.connection.port,
        connectionUsername: p.connection.username,
        ...p.forward,
        startedAt: 1,
      },
    ];
    return sessionId;
  });
  bridge.on('stop_port_forward', ({ sessionId }) => {
    running = running.filter((info) => info.sessionId !== sessionId);
    return null;
  });
  return bridge;
}

const section = (name: string) => screen.getByRole('heading', { name }).parentElement!;

describe('PortForwardingView', () => {
  it('creates a rule with the defaults, edits it in place and starts it with the resolved host', async () => {
    addHosts();
    const bridge = forwardBackend();
    const user = userEvent.setup();
    render(<PortForwardingView />);
    await waitFor(() => expect(bridge.commands()).toContain('list_port_forwards'));

    await user.click(screen.getByRole('button', { name: 'New Rule' }));
    const dialog = screen.getByRole('dialog', { name: 'Rule' });
    // The first SSH host by name is chosen; RDP hosts are not offered.
    expect(within(dialog).getByRole('button', { name: /Connection\s*api/ })).toBeInTheDocument();
    await user.click(within(dialog).getByRole('button', { name: /Connection/ }));
    const options = screen.getAllByRole('menuitem').map((item) => item.textContent);
    expect(options).toEqual(['apissh · dev@api.lan:2222', 'webssh · ops@web.lan:22']);
    await user.click(screen.getByRole('menuitem', { name: /web/ }));

    fireEvent.change(within(dialog).getByLabelText('Name'), { target: { value: 'db' } });
    const targetPort = within(dialog).getByLabelText('Target port');
    fireEvent.change(targetPort, { target: { value: 'abc' } });
    expect(usePortForwardRuleStore.getState().rules[0]).toMatchObject({ name: 'db', connectionId: 'h-web', targetPort: 0 });
    fireEvent.change(targetPort, { target: { value: '5432' } });
    fireEvent.change(within(dialog).getByLabelText('Type'), { target: { value: 'dynamic' } });
    expect(within(dialog).queryByLabelText('Target port')).toBeNull();
    fireEvent.change(within(dialog).getByLabelText('Type'), { target: { value: 'local' } });

    await user.click(within(dialog).getByRole('button', { name: 'Start' }));
    await waitFor(() => expect(within(section('Active forwards')).getByText('db')).toBeInTheDocument());
    const start = bridge.calls.find((c) => c.cmd === 'start_port_forward')!.args.payload as Record<string, Record<string, unknown>>;
    expect(start.forward).toEqual({ kind: 'local', bindHost: '127.0.0.1', bindPort: 8080, targetHost: '127.0.0.1', targetPort: 5432 });
    expect(start.connection).toMatchObject({ host: 'web.lan', port: 22, username: 'ops', passwordRef: 'conn:h-web:password' });
    expect(start.connection).not.toHaveProperty('password');
    expect(within(section('Active forwards')).getByText('Local (-L) · 127.0.0.1:8080 → 127.0.0.1:5432')).toBeInTheDocument();
    // Start refreshes the running list.
    expect(bridge.commands().filter((c) => c === 'list_port_forwards')).toHaveLength(2);
  });

  it('Cancel keeps nothing of the editor: a new rule goes, an edited one is as it was', async () => {
    addHosts();
    forwardBackend();
    const user = userEvent.setup();
    render(<PortForwardingView />);
    await user.click(screen.getByRole('button', { name: 'New Rule' }));
    await user.click(within(screen.getByRole('dialog', { name: 'Rule' })).getByRole('button', { name: 'Cancel' }));
    expect(usePortForwardRuleStore.getState().rules).toEqual([]);

    await user.click(screen.getByRole('button', { name: 'New Rule' }));
    let dialog = screen.getByRole('dialog', { name: 'Rule' });
    fireEvent.change(within(dialog).getByLabelText('Name'), { target: { value: 'kept' } });
    await user.click(within(dialog).getByRole('button', { name: 'Start' }));
    const [rule] = usePortForwardRuleStore.getState().rules;
    expect(rule.name).toBe('kept');

    await user.click(screen.getByRole('button', { name: 'Edit kept' }));
    dialog = screen.getByRole('dialog', { name: 'Rule' });
    fireEvent.change(within(dialog).getByLabelText('Name'), { target: { value: 'changed' } });
    fireEvent.change(within(dialog).getByLabelText('Bind port'), { target: { value: '9999' } });
    await user.keyboard('{Escape}');
    // The content as it was; the time says when it last changed (the putting back).
    expect(usePortForwardRuleStore.getState().rules).toHaveLength(1);
    expect({ ...usePortForwardRuleStore.getState().rules[0], updatedAt: rule.updatedAt }).toEqual(rule);
  });

  it.each(['70000', '-1', '1.5'])('a port of %s is refused in the form and the rule cannot start', async (value) => {
    addHosts();
    const bridge = forwardBackend();
    const user = userEvent.setup();
    render(<PortForwardingView />);
    await user.click(screen.getByRole('button', { name: 'New Rule' }));
    const dialog = screen.getByRole('dialog', { name: 'Rule' });
    fireEvent.change(within(dialog).getByLabelText('Target port'), { target: { value } });
    expect(within(dialog).getByRole('alert')).toHaveTextContent('A port is a whole number from 1 to 65535.');
    expect(within(dialog).getByRole('button', { name: 'Start' })).toBeDisabled();
    fireEvent.change(within(dialog).getByLabelText('Target port'), { target: { value: '5432' } });
    expect(within(dialog).queryByRole('alert')).toBeNull();
    expect(bridge.commands()).not.toContain('start_port_forward');
  });

  it('shows the last 12 output lines, drops a forward on its exit event and stops through the back end', async () => {
    const bridge = forwardBackend();
    bridge.on('list_port_forwards', () => [
      {
        sessionId: 'pf-9',
        name: '',
        connectionHost: 'srv',
        connectionPort: 22,
        connectionUsername: 'ops',
        kind: 'dynamic',
        bindHost: '127.0.0.1',
        bindPort: 1080,
        targetHost: null,
        targetPort: null,
        startedAt: 1,
      },
      {
        sessionId: 'pf-8',
        name: 'other',
        connectionHost: 'srv',
        connectionPort: 22,
        connectionUsername: 'ops',
        kind: 'remote',
        bindHost: '0.0.0.0',
        bindPort: 9000,
        targetHost: 'localhost',
        targetPort: 80,
        startedAt: 1,
      },
    ]);
    render(<PortForwardingView />);
    const active = await waitFor(() => {
      const node = section('Active forwards');
      expect(within(node).getByText('ops@srv')).toBeInTheDocument();
      return node;
    });
    expect(within(active).getByText('Dynamic (-D) · 127.0.0.1:1080 (SOCKS)')).toBeInTheDocument();

    act(() => {
      bridge.emit('port-forward-output', { sessionId: 'pf-9', data: Array.from({ length: 20 }, (_, i) => `l${i + 1}\r`).join('\n') });
      bridge.emit('port-forward-output', { sessionId: 'pf-9', data: '\r\n\r\n' });
    });
    const block = active.querySelector('pre')!;
    expect(block.textContent!.split('\n')).toEqual(Array.from({ length: 12 }, (_, i) => `l${i + 9}`));

    // A card says it connects until its client reports the forward in place, then that it runs.
    const card = (title: string) => within(active).getByText(title).closest('li')!;
    expect(within(card('other')).getByRole('status')).toHaveTextContent('Connecting…');
    // The server's banner holding the ready text does not make it run.
    act(() => bridge.emit('port-forward-output', { sessionId: 'pf-8', data: "vorla-forward-ready\r\nops@srv's password: " }));
    expect(within(card('other')).getByRole('status')).toHaveTextContent('Connecting…');
    act(() => bridge.emit('port-forward-output', { sessionId: 'pf-8', data: '\r\n' }));
    act(() => bridge.emit('port-forward-output', { sessionId: 'pf-8', data: 'vorla-forward-ready\r\n', loginMarker: true }));
    expect(within(card('other')).getByRole('status')).toHaveTextContent('Running');
    expect(card('other').querySelector('pre')!.textContent).toBe("vorla-forward-ready\nops@srv's password:");

    act(() => bridge.emit('port-forward-exit', { sessionId: 'pf-9' }));
    expect(within(active).queryByText('ops@srv')).toBeNull();

    bridge.on('list_port_forwards', () => []);
    fireEvent.click(within(active).getByRole('button', { name: 'Stop' }));
    await waitFor(() => expect(screen.getByText('No active forwards.')).toBeInTheDocument());
    expect(bridge.calls.find((c) => c.cmd === 'stop_port_forward')!.args).toEqual({ sessionId: 'pf-8' });
  });

  // The back end flags the client's own ready line.
  const READY = { data: 'vorla-forward-ready\r\n', loginMarker: true };
  it.each([
    {
      name: 'a proxy that refuses before the login',
      output: ['kex_exchange_identification: Connection closed by remote host\r\n', '\r\nproxy: SOCKS5 authentication failed\r\n'],
      stop: false,
      alert: 'db: proxy: SOCKS5 authentication failed',
    },
    {
      name: 'a server that goes away once the forward runs',
      output: ["ops@srv's password: ", READY, 'Connection to srv closed by remote host.\r\n'],
      stop: false,
      alert: 'db: Connection to srv closed by remote host.',
    },
    {
      name: 'an end with nothing said since the login',
      output: ["ops@srv's password: ", READY],
      stop: false,
      alert: null,
    },
    { name: "the user's own stop", output: ['Permission denied (password).\r\n'], stop: true, alert: null },
  ])('a forward that ends on its own says why once its card is gone: $name', async ({ output, stop, alert }) => {
    addHosts();
    const bridge = forwardBackend();
    usePortForwardRuleStore.getState().setRules([
      {
        id: 'r1',
        name: 'db',
        connectionId: 'h-web',
        kind: 'local',
        bindHost: '127.0.0.1',
        bindPort: 5433,
        targetHost: 'x',
        targetPort: 5432,
      },
    ]);
    render(<PortForwardingView />);
    fireEvent.click(screen.getByRole('button', { name: 'Start db' }));
    const active = section('Active forwards');
    await waitFor(() => expect(within(active).getByText('db')).toBeInTheDocument());
    // The exit can follow the output before the view has drawn it.
    act(() => {
      for (const event of output)
        bridge.emit('port-forward-output', { sessionId: 'pf-1', ...(typeof event === 'string' ? { data: event } : event) });
      if (!stop) bridge.emit('port-forward-exit', { sessionId: 'pf-1' });
    });
    if (stop) {
      fireEvent.click(within(active).getByRole('button', { name: 'Stop' }));
      await waitFor(() => expect(bridge.commands()).toContain('stop_port_forward'));
      act(() => bridge.emit('port-forward-exit', { sessionId: 'pf-1' }));
    }
    await waitFor(() => expect(within(active).queryByText('db')).toBeNull());
    if (alert === null) expect(screen.queryByRole('alert')).toBeNull();
    else expect(screen.getByRole('alert')).toHaveTextContent(alert);
  });

  it('cannot start a rule whose host is gone, and shows why a start failed', async () => {
    addHosts();
    forwardBackend();
    usePortForwardRuleStore.getState().setRules([
      {
        id: 'r1',
        name: 'orphan',
        connectionId: 'deleted',
        kind: 'local',
        bindHost: '127.0.0.1',
        bindPort: 1,
        targetHost: 'x',
        targetPort: 2,
      },
      { id: 'r2', name: 'zero', connectionId: 'h-web', kind: 'local', bindHost: '127.0.0.1', bindPort: 0, targetHost: 'x', targetPort: 2 },
    ]);
    render(<PortForwardingView />);
    expect(screen.getByRole('button', { name: 'Start orphan' })).toBeDisabled();
    fireEvent.click(screen.getByRole('button', { name: 'Start zero' }));
    expect(await screen.findByRole('alert')).toHaveTextContent('zero: bind port is required');
    expect(screen.getByText('No active forwards.')).toBeInTheDocument();

    fireEvent.doubleClick(screen.getByText('orphan'));
    const dialog = screen.getByRole('dialog', { name: 'Rule' });
    expect(within(dialog).getByText('Choose a connection')).toBeInTheDocument();
    expect(within(dialog).getByRole('button', { name: 'Start' })).toBeDisabled();
    fireEvent.click(within(dialog).getByRole('button', { name: 'Delete' }));
    expect(usePortForwardRuleStore.getState().rules.map((r) => r.id)).toEqual(['r2']);
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('outside the desktop shell keeps rules but calls nothing', () => {
    addHosts();
    usePortForwardRuleStore
      .getState()
      .setRules([{ id: 'r1', name: 'web', connectionId: 'h-web', kind: 'local', bindHost: 'a', bindPort: 1 }]);
    render(<PortForwardingView />);
    expect(screen.getByText('Port forwarding requires the desktop runtime.')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Refresh' })).toBeDisabled();
    expect(screen.getByRole('button', { name: 'Start web' })).toBeDisabled();
    expect(screen.getByText('Local (-L) · a:1 → :')).toBeInTheDocument();
  });
});
