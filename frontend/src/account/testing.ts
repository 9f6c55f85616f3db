import { afterAll, beforeAll, beforeEach } from 'vitest';
import { startAccountService, type RunningAccountService } from '../../../tests/fixtures/account-service/server.mjs';
import { installFakeBridge, type FakeBridge } from '../test/fakeBridge';
import { resetAccountStores, resetStores } from '../test/stores';

/** A fake bridge whose keychain commands keep secrets in a map, as the credential store would. */
export function installKeychainBridge(): { bridge: FakeBridge; secrets: Map<string, string> } {
  const bridge = installFakeBridge();
  const secrets = new Map<string, string>();
  bridge
    .on('keychain_upsert_secret', (args) => {
      const payload = args.payload as { id: string; value: string };
      secrets.set(payload.id.trim(), payload.value);
      return null;
    })
    .on('keychain_get_secret', (args) => {
      const value = secrets.get(args.id as string);
      if (value === undefined) throw 'No matching entry found in secure storage';
      return value;
    })
    .on('keychain_delete_entry', (args) => {
      secrets.delete(String(args.id).trim());
      return null;
    });
  return { bridge, secrets };
}

/** Points the page's account client at a local fake, as a test run's overrides do. */
export function pointAccountServiceAt(url: string, extra: Record<string, unknown> = {}): void {
  window.__VORLA_TEST__ = { accountBaseUrl: url, ...extra };
}

export type KeychainBridge = ReturnType<typeof installKeychainBridge>;

/**
 * Starts the fake account service once for the file. Before each test the stores are reset,
 * the service forgets everything, a keychain bridge is installed and the page points at the
 * service; `ready` then gets both, for the file's own set-up that follows.
 */
export function setUpFakeAccountService(ready: (fake: RunningAccountService, keychain: KeychainBridge) => void): void {
  let fake: RunningAccountService;
  beforeAll(async () => {
    fake = await startAccountService();
  });
  afterAll(() => fake.stop());
  beforeEach(() => {
    resetStores();
    resetAccountStores();
    fake.reset();
    const keychain = installKeychainBridge();
    pointAccountServiceAt(fake.url);
    ready(fake, keychain);
  });
}
