import { describe, expect, it } from 'vitest';
import { installFakeBridge } from '../test/fakeBridge';
import { appWindow, dialog, invoke, isDesktop, listen, opener, RUNTIME_REQUIRED, updater } from './bridge';
import { paneSession, recordPaneSession, releasePaneSession } from './paneSessions';

describe('bridge outside the desktop shell', () => {
  const calls: [string, () => Promise<unknown>][] = [
    ['invoke', () => invoke('start_local_terminal', {})],
    ['window minimize', () => appWindow.minimize()],
    ['dialog save', () => dialog.save({ title: 'x' })],
    ['opener', () => opener.openUrl('https://example.com')],
    ['updater check', () => updater.check()],
    ['updater install', () => updater.downloadAndInstall(1, () => {})],
  ];
  it.each(calls)('%s rejects with the runtime text', async (_name, call) => {
    expect(isDesktop()).toBe(false);
    await expect(call()).rejects.toBe(RUNTIME_REQUIRED);
  });

  it('listen is a no-op', () => {
    const off = listen('terminal-output', () => {});
    expect(() => off()).not.toThrow();
  });
});

describe('bridge inside the desktop shell', () => {
  it('resolves with the result and rejects with the plain error text', async () => {
    const fake = installFakeBridge()
      .on('ok_cmd', (args) => ({ echoed: args }))
      .on('text_fail', () => {
        throw 'sftp session not found';
      })
      .on('error_fail', () => {
        throw new Error('Command nope not found');
      });
    await expect(invoke('ok_cmd', { a: 1 })).resolves.toEqual({ echoed: { a: 1 } });
    await expect(invoke('text_fail')).rejects.toBe('sftp session not found');
    await expect(invoke('error_fail')).rejects.toBe('Command nope not found');
    expect(fake.commands()).toEqual(['ok_cmd', 'text_fail', 'error_fail']);
  });

  it('names the built-in commands and their arguments as the shell expects', async () => {
    const fake = installFakeBridge().on('plugin:window|is_maximized', () => true);
    await appWindow.minimize();
    await appWindow.maximize();
    await appWindow.unmaximize();
    await appWindow.close();
    await expect(appWindow.isMaximized()).resolves.toBe(true);
    await dialog.save({ defaultPath: 'a.txt' });
    await opener.openUrl('https://example.com/');
    expect(fake.calls).toEqual([
      { cmd: 'plugin:window|minimize', args: {} },
      { cmd: 'plugin:window|maximize', args: {} },
      { cmd: 'plugin:window|unmaximize', args: {} },
      { cmd: 'plugin:window|close', args: {} },
      { cmd: 'plugin:window|is_maximized', args: {} },
      { cmd: 'plugin:dialog|save', args: { options: { defaultPath: 'a.txt' } } },
      { cmd: 'plugin:opener|open_url', args: { url: 'https://example.com/' } },
    ]);
  });

  it('delivers event payloads to subscribers until they unsubscribe', () => {
    const fake = installFakeBridge();
    const seen: unknown[] = [];
    const off = listen('terminal-output', (payload) => seen.push(payload));
    fake.emit('terminal-output', { sessionId: 's', data: 'a' });
    fake.emit('terminal-exit', { sessionId: 's' });
    off();
    fake.emit('terminal-output', { sessionId: 's', data: 'b' });
    expect(seen).toEqual([{ sessionId: 's', data: 'a' }]);
  });

  it('passes the updater progress as a channel and closes it afterwards', async () => {
    const events: unknown[] = [];
    const fake = installFakeBridge();
    fake.on('plugin:updater|download_and_install', (args) => {
      const id = Number(String(args.onEvent).replace('__CHANNEL__:', ''));
      fake.__channel(id, JSON.stringify({ event: 'Started', data: { contentLength: 10 } }));
      fake.__channel(id, JSON.stringify({ event: 'Finished' }));
      return null;
    });
    await updater.downloadAndInstall(7, (event) => events.push(event));
    expect(fake.calls[0].args).toEqual({ rid: 7, onEvent: expect.stringMatching(/^__CHANNEL__:\d+$/) });
    expect(events).toEqual([{ event: 'Started', data: { contentLength: 10 } }, { event: 'Finished' }]);
    expect(fake.openChannels()).toBe(0);
  });
});

describe('releasing a closed tab file pane', () => {
  const cases: [string, boolean, string | null, string[]][] = [
    ['an SFTP session is disconnected', true, 'term-1', ['disconnect_sftp']],
    ['the local pane calls nothing', true, '__vorla_local_files__', []],
    ['a tab without a pane calls nothing', true, null, []],
    ['outside the shell nothing is called', false, 'term-1', []],
  ];
  it.each(cases)('%s', async (_name, desktop, sessionId, expected) => {
    const fake = installFakeBridge().on('disconnect_sftp', () => {
      throw 'sftp session not found';
    });
    if (!desktop) delete window.__VORLA_IPC__;
    if (sessionId) recordPaneSession('tab-1', { sessionId, connectedConnectionId: 'h', currentPath: '/', homePath: '/' });
    await expect(releasePaneSession('tab-1')).resolves.toBeUndefined();
    expect(fake.commands()).toEqual(expected);
    if (expected.length) expect(fake.calls[0].args).toEqual({ sessionId });
    expect(paneSession('tab-1')).toBeUndefined();
  });
});
