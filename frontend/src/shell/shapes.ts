import type { LossReporter } from './storage';

/**
 * Small shape checks for stored values: what another version or a damaged profile left is
 * read as far as it is sound. A member of the wrong type counts as absent, an element of a
 * list that is not a record is dropped; each such loss is reported.
 */

export type Loose = Record<string, unknown>;

export function isRecord(value: unknown): value is Loose {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

export type MemberType = 'string' | 'number' | 'boolean' | 'strings' | 'stringOrNull' | 'numberOrNull' | 'record';

function fits(value: unknown, type: MemberType): boolean {
  switch (type) {
    case 'string':
      return typeof value === 'string';
    case 'number':
      return typeof value === 'number' && Number.isFinite(value);
    case 'boolean':
      return typeof value === 'boolean';
    case 'strings':
      return Array.isArray(value) && value.every((item) => typeof item === 'string');
    case 'stringOrNull':
      return value === null || typeof value === 'string';
    case 'numberOrNull':
      return value === null || (typeof value === 'number' && Number.isFinite(value));
    case 'record':
      return isRecord(value);
  }
}

/** A copy of `record` without the listed members whose value has the wrong type. */
export function typedMembers(record: Loose, types: Readonly<Record<string, MemberType>>, lost: LossReporter): Loose {
  const result: Loose = { ...record };
  for (const [key, type] of Object.entries(types)) {
    const value = result[key];
    if (value === undefined || fits(value, type)) continue;
    if (type === 'strings' && Array.isArray(value)) {
      result[key] = value.filter((item) => typeof item === 'string');
    } else {
      delete result[key];
    }
    lost();
  }
  return result;
}

/** The list at `value`: absent or not a list reads as empty, elements that are not records are dropped. */
export function recordList(value: unknown, lost: LossReporter): Loose[] {
  if (value === undefined) return [];
  if (!Array.isArray(value)) {
    lost();
    return [];
  }
  const list = value.filter(isRecord);
  if (list.length !== value.length) lost();
  return list;
}

/** The stored state as a record; anything else reads as empty. */
export function stateRecord(state: unknown, lost: LossReporter): Loose {
  if (state === undefined || state === null) return {};
  if (!isRecord(state)) {
    lost();
    return {};
  }
  return state;
}

/** Keeps the records with a non-empty text `id`, in order; the others are reported lost. */
export function withIds(list: Loose[], lost: LossReporter): Loose[] {
  const kept = list.filter((item) => typeof item.id === 'string' && item.id !== '');
  if (kept.length !== list.length) lost();
  return kept;
}
