// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { createTabStore, localTerminalTab, useTabRecencyStore, useTabStore, type TabRecord, type TabState } from './tabStore';

const term = (id: string): TabRecord => ({ id, title: id, type: 'terminal' });

type Op = (s: TabState) => void;

describe('TabStore', () => {
  const cases: { name: string; ops: Op[]; ids: string[]; active: string }[] = [
    { name: 'starts with the two fixed tabs', ops: [], ids: ['home', 'sftp'], active: 'home' },
    {
      name: 'adds at the end and activates',
      ops: [(s) => s.addTab(term('a')), (s) => s.addTab(term('b'))],
      ids: ['home', 'sftp', 'a', 'b'],
      active: 'b',
    },
    {
      name: 'adding an open id only activates it',
      ops: [(s) => s.addTab(term('a')), (s) => s.addTab(term('b')), (s) => s.addTab({ ...term('a'), title: 'other' })],
      ids: ['home', 'sftp', 'a', 'b'],
      active: 'a',
    },
    {
      name: 'removing home changes nothing',
      ops: [(s) => s.addTab(term('a')), (s) => s.removeTab('home')],
      ids: ['home', 'sftp', 'a'],
      active: 'a',
    },
    { name: 'removing sftp changes nothing', ops: [(s) => s.removeTab('sftp')], ids: ['home', 'sftp'], active: 'home' },
    {
      name: 'removing the active tab activates home, not a neighbour',
      ops: [(s) => s.addTab(term('a')), (s) => s.addTab(term('b')), (s) => s.removeTab('b')],
      ids: ['home', 'sftp', 'a'],
      active: 'home',
    },
    {
      name: 'removing an inactive tab keeps the active one',
      ops: [(s) => s.addTab(term('a')), (s) => s.addTab(term('b')), (s) => s.removeTab('a')],
      ids: ['home', 'sftp', 'b'],
      active: 'b',
    },
    {
      name: 'removing an unknown id changes nothing',
      ops: [(s) => s.addTab(term('a')), (s) => s.removeTab('zzz')],
      ids: ['home', 'sftp', 'a'],
      active: 'a',
    },
    { name: 'setActiveTabId does not check the id', ops: [(s) => s.setActiveTabId('ghost')], ids: ['home', 'sftp'], active: 'ghost' },
  ];

  it.each(cases)('$name', ({ ops, ids, active }) => {
    const store = createTabStore();
    for (const op of ops) op(store.getState());
    expect(store.getState().tabs.map((tab) => tab.id)).toEqual(ids);
    expect(store.getState().activeTabId).toBe(active);
  });

  it('makes local terminal tabs with distinct ids even within one millisecond', () => {
    const first = localTerminalTab('Local Terminal', 1000);
    const second = localTerminalTab('Local Terminal', 1000);
    expect(first).toEqual({ id: 'local-1000', title: 'Local Terminal', type: 'terminal' });
    expect(second.id).toBe('local-1001');
  });
});

describe('tab recency', () => {
  it('is kept by the tab store from the start, before any view that reads it has loaded', () => {
    const tabs = useTabStore.getState();
    tabs.addTab(term('t1'));
    tabs.addTab(term('t2'));
    tabs.setActiveTabId('t1');
    tabs.setActiveTabId('home');
    expect(useTabRecencyStore.getState().order).toEqual(['home', 't1', 't2']);
  });
});
