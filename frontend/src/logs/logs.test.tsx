import { render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { beforeEach, describe, expect, it } from 'vitest';
import type { RunningAccountService } from '../../../tests/fixtures/account-service/server.mjs';
import { completeSignIn } from '../account/authSessionStore';
import { setUpFakeAccountService } from '../account/testing';
import { useTeamSharingStore } from '../teams/teamSharingStore';
import { ConnectionLogsView } from './ConnectionLogsView';
import { LOCAL_LOG_LIMIT, useLocalConnectionLogStore, type ConnectionLogEntry } from './localConnectionLogStore';
import { clockTime, filterRows, mergePersonalRows, pageCount } from './logRows';

const T = Date.parse('2026-05-01T10:00:00.000Z');
const at = (ms: number) => new Date(T + ms).toISOString();
const entry = (id: string, ms: number, extra: Partial<ConnectionLogEntry> = {}): ConnectionLogEntry => ({
  id,
  user_id: 'u1',
  username: '',
  email: '',
  action: 'connected',
  session_type: 'ssh',
  connection_name: 'web',
  connection_host: '10.0.0.1',
  connection_port: 22,
  connection_username: 'root',
  device_name: 'Linux',
  repeat_count: 1,
  created_at: at(ms),
  ...extra,
});

describe('personal rows', () => {
  it.each([
    [
      'the two copies of one event within 120 s join',
      [entry('local', 0)],
      [entry('svc', 90_000, { location_label: 'Home' })],
      [['svc', 'Home']],
    ],
    [
      '121 s apart stay two rows',
      [entry('local', 0)],
      [entry('svc', 121_000)],
      [
        ['svc', undefined],
        ['local', undefined],
      ],
    ],
    [
      'another host stays apart',
      [entry('local', 0)],
      [entry('svc', 1000, { connection_host: 'other' })],
      [
        ['svc', undefined],
        ['local', undefined],
      ],
    ],
    ['local team entries are left to the team scope', [entry('team', 0, { team_id: 'T' })], [], []],
  ])('%s', (_, local, remote, expected) => {
    expect(mergePersonalRows(local, remote).map((row) => [row.id, row.location_label])).toEqual(expected);
  });

  it('a joined row keeps its own set members, the larger count and the earlier start', () => {
    const [row] = mergePersonalRows(
      [entry('local', 60_000, { username: 'ada', repeat_count: 3, last_seen_at: at(100_000), created_at: at(60_000) })],
      [entry('svc', 30_000, { username: 'ada-on-service', client_ip: '1.2.3.4', repeat_count: 1 })],
    );
    expect(row).toMatchObject({
      id: 'local',
      username: 'ada',
      client_ip: '1.2.3.4',
      repeat_count: 3,
      created_at: at(30_000),
      last_seen_at: at(100_000),
    });
  });

  it.each([
    [0, 1],
    [50, 1],
    [51, 2],
    [120, 3],
  ])('%i team entries make %i pages', (total, pages) => {
    expect(pageCount(total)).toBe(pages);
  });

  it.each([
    ['ROOT', 1],
    ['linux', 1],
    ['nothing', 0],
    ['  ', 1],
  ])('search %j keeps %i row', (query, count) => {
    expect(filterRows([entry('a', 0)], query)).toHaveLength(count);
  });

  it('shows "--:--" without a time', () => {
    expect(clockTime(undefined)).toBe('--:--');
    expect(clockTime('nonsense')).toBe('--:--');
  });
});

describe('the local log', () => {
  it('keeps the newest 5,000 entries', () => {
    const logs = Array.from({ length: LOCAL_LOG_LIMIT }, (_, i) => entry(`old-${i}`, -i * 1000_000, { action: 'created' }));
    useLocalConnectionLogStore.setState({ logs });
    useLocalConnectionLogStore.getState().recordLog({
      action: 'created',
      session_type: 'host',
      connection_name: 'new',
      connection_host: 'h',
      connection_port: 22,
      connection_username: 'u',
      device_name: 'Linux',
    });
    const kept = useLocalConnectionLogStore.getState().logs;
    expect(kept).toHaveLength(LOCAL_LOG_LIMIT);
    expect(kept[0].connection_name).toBe('new');
    expect(kept.at(-1)?.id).toBe(`old-${LOCAL_LOG_LIMIT - 2}`);
  });
});

describe('logs view against the service', () => {
  let fake: RunningAccountService;
  let ada: string;

  setUpFakeAccountService((service) => {
    fake = service;
    useLocalConnectionLogStore.setState({ logs: [] });
    useTeamSharingStore.setState({ teams: [], activeTeamId: null });
    ada = fake.addUser({ username: 'ada', email: 'ada@example.test' }).id;
  });
  beforeEach(async () => {
    await completeSignIn(fake.issueTokens(ada));
  });

  it('joins the local entry and the service copy of one connection into one row', async () => {
    const created = new Date().toISOString();
    useLocalConnectionLogStore.setState({
      logs: [entry('local-1', 0, { user_id: ada, username: 'ada', email: 'ada@example.test', created_at: created })],
    });
    fake.addLog(ada, {
      action: 'connected',
      session_type: 'ssh',
      connection_name: 'web',
      connection_host: '10.0.0.1',
      connection_port: 22,
      connection_username: 'root',
      device_name: 'Linux',
    });
    render(<ConnectionLogsView />);
    await waitFor(() => expect(fake.requests({ path: '/api/v1/connection-logs' })).toHaveLength(1));
    expect(fake.requests({ path: '/api/v1/connection-logs' })[0].query).toBe('page=1&page_size=200');
    expect(await screen.findByText('1 logs')).toBeVisible();
    expect(screen.getAllByRole('row')).toHaveLength(2);
    expect(screen.getByText('198.51.100.7')).toBeVisible();
    expect(screen.getByText('Test Lab')).toBeVisible();
    expect(screen.queryByRole('button', { name: 'Ops' })).toBeNull();
  });

  it('pages through the team log and shows the owners-only text to a member the service refuses', async () => {
    const teamId = fake.addTeam({ name: 'Ops', owner: ada });
    for (let i = 0; i < 120; i++) {
      fake.addLog(ada, {
        team_id: teamId,
        action: 'connected',
        session_type: 'ssh',
        connection_name: `h${i}`,
        connection_host: `10.0.1.${i}`,
        connection_port: 22,
        connection_username: 'root',
        device_name: 'Linux',
      });
    }
    useTeamSharingStore.setState({
      teams: [{ id: teamId, name: 'Ops', role: 'owner', member_count: 1, can_write: true, can_view_connection_logs: true }],
      activeTeamId: teamId,
    });
    const user = userEvent.setup();
    render(<ConnectionLogsView />);
    await user.click(await screen.findByRole('button', { name: 'Ops' }));
    expect(await screen.findByText('Page 1 / 3')).toBeVisible();
    expect(screen.getByText('Team: Ops')).toBeVisible();
    await user.click(screen.getByRole('button', { name: 'Next' }));
    expect(await screen.findByText('Page 2 / 3')).toBeVisible();
    await waitFor(() => expect(fake.requests({ path: '/api/v1/connection-logs' })).toHaveLength(3));
    // Separate connections may reach the service in any order.
    expect(
      fake
        .requests({ path: '/api/v1/connection-logs' })
        .map((r) => r.query)
        .sort(),
    ).toEqual(['page=1&page_size=200', `team_id=${teamId}&page=1&page_size=50`, `team_id=${teamId}&page=2&page_size=50`]);
    fake.teamOf(teamId)!.members.set(ada, 'member');
    // Page 3 was never asked for, so no cached answer stands in for the service's refusal.
    await user.click(screen.getByRole('button', { name: 'Next' }));
    expect(await screen.findByRole('alert')).toHaveTextContent('Only team owners or administrators can view logs for the whole team.');
    expect(within(screen.getByRole('alert')).queryByText('Failed to load connection logs.')).toBeNull();
  });
});
