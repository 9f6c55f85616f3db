import { fireEvent, render, screen, waitFor } from '@testing-library/react';
import { beforeEach, describe, expect, it } from 'vitest';
import { installFakeBridge } from '../test/fakeBridge';
import { resetStores } from '../test/stores';
import type { KnownHostEntry } from './knownHosts';
import { KnownHostsView } from './KnownHostsView';

beforeEach(() => resetStores());

/** A known_hosts file held by the fake back end; removal renumbers like the real one. */
function fileBackedBridge(lines: string[]) {
  const bridge = installFakeBridge();
  const entries = (): KnownHostEntry[] =>
    lines.flatMap((line, index) => {
      const [hostPattern, keyType, key, ...rest] = line.split(' ');
      if (!key) return [];
      return [{ lineNumber: index + 1, hostPattern, keyType, keyPreview: key, hashed: false, comment: rest.join(' ') || undefined }];
    });
  bridge.on('list_known_hosts', () => ({ path: '/home/u/.ssh/known_hosts', entries: entries() }));
  bridge.on('remove_known_host_entry', ({ lineNumber }) => {
    const n = Number(lineNumber);
    if (n < 1 || n > lines.length) throw 'known_hosts entry not found';
    lines.splice(n - 1, 1);
    return null;
  });
  return bridge;
}

const cardTitles = () => screen.queryAllByRole('listitem').map((item) => item.querySelector('.entry-card-title')?.textContent);

describe('KnownHostsView', () => {
  it('lists, filters, removes by line number and reloads with the shifted numbers', async () => {
    const bridge = fileBackedBridge(['alpha ssh-ed25519 AAAA one', 'beta ssh-rsa BBBB', 'gamma ssh-ed25519 CCCC two words']);
    render(<KnownHostsView />);
    await waitFor(() => expect(cardTitles()).toEqual(['alpha', 'beta', 'gamma']));
    expect(screen.getByText('3 entries')).toBeInTheDocument();
    expect(screen.getByText('two words')).toBeInTheDocument();

    fireEvent.change(screen.getByRole('searchbox'), { target: { value: 'ED25519' } });
    expect(cardTitles()).toEqual(['alpha', 'gamma']);
    // The badge counts every entry, not the shown ones.
    expect(screen.getByText('3 entries')).toBeInTheDocument();
    fireEvent.change(screen.getByRole('searchbox'), { target: { value: '' } });

    fireEvent.click(screen.getByRole('button', { name: 'Remove #2' }));
    await waitFor(() => expect(cardTitles()).toEqual(['alpha', 'gamma']));
    expect(bridge.calls.filter((c) => c.cmd === 'remove_known_host_entry').map((c) => c.args)).toEqual([{ lineNumber: 2 }]);
    // gamma moved up to line 2; the next removal uses the new number.
    fireEvent.click(screen.getByRole('button', { name: 'Remove #2' }));
    await waitFor(() => expect(cardTitles()).toEqual(['alpha']));
    expect(bridge.commands().filter((c) => c === 'list_known_hosts')).toHaveLength(3);
  });

  it('shows load and remove failures in the bar and keeps the last listing', async () => {
    const bridge = fileBackedBridge(['alpha ssh-ed25519 AAAA']);
    render(<KnownHostsView />);
    await waitFor(() => expect(cardTitles()).toEqual(['alpha']));

    bridge.on('remove_known_host_entry', () => {
      throw 'known_hosts entry not found';
    });
    fireEvent.click(screen.getByRole('button', { name: 'Remove #1' }));
    expect(await screen.findByRole('alert')).toHaveTextContent('Failed to remove known host entry. known_hosts entry not found');
    // A failed removal does not reload.
    expect(bridge.commands().filter((c) => c === 'list_known_hosts')).toHaveLength(1);

    bridge.on('list_known_hosts', () => {
      throw 'permission denied';
    });
    fireEvent.click(screen.getByRole('button', { name: 'Refresh' }));
    await waitFor(() => expect(screen.getByRole('alert')).toHaveTextContent('Failed to load known hosts. permission denied'));
    expect(cardTitles()).toEqual(['alpha']);
  });

  it('distinguishes an empty file from a search without matches', async () => {
    const bridge = fileBackedBridge([]);
    render(<KnownHostsView />);
    expect(await screen.findByText('No known_hosts entries found.')).toBeInTheDocument();
    // Refresh is disabled until the first load has answered.
    await waitFor(() => expect(screen.getByRole('button', { name: 'Refresh' })).toBeEnabled());
    bridge.on('list_known_hosts', () => ({
      entries: [{ lineNumber: 1, hostPattern: 'h', keyType: 'ssh-rsa', keyPreview: 'k', hashed: true }],
    }));
    fireEvent.click(screen.getByRole('button', { name: 'Refresh' }));
    expect(await screen.findByText('Hashed')).toBeInTheDocument();
    fireEvent.change(screen.getByRole('searchbox'), { target: { value: 'nothing' } });
    expect(screen.getByText('No known_hosts entries match your search.')).toBeInTheDocument();
  });

  it('calls nothing outside the desktop shell', () => {
    render(<KnownHostsView />);
    expect(screen.getByText('No known_hosts entries found.')).toBeInTheDocument();
    expect(screen.getByText('0 entries')).toBeInTheDocument();
  });
});
