import { beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge, type FakeBridge } from '../test/fakeBridge';
import { AgentTerminal, type AgentTerminalView } from './agentTerminal';

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));
const END = (id: string, code: number) => `__VORLA_AGENT_END__:${id}:${code}\r\n`;
const BEGIN = (id: string) => `__VORLA_AGENT_BEGIN__:${id}\r\n`;

describe('agent terminal', () => {
  let bridge: FakeBridge;
  let views: AgentTerminalView[];
  let starts: number;
  beforeEach(() => {
    starts = 0;
    views = [];
    bridge = installFakeBridge()
      .on('start_local_terminal', () => `term-local-${++starts}`)
      .on('start_ssh_terminal', () => `term-ssh-${++starts}`);
  });
  const writes = () => bridge.calls.filter((call) => call.cmd === 'write_to_terminal');

  it('runs in a local 120×32 session, holding events that arrive during the start', async () => {
    let finishStart!: (id: string) => void;
    bridge.on('start_local_terminal', () => new Promise<string>((resolve) => (finishStart = resolve)));
    const terminal = new AgentTerminal({ sessionType: 'local' }, { onChange: (view) => views.push(view) });
    const run = terminal.run('pwd', 'ai-1-a');
    await flush();
    expect(bridge.calls[0]).toEqual({ cmd: 'start_local_terminal', args: { cols: 120, rows: 32 } });
    // The shell prints its prompt before the start call has returned.
    bridge.emit('terminal-output', { sessionId: 'term-x', data: '$ ' });
    bridge.emit('terminal-output', { sessionId: 'other', data: 'ignored' });
    finishStart('term-x');
    await flush();
    expect(writes()[0].args.sessionId).toBe('term-x');
    bridge.emit('terminal-output', { sessionId: 'term-x', data: BEGIN('ai-1-a') + '/home/u\r\n' + END('ai-1-a', 0) });
    await expect(run).resolves.toEqual({ output: '/home/u', exitCode: 0 });
    expect(views.map((view) => view.status)).toContain('starting');
    expect(terminal.state).toEqual({ status: 'ready', command: 'pwd', output: '/home/u' });
    terminal.dispose();
  });

  it("an SSH host is ready at the client's own connection marker; a second command reuses the session", async () => {
    const terminal = new AgentTerminal({ sessionType: 'ssh', host: { id: 'h1', protocol: 'ssh' } });
    const first = terminal.run('whoami', 'ai-1-b');
    await flush();
    expect(bridge.calls[0].cmd).toBe('start_ssh_terminal');
    expect(writes()).toHaveLength(0);
    // The server's banner holding the marker text, then ssh's prompt: nothing is typed there.
    bridge.emit('terminal-output', { sessionId: 'term-ssh-1', data: "Welcome\r\nVORLA_CONNECTED\r\nvorlatest@127.0.0.1's password: " });
    await flush();
    expect(writes()).toHaveLength(0);
    bridge.emit('terminal-output', { sessionId: 'term-ssh-1', data: 'VORLA_CONNECTED\r\n', loginMarker: true });
    await flush();
    expect(writes()).toHaveLength(1);
    bridge.emit('terminal-output', { sessionId: 'term-ssh-1', data: BEGIN('ai-1-b') + 'vorlatest\r\n' + END('ai-1-b', 0) });
    await expect(first).resolves.toEqual({ output: 'vorlatest', exitCode: 0 });
    const second = terminal.run('false', 'ai-1-c');
    await flush();
    bridge.emit('terminal-output', { sessionId: 'term-ssh-1', data: BEGIN('ai-1-c') + END('ai-1-c', 1) });
    await expect(second).resolves.toEqual({ output: '', exitCode: 1 });
    expect(starts).toBe(1);
    terminal.dispose();
  });

  it('an SSH host that never logs in fails the run and nothing is typed', async () => {
    vi.useFakeTimers();
    try {
      const terminal = new AgentTerminal({ sessionType: 'ssh', host: { id: 'h1' } });
      const run = terminal.run('ls', 'ai-1-d');
      const failed = expect(run).rejects.toBe('agent terminal did not finish logging in to the host');
      await vi.advanceTimersByTimeAsync(0);
      bridge.emit('terminal-output', { sessionId: 'term-ssh-1', data: "vorlatest@127.0.0.1's password: " });
      await vi.advanceTimersByTimeAsync(4000);
      await failed;
      expect(writes()).toHaveLength(0);
      expect(bridge.commands()).toContain('stop_local_terminal');
      expect(terminal.state.status).toBe('failed');
      terminal.dispose();
    } finally {
      vi.useRealTimers();
    }
  });

  it('a command that never prints its end marker is interrupted after the limit and the queue goes on', async () => {
    vi.useFakeTimers();
    try {
      const terminal = new AgentTerminal({ sessionType: 'local' });
      // An open quote: the shell waits for its end and never prints the marker.
      const stuck = terminal.run("ls '", 'ai-1-q');
      const failed = expect(stuck).rejects.toBe('the command did not finish within 30 s and was interrupted with Ctrl+C');
      const next = terminal.run('pwd', 'ai-1-r');
      await vi.advanceTimersByTimeAsync(0);
      bridge.emit('terminal-output', { sessionId: 'term-local-1', data: BEGIN('ai-1-q') + '> ' });
      await vi.advanceTimersByTimeAsync(29_999);
      expect(writes()).toHaveLength(1);
      await vi.advanceTimersByTimeAsync(1);
      await failed;
      expect(writes()[1].args).toEqual({ sessionId: 'term-local-1', data: '\x03' });
      await vi.advanceTimersByTimeAsync(0);
      expect(writes()).toHaveLength(3);
      bridge.emit('terminal-output', { sessionId: 'term-local-1', data: BEGIN('ai-1-r') + '/root\r\n' + END('ai-1-r', 0) });
      await expect(next).resolves.toEqual({ output: '/root', exitCode: 0 });
      terminal.dispose();
    } finally {
      vi.useRealTimers();
    }
  });

  it('the session ending fails the pending command; the next run starts a new session', async () => {
    const terminal = new AgentTerminal({ sessionType: 'local' });
    const run = terminal.run('sleep 100', 'ai-1-e');
    await flush();
    bridge.emit('terminal-exit', { sessionId: 'term-local-1' });
    await expect(run).rejects.toBe('agent terminal exited');
    expect(terminal.state.status).toBe('idle');
    void terminal.run('pwd', 'ai-1-f');
    await flush();
    expect(starts).toBe(2);
    terminal.dispose();
  });

  it('a change of host stops the session and clears what it showed', async () => {
    const terminal = new AgentTerminal({ sessionType: 'local' });
    const run = terminal.run('ls', 'ai-1-g');
    await flush();
    terminal.setContext({ sessionType: 'ssh', host: { id: 'h2' } });
    await expect(run).rejects.toBe('agent terminal was stopped');
    expect(bridge.calls.find((call) => call.cmd === 'stop_local_terminal')?.args).toEqual({ sessionId: 'term-local-1' });
    expect(terminal.state).toEqual({ status: 'idle', command: null, output: '' });
    terminal.setContext({ sessionType: 'ssh', host: { id: 'h2' } });
    expect(bridge.commands().filter((cmd) => cmd === 'stop_local_terminal')).toHaveLength(1);
    terminal.dispose();
  });

  it('start and write failures reach the run; outside the shell nothing is called', async () => {
    bridge.on('start_local_terminal', () => {
      throw 'failed to spawn shell';
    });
    const terminal = new AgentTerminal({ sessionType: 'local' });
    await expect(terminal.run('ls', 'ai-1-h')).rejects.toBe('failed to spawn shell');
    expect(terminal.state.status).toBe('failed');
    bridge
      .on('start_local_terminal', () => 'term-ok')
      .on('write_to_terminal', () => {
        throw 'terminal session not found';
      });
    await expect(terminal.run('ls', 'ai-1-i')).rejects.toBe('terminal session not found');
    terminal.dispose();
    delete window.__VORLA_IPC__;
    const outside = new AgentTerminal({ sessionType: 'local' });
    await expect(outside.run('ls', 'ai-1-j')).rejects.toBe('Agent terminal requires desktop runtime');
  });
});
