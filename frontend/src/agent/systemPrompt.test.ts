// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { buildRequestMessages, buildSystemPrompt, describeOs, describeProxy, displayNameOf } from './systemPrompt';

const now = new Date('2026-03-04T05:06:07.089Z');

function contextBlock(prompt: string): string[] {
  const lines = prompt.split('\n');
  return lines.slice(0, lines.indexOf('Behavior rules:'));
}

describe('system prompt', () => {
  it('local terminal context (golden)', () => {
    const prompt = buildSystemPrompt({ language: 'en', displayName: 'alice', tabTitle: 'Local Terminal', now, timeZone: 'UTC' });
    expect(contextBlock(prompt)).toEqual([
      'You are Vorla Agent, an SSH and terminal operations assistant built into Vorla.',
      'Your default job is to help the user work safely and efficiently inside terminal sessions, especially Linux SSH environments.',
      '',
      'Current runtime context:',
      '- Current local time: 3/4/2026, 05:06:07',
      '- Current UTC time: 2026-03-04T05:06:07.089Z',
      '- Local timezone: UTC',
      '- UI language: en',
      '- Current user display name: alice',
      '- Session type: Local terminal',
      '- Active tab title: Local Terminal',
      '- Remote operating system: Local terminal on the desktop host',
      '- Remote host: local-session',
      '- Remote port: n/a',
      '- Remote username: n/a',
      '- Current user terminal working directory: unknown until the user terminal reveals it',
      '- Connection group: none',
      '- Connection tags: none',
      '- Proxy/jump host: none',
      '',
    ]);
  });

  it('SSH host with a proxy, Chinese interface (golden)', () => {
    const prompt = buildSystemPrompt({
      language: 'zh-Hans',
      displayName: 'Vorla User',
      tabTitle: 'web-1',
      now,
      timeZone: 'Asia/Shanghai',
      host: {
        host: '10.0.0.5',
        port: 2222,
        username: 'deploy',
        detectedOs: 'ubuntu',
        groups: ['prod', '', 'web'],
        tags: ['nginx'],
        proxy: { type: 'socket', host: 'proxy.lan', port: 1080, username: 'px' },
      },
    });
    expect(contextBlock(prompt).slice(4, 19)).toEqual([
      '- Current local time: 2026/3/4 13:06:07',
      '- Current UTC time: 2026-03-04T05:06:07.089Z',
      '- Local timezone: Asia/Shanghai',
      '- UI language: zh-Hans',
      '- Current user display name: Vorla User',
      '- Session type: SSH remote terminal',
      '- Active tab title: web-1',
      '- Remote operating system: Ubuntu Linux',
      '- Remote host: 10.0.0.5',
      '- Remote port: 2222',
      '- Remote username: deploy',
      '- Current user terminal working directory: unknown until the user terminal reveals it',
      '- Connection group: prod, web',
      '- Connection tags: nginx',
      '- Proxy/jump host: socket px@proxy.lan:1080',
    ]);
  });

  it('has its sections in order, ten and eight rules, and no final line feed', () => {
    const prompt = buildSystemPrompt({ language: 'en', displayName: 'x', now, timeZone: 'UTC' });
    const lines = prompt.split('\n');
    const headings = [
      'Behavior rules:',
      'Safety and trust constraints:',
      'Response style for terminal help:',
      'Terminal model separation:',
      'Agent execution protocol:',
      'Future agent automation compatibility:',
    ];
    const at = headings.map((heading) => lines.indexOf(heading));
    expect(at.every((index, i) => index > 0 && (i === 0 || index > at[i - 1]))).toBe(true);
    for (const index of at) expect(lines[index - 1]).toBe('');
    expect(at[1] - at[0]).toBe(12);
    expect(at[2] - at[1]).toBe(10);
    expect(lines.slice(at[4] + 1, at[5] - 1)).toHaveLength(21);
    expect(prompt.endsWith('- If the user asks for full automation in the future, plans should be easy to convert into tool steps.')).toBe(
      true,
    );
    expect(prompt).toContain(
      '- Use exactly this format: <vorla-command>{"command":"ls -la","description":"list current directory","require_confirmation":false}</vorla-command>',
    );
    expect(lines.find((line) => line.startsWith('- Active tab title: '))).toBe('- Active tab title: unknown');
  });

  it.each([
    [undefined, 'Linux (distribution not yet detected)'],
    ['', 'Linux (distribution not yet detected)'],
    [' unknown ', 'Linux (distribution not yet detected)'],
    ['debian', 'Debian Linux'],
    ['rhel', 'Red Hat Enterprise Linux'],
    ['almalinux', 'AlmaLinux'],
    ['opensuse', 'openSUSE Linux'],
    ['linux', 'Linux'],
    ['freebsd', 'freebsd Linux'],
  ])('detected OS %s reads %s', (detectedOs, text) => {
    expect(describeOs({ detectedOs })).toBe(text);
  });

  it('describes proxies and names', () => {
    expect(describeProxy({ proxy: { host: 'jump', port: 22 } })).toBe('ssh jump:22');
    expect(describeProxy({ proxy: { type: 'http', host: 'p', port: 3128, username: 'u' } })).toBe('http u@p:3128');
    expect(describeProxy({})).toBe('none');
    expect(displayNameOf({ username: ' ', email: 'a@b.c' })).toBe('a@b.c');
    expect(displayNameOf(null)).toBe('Vorla User');
  });
});

describe('request messages', () => {
  it('prompt, one-off notes, agent notes, then the non-empty conversation', () => {
    expect(
      buildRequestMessages(
        'P',
        ['once'],
        ['note 1', 'note 2'],
        [
          { role: 'user', content: 'q <vorla-command>{"command":"ls"}</vorla-command>' },
          { role: 'assistant', content: '  ' },
          { role: 'user', content: 'again' },
        ],
      ),
    ).toEqual([
      { role: 'system', content: 'P' },
      { role: 'system', content: 'once' },
      { role: 'system', content: 'note 1' },
      { role: 'system', content: 'note 2' },
      { role: 'user', content: 'q <vorla-command>{"command":"ls"}</vorla-command>' },
      { role: 'user', content: 'again' },
    ]);
  });
});
