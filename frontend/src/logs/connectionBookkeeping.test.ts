import { describe, expect, it } from 'vitest';
import type { RunningAccountService } from '../../../tests/fixtures/account-service/server.mjs';
import { completeSignIn } from '../account/authSessionStore';
import { accountServiceBaseUrl, postConnectionLog } from '../account/cloudApi';
import { setUpFakeAccountService } from '../account/testing';
import { useConnectionStore, type HostRecord } from '../hosts/connectionStore';
import { fromTeamEntry } from '../hosts/teamHosts';
import { useTeamSharingStore } from '../teams/teamSharingStore';
import { ConnectionBookkeeping } from '../terminal/bookkeeping';
import { resetConnectionLogContext, setConnectionLogContext, useLocalConnectionLogStore } from './localConnectionLogStore';

let fake: RunningAccountService;
let ada: string;

setUpFakeAccountService((service) => {
  fake = service;
  resetConnectionLogContext();
  useLocalConnectionLogStore.setState({ logs: [] });
  useTeamSharingStore.setState({ teams: [], activeTeamId: null });
  setConnectionLogContext({
    teamName: (id) => useTeamSharingStore.getState().teams.find((t) => t.id === id)?.name,
    post: (token, event) => postConnectionLog(accountServiceBaseUrl(), token, event as Parameters<typeof postConnectionLog>[2]),
  });
  ada = fake.addUser({ username: 'ada', email: 'ada@example.test' }).id;
});

const until = async (check: () => boolean) => {
  for (const end = Date.now() + 30_000; !check() && Date.now() < end;) await new Promise((resolve) => setTimeout(resolve, 10));
  expect(check()).toBe(true);
};

function bookkeeping(host: HostRecord) {
  let current = host;
  return {
    book: new ConnectionBookkeeping(
      () => current,
      (next) => (current = next),
    ),
    current: () => current,
  };
}

const personal = (protocol: 'ssh' | 'telnet') => {
  useConnectionStore.getState().addConnection({
    id: 'p1',
    name: 'web',
    host: '10.0.0.5',
    port: 2222,
    username: 'root',
    protocol,
    authMethod: 'password',
    encoding: 'utf-8',
  });
  return useConnectionStore.getState().connections[0];
};

describe('connection bookkeeping while signed in', () => {
  it.each([
    ['ssh', 'ssh'],
    ['telnet', 'host'],
  ] as const)('a %s connection posts one "connected" entry with session_type %s per start', async (protocol, sessionType) => {
    await completeSignIn(fake.issueTokens(ada));
    const { book } = bookkeeping(personal(protocol));
    book.connected();
    book.connected();
    await until(() => fake.requests({ method: 'POST', path: '/api/v1/connection-logs' }).length === 1);
    expect(fake.requests({ method: 'POST', path: '/api/v1/connection-logs' })[0].body).toEqual({
      action: 'connected',
      session_type: sessionType,
      connection_name: 'web',
      connection_host: '10.0.0.5',
      connection_port: 2222,
      connection_username: 'root',
      device_name: 'Linux',
    });
    expect(useLocalConnectionLogStore.getState().logs).toHaveLength(1);
    book.reset();
    book.connected();
    await until(() => fake.requests({ method: 'POST', path: '/api/v1/connection-logs' }).length === 2);
  });

  it('signed out a connection leaves no log entry, not even a local one', async () => {
    const { book } = bookkeeping(personal('ssh'));
    book.connected();
    await new Promise((resolve) => setTimeout(resolve, 50));
    expect(useLocalConnectionLogStore.getState().logs).toEqual([]);
    expect(fake.requests()).toEqual([]);
    expect(useConnectionStore.getState().connections[0].lastConnected).toBeTypeOf('number');
  });

  it('a team host sends the whole team list after a connection; a refusal keeps the change in memory', async () => {
    const teamId = fake.addTeam({
      name: 'Ops',
      owner: 'someone',
      members: [{ user_id: ada, role: 'member' }],
      connections: [{ id: 's1', name: 'db', host: 'h', port: 22, username: 'u' }],
    });
    useTeamSharingStore.setState({
      teams: [{ id: teamId, name: 'Ops', role: 'member', member_count: 2, can_write: false }],
      activeTeamId: teamId,
    });
    await completeSignIn(fake.issueTokens(ada));
    useConnectionStore
      .getState()
      .setSharedConnections([
        fromTeamEntry(
          { id: 's1', name: 'db', host: 'h', port: 22, username: 'u', protocol: 'ssh', authMethod: 'password', encoding: 'utf-8' },
          teamId,
          { name: 'Ops', can_write: false },
        ),
      ]);
    const host = useConnectionStore.getState().sharedConnections[0];
    const { book, current } = bookkeeping(host);
    book.connected(1234);
    await until(() => fake.requests({ method: 'PUT' }).length === 1);
    const put = fake.requests({ method: 'PUT' })[0];
    expect(put.status).toBe(403);
    expect(put.body).toEqual({ connections: [expect.objectContaining({ id: 's1', lastConnected: 1234 })] });
    expect((put.body as { connections: object[] }).connections[0]).not.toHaveProperty('sourceScope');
    expect(useConnectionStore.getState().sharedConnections[0]).toMatchObject({ id: `team:${teamId}:s1`, lastConnected: 1234 });
    expect(current().lastConnected).toBe(1234);
    await until(() => fake.requests({ method: 'POST', path: '/api/v1/connection-logs' }).length === 1);
    expect(fake.requests({ method: 'POST', path: '/api/v1/connection-logs' })[0].body).toMatchObject({ team_id: teamId });
    expect(useLocalConnectionLogStore.getState().logs[0]).toMatchObject({ team_id: teamId, team_name: 'Ops' });
  });
});
