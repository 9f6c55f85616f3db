import { afterEach, describe, expect, it } from 'vitest';
import { useAuthSessionStore } from '../account/authSessionStore';
import {
  buildLogEntry,
  createLocalConnectionLogStore,
  foldLogEntry,
  LOCAL_CONNECTION_LOGS_KEY,
  localDeviceName,
  recordConnectionActivity,
  recordHostChange,
  resetConnectionLogContext,
  setConnectionLogContext,
  useLocalConnectionLogStore,
  type ConnectionLogEntry,
  type ConnectionLogEvent,
} from './localConnectionLogStore';

const MIN = 60_000;
const T0 = Date.UTC(2026, 0, 5, 10, 0, 0);

const event = (patch: Partial<ConnectionLogEvent> = {}): ConnectionLogEvent => ({
  action: 'connected',
  session_type: 'ssh',
  connection_name: 'web',
  connection_host: '10.0.0.5',
  connection_port: 22,
  connection_username: 'root',
  device_name: 'Linux',
  ...patch,
});

let seq = 0;
const entry = (at: number, patch: Partial<ConnectionLogEvent> = {}, user?: { id: string }) =>
  buildLogEntry(event(patch), user, at, `e${++seq}`);

function record(steps: ConnectionLogEntry[]): ConnectionLogEntry[] {
  let logs: ConnectionLogEntry[] = [];
  for (const step of steps) logs = foldLogEntry(logs, step).logs;
  return logs;
}

describe('folding repeated connections', () => {
  const cases: {
    name: string;
    steps: () => ConnectionLogEntry[];
    expected: { repeat: number; last?: number; first: number }[];
  }[] = [
    {
      name: 'twice within ten minutes gives one entry counted twice',
      steps: () => [entry(T0), entry(T0 + 5 * MIN)],
      expected: [{ repeat: 2, first: T0, last: T0 + 5 * MIN }],
    },
    {
      name: 'exactly ten minutes still folds',
      steps: () => [entry(T0), entry(T0 + 10 * MIN)],
      expected: [{ repeat: 2, first: T0, last: T0 + 10 * MIN }],
    },
    {
      name: 'eleven minutes later is a new entry',
      steps: () => [entry(T0), entry(T0 + 11 * MIN)],
      expected: [
        { repeat: 1, first: T0 + 11 * MIN },
        { repeat: 1, first: T0 },
      ],
    },
    {
      name: 'the window counts from the last repeat',
      steps: () => [entry(T0), entry(T0 + 8 * MIN), entry(T0 + 15 * MIN)],
      expected: [{ repeat: 3, first: T0, last: T0 + 15 * MIN }],
    },
    {
      name: 'an earlier time within the window folds too',
      steps: () => [entry(T0), entry(T0 - 3 * MIN)],
      expected: [{ repeat: 2, first: T0, last: T0 - 3 * MIN }],
    },
    {
      name: 'a created event never folds, even a second later',
      steps: () => [entry(T0, { action: 'created', session_type: 'host' }), entry(T0 + 1000, { action: 'created', session_type: 'host' })],
      expected: [
        { repeat: 1, first: T0 + 1000 },
        { repeat: 1, first: T0 },
      ],
    },
    {
      name: 'another port, user, session type, team or device does not fold',
      steps: () => [
        entry(T0),
        entry(T0 + 1000, { connection_port: 2222 }),
        entry(T0 + 2000, { connection_username: 'admin' }),
        entry(T0 + 3000, { session_type: 'host' }),
        entry(T0 + 4000, { team_id: 't1' }),
        entry(T0 + 5000, { device_name: 'Windows' }),
      ],
      expected: [5, 4, 3, 2, 1, 0].map((s) => ({ repeat: 1, first: T0 + s * 1000 })),
    },
    {
      name: 'a renamed host still folds and the entry takes the new name',
      steps: () => [entry(T0), entry(T0 + MIN, { connection_name: 'web-renamed' })],
      expected: [{ repeat: 2, first: T0, last: T0 + MIN }],
    },
  ];

  it.each(cases)('$name', ({ steps, expected }) => {
    const logs = record(steps());
    expect(
      logs.map((e) => ({
        repeat: e.repeat_count,
        first: Date.parse(e.created_at),
        ...(e.last_seen_at ? { last: Date.parse(e.last_seen_at) } : {}),
      })),
    ).toEqual(expected);
  });

  it('moves the folded entry to the front and keeps its id', () => {
    const first = entry(T0);
    const other = entry(T0 + 1000, { connection_host: '10.0.0.6' });
    const logs = record([first, other, entry(T0 + 2000, { connection_name: 'renamed' })]);
    expect(logs.map((e) => e.id)).toEqual([first.id, other.id]);
    expect(logs[0].connection_name).toBe('renamed');
  });

  it('different users never fold', () => {
    const logs = record([entry(T0, {}, { id: 'u1' }), entry(T0 + 1000, {}, { id: 'u2' })]);
    expect(logs).toHaveLength(2);
  });
});

describe('building an entry', () => {
  it('fills the defaults and a UTC time with milliseconds', () => {
    const built = buildLogEntry(
      { connection_name: 'n', connection_host: 'h', connection_port: 23, connection_username: 'u' },
      null,
      T0 + 7,
      'x',
    );
    expect(built).toEqual({
      id: 'x',
      user_id: 'local-user',
      username: '',
      email: '',
      action: 'connected',
      session_type: 'ssh',
      connection_name: 'n',
      connection_host: 'h',
      connection_port: 23,
      connection_username: 'u',
      device_name: 'Unknown',
      repeat_count: 1,
      created_at: '2026-01-05T10:00:00.007Z',
    });
  });
});

describe('localDeviceName', () => {
  it.each([
    ['Mozilla/5.0 (Linux; Android 14) AppleWebKit', 'Android'],
    ['Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X)', 'iOS'],
    ['Mozilla/5.0 (iPad; CPU OS 17_0 like Mac OS X)', 'iOS'],
    ['Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)', 'macOS'],
    ['Mozilla/5.0 (Windows NT 10.0; Win64; x64)', 'Windows'],
    ['Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15', 'Linux'],
    ['Mozilla/5.0 (X11; FreeBSD amd64)', 'Unknown'],
    ['', 'Unknown'],
  ])('%s → %s', (ua, name) => {
    expect(localDeviceName(ua)).toBe(name);
  });
});

describe('recording activity', () => {
  afterEach(() => {
    resetConnectionLogContext();
    useLocalConnectionLogStore.setState({ logs: [] });
  });

  it('persists under its key, version 1, newest first', () => {
    const store = createLocalConnectionLogStore();
    store.getState().recordLog(event({ action: 'created', session_type: 'host' }));
    store.getState().recordLog(event({ action: 'deleted', session_type: 'host' }));
    const saved = JSON.parse(localStorage.getItem(LOCAL_CONNECTION_LOGS_KEY)!);
    expect(saved.version).toBe(1);
    expect(saved.state.logs.map((e: ConnectionLogEntry) => e.action)).toEqual(['deleted', 'created']);
    expect(createLocalConnectionLogStore().getState().logs).toHaveLength(2);
  });

  it('signed out: a host change is recorded for the local user and not posted', () => {
    const posted: unknown[] = [];
    setConnectionLogContext({ post: async (_token, body) => posted.push(body) });
    const stored = recordHostChange('created', { name: 'web', host: 'h', port: 22, username: 'root' });
    expect(stored).toMatchObject({ user_id: 'local-user', action: 'created', session_type: 'host' });
    expect(posted).toEqual([]);
  });

  it('takes the token and user of the current sign-in', async () => {
    const posted: string[] = [];
    setConnectionLogContext({ post: async (token) => posted.push(token) });
    useAuthSessionStore.setState({ user: { id: 'u9', username: 'bo', email: 'bo@example.com' }, accessToken: 'at-1' });
    try {
      expect(recordHostChange('deleted', { name: 'web', host: 'h', port: 22, username: 'root' })).toMatchObject({
        user_id: 'u9',
        username: 'bo',
      });
      expect(posted).toEqual(['at-1']);
    } finally {
      useAuthSessionStore.setState({ user: null, accessToken: null });
    }
  });

  it('signed in: records the user and team name, posts the event without them, and ignores a failed post', async () => {
    const posted: { token: string; body: unknown }[] = [];
    setConnectionLogContext({
      currentUser: () => ({ id: 'u1', username: 'ann', email: 'ann@example.com' }),
      teamName: (id) => (id === 't1' ? 'Ops' : undefined),
      post: async (token, body) => {
        posted.push({ token, body });
        throw new Error('offline');
      },
    });
    const stored = recordConnectionActivity('tok', event({ team_id: 't1', action: 'created', session_type: 'host' }));
    expect(stored).toMatchObject({ user_id: 'u1', username: 'ann', team_id: 't1', team_name: 'Ops' });
    await Promise.resolve();
    expect(posted).toEqual([
      {
        token: 'tok',
        body: {
          team_id: 't1',
          action: 'created',
          session_type: 'host',
          connection_name: 'web',
          connection_host: '10.0.0.5',
          connection_port: 22,
          connection_username: 'root',
          device_name: 'Linux',
        },
      },
    ]);
    expect(useLocalConnectionLogStore.getState().logs).toHaveLength(1);
  });
});
