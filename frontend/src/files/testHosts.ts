import type { HostRecord } from '../hosts/connectionStore';
import { testHost } from '../test/hosts';

/** A saved SSH host for tests, named after its id. */
export function host(fields: Partial<HostRecord> & { id: string }): HostRecord {
  return testHost({ name: fields.id, createdAt: 0, updatedAt: 0, ...fields });
}
