import type { HostRecord } from '../hosts/connectionStore';

/** A saved personal SSH host with a password, for tests; `fields` replace any default. */
export function testHost(fields: Partial<HostRecord> = {}): HostRecord {
  return {
    id: 'h1',
    name: 'Box',
    protocol: 'ssh',
    host: '127.0.0.1',
    port: 22,
    username: 'u',
    authMethod: 'password',
    encoding: 'utf-8',
    createdAt: 1,
    updatedAt: 1,
    sourceScope: 'personal',
    readOnly: false,
    ...fields,
  };
}
