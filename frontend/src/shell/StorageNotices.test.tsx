import { cleanup, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, describe, expect, it } from 'vitest';
import { resetStores } from '../test/stores';
import { useSettingsStore } from './settingsStore';
import { StorageNotices } from './StorageNotices';
import { reportStorageNotice, useStorageNoticeStore } from './storageNotices';

afterEach(() => {
  cleanup();
  useStorageNoticeStore.setState({ notices: [] });
  resetStores();
});

describe('storage notices', () => {
  it.each([
    [
      'en',
      { kind: 'unreadable', key: 'vorla-connections', backup: 'vorla-connections.damaged-x' },
      /The stored host list could not be read\..*"vorla-connections\.damaged-x"/,
    ],
    [
      'en',
      { kind: 'loadedPartly', key: 'vorla-port-forwarding', backup: 'b' },
      /Parts of the stored port forwarding rules could not be read/,
    ],
    ['en', { kind: 'saveFailed', key: 'vorla-connections' }, /The host list could not be saved: local storage is full\./],
    ['zh-Hans', { kind: 'saveFailed', key: 'vorla-agent-history' }, /无法保存AI 对话：本地存储空间已满/],
  ] as const)('%s: %o', async (language, report, text) => {
    resetStores();
    useSettingsStore.setState({ language });
    reportStorageNotice(report);
    render(<StorageNotices />);
    expect(screen.getByRole('alert')).toHaveTextContent(text);
  });

  it('repeats of a notice show once; trims add up; a dismissed notice goes', async () => {
    reportStorageNotice({ kind: 'saveFailed', key: 'vorla-connections' });
    reportStorageNotice({ kind: 'saveFailed', key: 'vorla-connections' });
    reportStorageNotice({ kind: 'trimmed', key: 'vorla-connections', count: 2 });
    reportStorageNotice({ kind: 'trimmed', key: 'vorla-connections', count: 3 });
    render(<StorageNotices />);
    const alerts = screen.getAllByRole('alert');
    expect(alerts).toHaveLength(2);
    expect(alerts[1]).toHaveTextContent('(5 removed)');
    await userEvent.click(screen.getAllByRole('button', { name: 'Dismiss' })[0]);
    expect(screen.getAllByRole('alert')).toHaveLength(1);
    // A dismissed failure stays quiet while the store keeps failing, until a save succeeds.
    reportStorageNotice({ kind: 'saveFailed', key: 'vorla-connections' });
    expect(useStorageNoticeStore.getState().notices.map((n) => n.kind)).toEqual(['trimmed']);
    reportStorageNotice({ kind: 'saved', key: 'vorla-connections' });
    reportStorageNotice({ kind: 'saveFailed', key: 'vorla-connections' });
    expect(useStorageNoticeStore.getState().notices.map((n) => n.kind)).toEqual(['trimmed', 'saveFailed']);
  });
});
