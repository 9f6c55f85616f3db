// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { en } from './en';
import { zhHans } from './zhHans';

const placeholders = (text: string) => (text.match(/\{[A-Za-z0-9_]+\}/g) ?? []).slice().sort();

const NAMESPACE_COUNTS: Record<string, number> = {
  sidebar: 9,
  hosts: 24,
  knownHosts: 17,
  logs: 33,
  connections: 106,
  terminal: 17,
  rdp: 5,
  sftp: 59,
  settings: 103,
  home: 1,
  auth: 25,
  keychain: 29,
  portForwarding: 26,
  snippets: 46,
  ai: 47,
  storage: 15,
};

describe('message tables', () => {
  const enKeys = Object.keys(en);
  const zhKeys = Object.keys(zhHans);

  it('hold the same 562 keys in the same order', () => {
    expect(enKeys).toHaveLength(562);
    expect(zhKeys).toEqual(enKeys);
  });

  it('group keys by namespace in the listed sizes, each namespace contiguous', () => {
    const order: string[] = [];
    const counts: Record<string, number> = {};
    for (const key of enKeys) {
      const ns = key.split('.')[0];
      if (order[order.length - 1] !== ns) order.push(ns);
      counts[ns] = (counts[ns] ?? 0) + 1;
    }
    expect(order).toEqual(Object.keys(NAMESPACE_COUNTS));
    expect(counts).toEqual(NAMESPACE_COUNTS);
  });

  it('give every key a non-empty text with the same placeholders in both languages, none twice', () => {
    const problems: string[] = [];
    for (const key of enKeys) {
      const english = en[key as keyof typeof en];
      const chinese = zhHans[key as keyof typeof en];
      if (!english.trim() || !chinese.trim()) problems.push(`${key}: empty text`);
      const pe = placeholders(english);
      const pz = placeholders(chinese);
      if (pe.join() !== pz.join()) problems.push(`${key}: ${pe.join()} vs ${pz.join()}`);
      if (new Set(pe).size !== pe.length) problems.push(`${key}: repeated placeholder`);
    }
    expect(problems).toEqual([]);
  });

  it('translates the texts that are not names, codes or placeholders', () => {
    // Identical texts are only acceptable for protocol names, examples, language
    // names and the assistant's product name.
    const productNames = new Set(['Vorla Agent']);
    const same = enKeys.filter((key) => en[key as keyof typeof en] === zhHans[key as keyof typeof en]);
    const untranslated = same.filter((key) => {
      const text = en[key as keyof typeof en];
      return /[a-z]{4,} [a-z]{4,}/i.test(text) && !productNames.has(text) && !/placeholder/i.test(key);
    });
    expect(untranslated).toEqual([]);
  });
});
