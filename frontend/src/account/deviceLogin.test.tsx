import { act, render, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it } from 'vitest';
import type { RunningAccountService } from '../../../tests/fixtures/account-service/server.mjs';
import { AccountButton } from './AccountButton';
import { REFRESH_TOKEN_REF, useAuthSessionStore } from './authSessionStore';
import { AccountSection } from './AccountSection';
import { interpretPollAnswer, openExternalUrl, pollIntervalMs, useDeviceLoginStore } from './deviceLogin';
import { installKeychainBridge, setUpFakeAccountService } from './testing';

let fake: RunningAccountService;
let keychain: ReturnType<typeof installKeychainBridge>;

setUpFakeAccountService((service, bridge) => {
  fake = service;
  keychain = bridge;
  fake.addUser({ username: 'ada', email: 'ada@example.test' });
});

const tokens = { access_token: 'a', refresh_token: 'r', expires_at: '2099-01-01T00:00:00Z', user: { id: 'u' } };

describe('poll answers', () => {
  it.each([
    [202, { status: 'pending' }, { kind: 'pending' }],
    [410, { status: 'expired' }, { kind: 'expired' }],
    [409, { status: 'completed' }, { kind: 'completed' }],
    [410, {}, { kind: 'incomplete' }],
    [200, { ...tokens, user: undefined }, { kind: 'incomplete' }],
    [200, { ...tokens, refresh_token: '' }, { kind: 'incomplete' }],
    [500, { error: 'boom' }, { kind: 'failed', message: 'boom' }],
    [404, {}, { kind: 'failed', message: 'Request failed with status 404' }],
    [200, tokens, { kind: 'approved', answer: tokens }],
  ])('status %i with %j', (status, payload, outcome) => {
    expect(interpretPollAnswer({ ok: status >= 200 && status < 300, status, payload })).toEqual(outcome);
  });

  it.each([
    [0, 1000],
    [5, 5000],
    [Number.NaN, 1000],
  ])('interval_seconds %s polls every %i ms', (seconds, ms) => {
    expect(pollIntervalMs({ session_id: 's', authorize_url: '', expires_at: '', interval_seconds: seconds })).toBe(ms);
  });

  it.each(['javascript:alert(1)', 'file:///etc/passwd', 'not a url'])('refuses to open %s', async (url) => {
    await expect(openExternalUrl(url)).rejects.toThrow('Unable to open the system browser. Please try again.');
    expect(keychain.bridge.commands()).not.toContain('plugin:opener|open_url');
  });
});

describe('device sign-in', () => {
  /** The system browser: approving the page the service handed out. */
  function approvingBrowser() {
    keychain.bridge.on('plugin:opener|open_url', (args) => {
      const session = new URL(String(args.url)).searchParams.get('session')!;
      fake.approve(session);
      return null;
    });
  }
  const focus = () => act(() => void window.dispatchEvent(new Event('focus')));

  it('signs in through the browser approval and shows the user in the title bar and settings', async () => {
    approvingBrowser();
    const user = userEvent.setup();
    render(
      <>
        <AccountButton />
        <AccountSection />
      </>,
    );
    await user.click(screen.getByRole('button', { name: 'Not signed in' }));
    expect(
      await screen.findByText('When you are ready, Vorla will open the system browser and wait for the authorization result.'),
    ).toBeVisible();
    await user.click(await screen.findByRole('button', { name: 'Sign In' }));
    await screen.findByText('Waiting for approval in your browser...');
    expect(screen.getByRole('button', { name: 'Reopen Browser' })).toBeVisible();
    expect(screen.queryByRole('button', { name: 'Sign In' })).toBeNull();
    focus();
    await screen.findByText('Signed in successfully. You can continue in Vorla.');
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect(screen.getByRole('button', { name: 'ada' })).toBeVisible();
    expect(screen.getByRole('button', { name: 'Sign Out' })).toBeVisible();
    expect(keychain.secrets.has(REFRESH_TOKEN_REF)).toBe(true);
    expect(fake.requests({ path: '/api/v1/auth/software/start' })[0].body).toEqual({ device_name: 'Vorla Desktop' });
  });

  it('the account menu signs out; the dialog then starts idle again', async () => {
    approvingBrowser();
    const user = userEvent.setup();
    render(<AccountButton />);
    await user.click(screen.getByRole('button', { name: 'Not signed in' }));
    await user.click(await screen.findByRole('button', { name: 'Sign In' }));
    await screen.findByText('Waiting for approval in your browser...');
    focus();
    await screen.findByRole('button', { name: 'ada' });
    await user.click(screen.getByRole('button', { name: 'ada' }));
    expect(await screen.findByText('ada@example.test')).toBeVisible();
    await user.click(screen.getByRole('menuitem', { name: '退出登录' }));
    await screen.findByRole('button', { name: 'Not signed in' });
    expect(useAuthSessionStore.getState().user).toBeNull();
    expect(keychain.secrets.size).toBe(0);
    await user.click(screen.getByRole('button', { name: 'Not signed in' }));
    expect(
      await screen.findByText('When you are ready, Vorla will open the system browser and wait for the authorization result.'),
    ).toBeVisible();
    expect(screen.getByRole('button', { name: 'Sign In' })).toBeVisible();
  });

  it.each([
    ['expired', (id: string) => fake.expireDeviceSession(id), 'This authorization session has expired. Please start again.'],
    ['refused', () => fake.forceAnswer('POST /api/v1/auth/software/poll', 500, { error: 'poll broke' }), 'poll broke'],
  ])('a %s session shows its text and stops polling', async (_, breakIt, text) => {
    keychain.bridge.on('plugin:opener|open_url', (args) => {
      breakIt(new URL(String(args.url)).searchParams.get('session')!);
      return null;
    });
    const user = userEvent.setup();
    render(<AccountButton />);
    await user.click(screen.getByRole('button', { name: 'Not signed in' }));
    await user.click(await screen.findByRole('button', { name: 'Sign In' }));
    await screen.findByText('Waiting for approval in your browser...');
    focus();
    expect(await screen.findByText(text)).toBeVisible();
    expect(screen.getByText('Sign in failed')).toBeVisible();
    const polls = fake.requests({ path: '/api/v1/auth/software/poll' }).length;
    focus();
    await new Promise((resolve) => setTimeout(resolve, 50));
    expect(fake.requests({ path: '/api/v1/auth/software/poll' })).toHaveLength(polls);
    expect(useDeviceLoginStore.getState().session).toBeNull();
  });

  it('a start the service refuses shows its error', async () => {
    fake.forceAnswer('POST /api/v1/auth/software/start', 503, { error: 'maintenance' });
    const user = userEvent.setup();
    render(<AccountButton />);
    await user.click(screen.getByRole('button', { name: 'Not signed in' }));
    await user.click(await screen.findByRole('button', { name: 'Sign In' }));
    expect(await screen.findByText('maintenance')).toBeVisible();
    expect(screen.getByRole('button', { name: 'Sign In' })).toBeVisible();
  });
});
