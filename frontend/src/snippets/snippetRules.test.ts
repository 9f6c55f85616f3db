import { describe, expect, it } from 'vitest';
import type { TabRecord } from '../shell/tabStore';
import { pickSendTarget } from './sendTarget';
import { filterHistory, filterSnippets, parseTagInput, sourceLabel, terminalText, withSavedSnippet } from './snippetRules';
import type { Snippet, SnippetHistoryEntry } from './snippetsApi';

const snippet = (id: string, fields: Partial<Snippet> = {}): Snippet => ({
  id,
  title: id,
  description: null,
  body: 'echo',
  tags: [],
  folder: null,
  createdAt: 1,
  updatedAt: 1,
  ...fields,
});

describe('parseTagInput', () => {
  it.each([
    [' b, a, , b ', ['a', 'b']],
    ['', []],
    [' , ,', []],
    ['docker', ['docker']],
    ['Prod, prod', ['Prod', 'prod']],
    ['db, b, ab', ['ab', 'b', 'db']],
    // Default order is by UTF-16 code units: upper case before lower case.
    ['zeta, Alpha, beta', ['Alpha', 'beta', 'zeta']],
  ])('%j → %j', (input, tags) => {
    expect(parseTagInput(input)).toEqual(tags);
  });
});

describe('snippet search', () => {
  const list = [
    snippet('a', { title: 'Restart web', description: 'nginx reload', body: 'systemctl reload nginx', tags: ['docker'] }),
    snippet('b', { title: 'Disk usage', body: 'df -h', tags: ['ops', 'disk'] }),
    snippet('c', { title: 'Logs', description: null, body: 'journalctl -f' }),
  ];
  it.each([
    ['', ['a', 'b', 'c']],
    ['  Docker ', ['a']],
    // Across the joining blank between the title and the description.
    ['web nginx', ['a']],
    ['DF -H', ['b']],
    ['ops disk', ['b']],
    ['journalctl', ['c']],
    ['kubectl', []],
  ])('%j → %j', (search, ids) => {
    expect(filterSnippets(list, search).map((s) => s.id)).toEqual(ids);
  });

  it('history search looks at the command only', () => {
    const history: SnippetHistoryEntry[] = [
      { id: 'h1', command: 'ls -la', snippetId: null, source: 'terminal', createdAt: 2 },
      { id: 'h2', command: 'LS /tmp', snippetId: 'ls', source: 'snippets', createdAt: 1 },
    ];
    expect(filterHistory(history, ' ls ').map((h) => h.id)).toEqual(['h1', 'h2']);
    expect(filterHistory(history, 'tmp').map((h) => h.id)).toEqual(['h2']);
    expect(filterHistory(history, 'snippets')).toEqual([]);
  });
});

describe('Send text', () => {
  it.each([
    ['ls', 'ls\n'],
    ['ls\n', 'ls\n'],
    ['a\nb', 'a\nb\n'],
    ['a\r\n', 'a\r\n'],
    ['cmd  ', 'cmd  \n'],
  ])('%j is written as %j', (body, written) => {
    expect(terminalText(body)).toBe(written);
  });
});

describe('saving into the list', () => {
  it('replaces the entry with the same id or puts a new one first, newest change first', () => {
    const list = [snippet('x', { updatedAt: 30 }), snippet('y', { updatedAt: 20 }), snippet('z', { updatedAt: 20 })];
    expect(withSavedSnippet(list, snippet('z', { updatedAt: 40 })).map((s) => s.id)).toEqual(['z', 'x', 'y']);
    expect(withSavedSnippet(list, snippet('n', { updatedAt: 25 })).map((s) => s.id)).toEqual(['x', 'n', 'y', 'z']);
    expect(list.map((s) => s.id)).toEqual(['x', 'y', 'z']);
  });
});

describe('history source labels', () => {
  it.each([
    ['snippets', 'snippets.history.source.snippets', undefined],
    ['history', 'snippets.history.source.history', undefined],
    ['terminal', 'snippets.history.source.terminal', undefined],
    ['agent', 'snippets.history.source.terminalFallback', { source: 'agent' }],
    ['', 'snippets.history.source.terminalFallback', { source: '' }],
  ])('%j', (source, key, params) => {
    expect(sourceLabel(source)).toEqual(params ? { key, params } : { key });
  });
});

describe('pickSendTarget', () => {
  const tabs: TabRecord[] = [
    { id: 'home', title: 'Home', type: 'home' },
    { id: 'sftp', title: 'SFTP', type: 'sftp' },
    { id: 't1', title: 'one', type: 'terminal' },
    { id: 't2', title: 'two', type: 'terminal' },
    { id: 'r1', title: 'desk', type: 'rdp' },
  ];
  const sessions: Record<string, string> = { t1: 'term-1', t2: 'term-2', home: 'term-x' };
  it.each([
    ['the most recently active connected terminal', ['home', 't2', 't1'], {}, 'term-2'],
    ['skips a tab that is still connecting', ['home', 't2', 't1'], { t2: 'connecting' }, 'term-1'],
    ['ignores tabs that are not terminals', ['home', 'r1'], {}, 'term-2'],
    ['falls back to the newest terminal never activated', [], {}, 'term-2'],
    ['none when no terminal is connected', ['t1'], { t1: 'failed', t2: 'disconnected' }, undefined],
  ])('%s', (_name, order, statuses: Record<string, string>, expected) => {
    expect(
      pickSendTarget(
        order,
        tabs,
        (id) => sessions[id],
        (id) => statuses[id],
      )?.sessionId,
    ).toBe(expected);
  });

  it('ignores closed tabs and terminals without a session', () => {
    const open = tabs.filter((tab) => tab.id !== 't2');
    expect(
      pickSendTarget(
        ['t2', 't1'],
        open,
        (id) => sessions[id],
        () => undefined,
      ),
    ).toEqual({ tab: tabs[2], sessionId: 'term-1' });
    expect(
      pickSendTarget(
        ['t1'],
        open,
        () => undefined,
        () => undefined,
      ),
    ).toBeUndefined();
  });
});
