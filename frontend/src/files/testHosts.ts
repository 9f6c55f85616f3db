import type { HostRecord } from '../hosts/connectionStore';

/** A saved SSH host for tests, with the fields the pane reads. */
export function host(fields: Partial<HostRecord> & { id: string }): HostRecord {
  return {
    name: fields.id,
    protocol: 'ssh',
    host: '127.0.0.1',
    port: 22,
    username: 'u',
    authMethod: 'password',
    encoding: 'utf-8',
    createdAt: 0,
    updatedAt: 0,
    sourceScope: 'personal',
    readOnly: false,
    ...fields,
  } as HostRecord;
}
