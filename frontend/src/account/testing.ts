import { installFakeBridge, type FakeBridge } from '../test/fakeBridge';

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
