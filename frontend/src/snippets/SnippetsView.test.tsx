import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { beforeEach, describe, expect, it } from 'vitest';
import { useConnectionStore } from '../hosts/connectionStore';
import { useTabStore } from '../shell/tabStore';
import { useLocalChangeStore } from '../shell/localChanges';
import { useTerminalTabOutputStore } from '../terminal/terminalTabOutputStore';
import { installFakeBridge, type FakeBridge } from '../test/fakeBridge';
import { resetStores } from '../test/stores';
import type { Snippet, SnippetHistoryEntry } from './snippetsApi';
import { SnippetsView } from './SnippetsView';

beforeEach(() => {
  resetStores();
  useLocalChangeStore.setState({ localChangeToken: 0 });
});

interface Backend {
  snippets: Snippet[];
  history: SnippetHistoryEntry[];
}

/** A back end keeping the library and history in memory, enough for the view's round trips. */
function snippetBackend(initial: Partial<Backend> = {}): { bridge: FakeBridge; data: Backend } {
  const data: Backend = { snippets: initial.snippets ?? [], history: initial.history ?? [] };
  let clock = 1000;
  const bridge = installFakeBridge();
  bridge.on('snippets_list', () => data.snippets);
  bridge.on('snippets_history_list', () => data.history);
  bridge.on('snippets_upsert', ({ payload }) => {
    const p = payload as Record<string, unknown>;
    if (String(p.title).trim() === '') throw 'title is required';
    const now = ++clock;
    const id = (p.id as string | undefined) ?? `snip-${now}`;
    const old = data.snippets.find((s) => s.id === id);
    const saved: Snippet = {
      id,
      title: String(p.title).trim(),
      description: String(p.description ?? '').trim() || null,
      body: String(p.body),
      tags: p.tags as string[],
      folder: null,
      createdAt: old?.createdAt ?? now,
      updatedAt: now,
    };
    data.snippets = [saved, ...data.snippets.filter((s) => s.id !== id)];
    return saved;
  });
  bridge.on('snippets_delete', ({ id }) => {
    data.snippets = data.snippets.filter((s) => s.id !== id);
    return null;
  });
  bridge.on('snippets_export', () => JSON.stringify({ version: 2, ...data }));
  bridge.on('snippets_import', ({ payload }) => {
    const p = payload as { content: string; mode: string };
    let parsed: Backend;
    try {
      parsed = JSON.parse(p.content);
    } catch {
      throw 'expected value at line 1 column 1';
    }
    if (!Array.isArray(parsed.snippets)) throw 'missing field `snippets`';
    data.snippets = p.mode === 'replace' ? parsed.snippets : [...data.snippets, ...parsed.snippets];
    return data.snippets;
  });
  bridge.on('snippets_history_add', ({ payload }) => {
    const p = payload as { command: string; snippetId: string | null; source: string };
    const now = ++clock;
    data.history = [
      { id: `hist-${now}`, command: p.command.trim(), snippetId: p.snippetId, source: p.source, createdAt: now },
      ...data.history,
    ];
    return data.history;
  });
  bridge.on('snippets_history_clear', () => (data.history = []));
  bridge.on('write_to_terminal', () => null);
  return { bridge, data };
}

const snippet = (id: string, title: string, body: string, updatedAt: number, tags: string[] = []): Snippet => ({
  id,
  title,
  description: null,
  body,
  tags,
  folder: null,
  createdAt: updatedAt,
  updatedAt,
});

function connectTerminal(tabId: string, sessionId: string) {
  act(() => {
    useTabStore.getState().addTab({ id: tabId, title: 'Local Terminal', type: 'terminal' });
    useTerminalTabOutputStore.getState().setTabSessionId(tabId, sessionId);
    useTabStore.getState().setActiveTabId('home');
  });
}

const cards = () => screen.queryAllByRole('listitem').map((item) => item.querySelector('.entry-card-title')?.textContent);
const changes = () => useLocalChangeStore.getState().localChangeToken;
const editor = () => screen.getByRole('dialog');

describe('SnippetsView library', () => {
  it('creates a snippet with parsed tags and no folder, then edits it in place', async () => {
    const { bridge } = snippetBackend();
    render(<SnippetsView />);
    expect(await screen.findByText('No snippets yet.')).toBeInTheDocument();

    fireEvent.click(screen.getByRole('button', { name: 'New' }));
    expect(within(editor()).getByRole('heading', { name: 'New snippet' })).toBeInTheDocument();
    fireEvent.change(within(editor()).getByLabelText('Tags'), { target: { value: ' b, a, , b ' } });
    fireEvent.change(within(editor()).getByLabelText('Body'), { target: { value: 'uptime' } });
    fireEvent.click(within(editor()).getByRole('button', { name: 'Save' }));
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect(cards()).toEqual(['New snippet']);
    expect(screen.getByText('a · b')).toBeInTheDocument();
    const first = bridge.calls.find((c) => c.cmd === 'snippets_upsert')!.args.payload;
    expect(first).toEqual({ title: 'New snippet', description: '', body: 'uptime', tags: ['a', 'b'] });
    expect(changes()).toBe(1);

    fireEvent.doubleClick(screen.getByText('New snippet'));
    expect(within(editor()).getByLabelText('Body')).toHaveValue('uptime');
    fireEvent.change(within(editor()).getByLabelText('Title'), { target: { value: 'Uptime' } });
    fireEvent.click(within(editor()).getByRole('button', { name: 'Save' }));
    await waitFor(() => expect(cards()).toEqual(['Uptime']));
    const second = bridge.calls.filter((c) => c.cmd === 'snippets_upsert')[1].args.payload as Record<string, unknown>;
    expect(second.id).toMatch(/^snip-/);
    expect(second).not.toHaveProperty('folder');
  });

  it('keeps the editor open with the back end error when a save fails', async () => {
    snippetBackend();
    render(<SnippetsView />);
    fireEvent.click(screen.getByRole('button', { name: 'New' }));
    fireEvent.change(within(editor()).getByLabelText('Title'), { target: { value: '   ' } });
    expect(within(editor()).getByRole('heading', { name: '' })).toBeInTheDocument();
    fireEvent.click(within(editor()).getByRole('button', { name: 'Save' }));
    expect(await within(editor()).findByRole('alert')).toHaveTextContent('title is required');
    expect(changes()).toBe(0);
  });

  it("deletes the clicked card's snippet and moves the selection to the first remaining one", async () => {
    const { bridge } = snippetBackend({
      snippets: [snippet('s1', 'One', 'echo 1', 3), snippet('s2', 'Two', 'echo 2', 2), snippet('s3', 'Three', 'echo 3', 1)],
    });
    render(<SnippetsView />);
    await waitFor(() => expect(cards()).toEqual(['One', 'Two', 'Three']));
    fireEvent.click(screen.getByRole('button', { name: 'Delete Two' }));
    await waitFor(() => expect(cards()).toEqual(['One', 'Three']));
    expect(bridge.calls.filter((c) => c.cmd === 'snippets_delete').map((c) => c.args)).toEqual([{ id: 's2' }]);
    expect(changes()).toBe(1);
    fireEvent.click(screen.getByRole('button', { name: 'Delete One' }));
    await waitFor(() => expect(cards()).toEqual(['Three']));
    fireEvent.click(screen.getByRole('button', { name: 'Edit Three' }));
    expect(within(editor()).getByLabelText('Body')).toHaveValue('echo 3');
  });

  it('searches titles, bodies and tags', async () => {
    snippetBackend({ snippets: [snippet('s1', 'Deploy', 'kubectl apply', 2, ['docker']), snippet('s2', 'Disk', 'df -h', 1)] });
    render(<SnippetsView />);
    await waitFor(() => expect(cards()).toHaveLength(2));
    fireEvent.change(screen.getByRole('searchbox'), { target: { value: ' DOCKER ' } });
    expect(cards()).toEqual(['Deploy']);
    fireEvent.change(screen.getByRole('searchbox'), { target: { value: 'nothing' } });
    expect(screen.getByText('No matching snippets.')).toBeInTheDocument();
  });

  it('each visit starts empty and shows its own list; an answer for a visit already left is dropped', async () => {
    const { bridge } = snippetBackend({ snippets: [snippet('s1', 'First visit', 'ls', 1)] });
    const first = render(<SnippetsView />);
    await waitFor(() => expect(cards()).toEqual(['First visit']));
    first.unmount();

    let answerLeft!: (list: Snippet[]) => void;
    bridge.on('snippets_list', () => new Promise<Snippet[]>((resolve) => (answerLeft = resolve)));
    const second = render(<SnippetsView />);
    expect(cards()).toEqual([]);
    second.unmount();

    bridge.on('snippets_list', () => [snippet('s3', 'Third visit', 'pwd', 3)]);
    render(<SnippetsView />);
    await waitFor(() => expect(cards()).toEqual(['Third visit']));
    await act(async () => answerLeft([snippet('s2', 'Left behind', 'df', 2)]));
    expect(cards()).toEqual(['Third visit']);
  });

  it('exports to the clipboard and imports with replace; a bad import keeps the dialog and its text', async () => {
    const { bridge, data } = snippetBackend({ snippets: [snippet('s1', 'Keep', 'ls', 1)] });
    let clipboard = '';
    Object.defineProperty(navigator, 'clipboard', {
      configurable: true,
      value: { writeText: async (text: string) => void (clipboard = text) },
    });
    render(<SnippetsView />);
    await waitFor(() => expect(cards()).toEqual(['Keep']));
    fireEvent.click(screen.getByRole('button', { name: 'Export' }));
    await waitFor(() => expect(clipboard).toContain('"Keep"'));
    const exported = clipboard;

    fireEvent.click(screen.getByRole('button', { name: 'Delete Keep' }));
    await waitFor(() => expect(screen.getByText('No snippets yet.')).toBeInTheDocument());

    fireEvent.click(screen.getByRole('button', { name: 'Import' }));
    const dialog = screen.getByRole('dialog');
    const confirm = within(dialog).getByRole('button', { name: 'Import' });
    const text = within(dialog).getByRole('textbox');
    fireEvent.change(text, { target: { value: '   ' } });
    expect(confirm).toBeDisabled();
    // Not JSON at all: said once, in the dialog, in words instead of the parser's message.
    for (const [content, shown] of [
      ['not json', 'This is not a snippets export.'],
      ['{"version": 2}', 'missing field `snippets`'],
    ]) {
      fireEvent.change(text, { target: { value: content } });
      fireEvent.click(confirm);
      await waitFor(() => expect(within(dialog).getByRole('alert')).toHaveTextContent(shown));
      expect(screen.getAllByRole('alert', { hidden: true })).toHaveLength(1);
      expect(text).toHaveValue(content);
    }

    fireEvent.click(within(dialog).getByRole('button', { name: 'Replace' }));
    fireEvent.change(text, { target: { value: exported } });
    fireEvent.click(confirm);
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect(cards()).toEqual(['Keep']);
    expect(bridge.calls.filter((c) => c.cmd === 'snippets_import').at(-1)!.args).toEqual({
      payload: { content: exported, mode: 'replace' },
    });
    expect(data.snippets.map((s) => s.id)).toEqual(['s1']);
    // The mode returns to merge for the next import.
    fireEvent.click(screen.getByRole('button', { name: 'Import' }));
    expect(within(screen.getByRole('dialog')).getByRole('button', { name: 'Merge' })).toHaveAttribute('aria-pressed', 'true');
  });
});

describe('SnippetsView sending', () => {
  it('is disabled without a connected terminal tab', async () => {
    snippetBackend({ snippets: [snippet('s1', 'One', 'ls', 1)] });
    render(<SnippetsView />);
    await waitFor(() => expect(cards()).toEqual(['One']));
    fireEvent.click(screen.getByRole('button', { name: 'Edit One' }));
    expect(within(editor()).getByText('No active terminal tab.')).toBeInTheDocument();
    expect(within(editor()).getByRole('button', { name: 'Send' })).toBeDisabled();
  });

  it('sends the body with one line feed to the last active terminal and records it without', async () => {
    const { bridge } = snippetBackend({ snippets: [snippet('s1', 'One', 'uname -a', 1)] });
    connectTerminal('local-1', 'term-42');
    render(<SnippetsView />);
    await waitFor(() => expect(cards()).toEqual(['One']));
    fireEvent.click(screen.getByRole('button', { name: 'Edit One' }));
    expect(within(editor()).getByText('Ready to send to active terminal.')).toBeInTheDocument();
    fireEvent.click(within(editor()).getByRole('button', { name: 'Send' }));
    await waitFor(() => expect(screen.getByRole('button', { name: /History/, hidden: true })).toHaveTextContent('1'));
    const sent = bridge.calls.filter((c) => ['write_to_terminal', 'snippets_history_add'].includes(c.cmd));
    expect(sent.map((c) => [c.cmd, c.args])).toEqual([
      ['write_to_terminal', { sessionId: 'term-42', data: 'uname -a\n' }],
      ['snippets_history_add', { payload: { command: 'uname -a', snippetId: 's1', source: 'snippets' } }],
    ]);
    // The editor stays open.
    expect(screen.getByRole('dialog')).toBeInTheDocument();
  });

  it('names the tab and host it sends to: the terminal used last, not the newest', async () => {
    const { bridge } = snippetBackend({ snippets: [snippet('s1', 'One', 'id', 1)] });
    const host = (id: string, name: string, address: string) => ({
      id,
      name,
      protocol: 'ssh' as const,
      host: address,
      port: 22,
      username: 'ops',
      authMethod: 'password' as const,
      encoding: 'utf-8',
      createdAt: 1,
      updatedAt: 1,
      sourceScope: 'personal' as const,
      readOnly: false,
    });
    act(() => {
      useConnectionStore.setState({ connections: [host('h1', 'web', '10.0.0.1'), host('h2', 'db', '10.0.0.2')] });
      const tabs = useTabStore.getState();
      tabs.addTab({ id: 'conn-h1-1', title: 'web', type: 'terminal', connectionId: 'h1' });
      useTerminalTabOutputStore.getState().setTabSessionId('conn-h1-1', 'term-web');
      tabs.addTab({ id: 'conn-h2-2', title: 'db', type: 'terminal', connectionId: 'h2' });
      useTerminalTabOutputStore.getState().setTabSessionId('conn-h2-2', 'term-db');
      // Back to the first tab to type, then home to open Snippets.
      tabs.setActiveTabId('conn-h1-1');
      tabs.setActiveTabId('home');
    });
    render(<SnippetsView />);
    await waitFor(() => expect(cards()).toEqual(['One']));
    fireEvent.click(screen.getByRole('button', { name: 'Edit One' }));
    expect(within(editor()).getByText('Sends to web (ops@10.0.0.1:22).')).toBeInTheDocument();
    fireEvent.click(within(editor()).getByRole('button', { name: 'Send' }));
    await waitFor(() => expect(bridge.calls.some((c) => c.cmd === 'write_to_terminal')).toBe(true));
    expect(bridge.calls.find((c) => c.cmd === 'write_to_terminal')!.args).toEqual({ sessionId: 'term-web', data: 'id\n' });
    // Closing that tab moves the target, and the view says so before anything is sent.
    act(() => useTabStore.getState().removeTab('conn-h1-1'));
    expect(within(editor()).getByText('Sends to db (ops@10.0.0.2:22).')).toBeInTheDocument();
  });

  it('sends again from the history drawer and clears it after confirming', async () => {
    const history: SnippetHistoryEntry[] = [
      { id: 'h2', command: 'df -h\n', snippetId: null, source: 'agent', createdAt: 2 },
      { id: 'h1', command: 'ls', snippetId: 's9', source: 'terminal', createdAt: 1 },
    ];
    const { bridge } = snippetBackend({ history });
    connectTerminal('local-1', 'term-7');
    render(<SnippetsView />);
    fireEvent.click(await screen.findByRole('button', { name: /History\s*2/ }));
    const drawer = screen.getByRole('dialog');
    expect(within(drawer).getByText('Stored: 2')).toBeInTheDocument();
    expect(within(drawer).getByText(/· agent$/)).toBeInTheDocument();
    expect(within(drawer).getByText(/· Terminal Input$/)).toBeInTheDocument();

    fireEvent.change(within(drawer).getByRole('searchbox'), { target: { value: 'LS' } });
    fireEvent.click(within(drawer).getByRole('button', { name: 'Send again' }));
    await waitFor(() => expect(within(drawer).getByText('Stored: 3')).toBeInTheDocument());
    expect(bridge.calls.filter((c) => c.cmd === 'write_to_terminal').map((c) => c.args.data)).toEqual(['ls\n']);
    expect(bridge.calls.find((c) => c.cmd === 'snippets_history_add')!.args).toEqual({
      payload: { command: 'ls', snippetId: 's9', source: 'history' },
    });

    fireEvent.click(within(drawer).getByRole('button', { name: 'Clear' }));
    const confirm = screen.getByRole('dialog', { name: 'Clear history?' });
    fireEvent.click(within(confirm).getByRole('button', { name: 'Clear' }));
    await waitFor(() => expect(within(drawer).getByText('Stored: 0')).toBeInTheDocument());
    // The drawer is hidden from the accessibility tree until the confirmation has gone.
    await waitFor(() => expect(screen.queryByRole('dialog', { name: 'Clear history?' })).toBeNull());
    fireEvent.change(await within(drawer).findByRole('searchbox'), { target: { value: '' } });
    expect(within(drawer).getByText('No history yet.')).toBeInTheDocument();
  });
});

describe('SnippetsView outside the desktop shell', () => {
  it('calls nothing and disables the back-end controls', () => {
    render(<SnippetsView />);
    expect(screen.getByText('Snippets require the desktop runtime.')).toBeInTheDocument();
    for (const name of ['Import', 'Export']) expect(screen.getByRole('button', { name })).toBeDisabled();
    fireEvent.click(screen.getByRole('button', { name: 'New' }));
    expect(within(editor()).getByRole('button', { name: 'Save' })).toBeDisabled();
  });
});
