import { create } from 'zustand';
import { persist, type StateStorage } from 'zustand/middleware';
import { recordList, stateRecord, typedMembers, withIds, type MemberType } from '../shell/shapes';
import { persistOptions, type LossReporter } from '../shell/storage';
import { notifyLocalChange } from '../shell/localChanges';

export const PORT_FORWARDING_STORAGE_KEY = 'vorla-port-forwarding';
export const PORT_FORWARDING_VERSION = 2;

export type ForwardKind = 'local' | 'remote' | 'dynamic';

export interface PortForwardRule {
  id: string;
  name: string;
  connectionId: string;
  kind: ForwardKind | string;
  bindHost: string;
  bindPort: number;
  targetHost?: string;
  targetPort?: number;
  createdAt: number;
  updatedAt: number;
}

export interface PersistedRules {
  rules: PortForwardRule[];
}

/** `createdAt` = its own, else now; `updatedAt` = its own, else `createdAt`, else now. */
export function completeRuleTimestamps(rule: Partial<PortForwardRule>, now: number): PortForwardRule {
  const createdAt = typeof rule.createdAt === 'number' ? rule.createdAt : now;
  const updatedAt = typeof rule.updatedAt === 'number' ? rule.updatedAt : typeof rule.createdAt === 'number' ? rule.createdAt : now;
  return { ...(rule as PortForwardRule), createdAt, updatedAt };
}

/** The one migration step: any earlier version keeps its rules, each with its timestamps filled in. */
export function migratePortForwarding(stored: unknown, now: number = Date.now()): PersistedRules {
  const rules = stored !== null && typeof stored === 'object' ? (stored as { rules?: unknown }).rules : undefined;
  const list = Array.isArray(rules) ? (rules as Partial<PortForwardRule>[]) : [];
  return { rules: list.map((rule) => completeRuleTimestamps(rule, now)) };
}

const RULE_MEMBER_TYPES: Readonly<Record<string, MemberType>> = {
  id: 'string',
  name: 'string',
  connectionId: 'string',
  kind: 'string',
  bindHost: 'string',
  bindPort: 'number',
  targetHost: 'string',
  targetPort: 'number',
  createdAt: 'number',
  updatedAt: 'number',
};

/**
 * The shape check of loaded rules: rules that are not records or have no id are left out,
 * members of the wrong type read as absent (texts as empty, the kind as "local").
 */
export function checkStoredRules(state: unknown, lost: LossReporter, now: number = Date.now()): PersistedRules {
  const stored = stateRecord(state, lost);
  const rules = withIds(recordList(stored.rules, lost), lost).map((record) => {
    const rule = typedMembers(record, RULE_MEMBER_TYPES, lost);
    rule.name ??= '';
    rule.connectionId ??= '';
    rule.kind ??= 'local';
    rule.bindHost ??= '';
    rule.bindPort ??= 0;
    return completeRuleTimestamps(rule as Partial<PortForwardRule>, now);
  });
  return { rules };
}

export interface NewRuleInput {
  name: string;
  connectionId: string;
  now?: number;
  id?: string;
}

export function newPortForwardRule({ name, connectionId, now = Date.now(), id = crypto.randomUUID() }: NewRuleInput): PortForwardRule {
  return {
    id,
    name,
    connectionId,
    kind: 'local',
    bindHost: '127.0.0.1',
    bindPort: 8080,
    targetHost: '127.0.0.1',
    targetPort: 80,
    createdAt: now,
    updatedAt: now,
  };
}

export interface PortForwardRuleState extends PersistedRules {
  addRule: (rule: PortForwardRule) => void;
  updateRule: (id: string, changes: Partial<PortForwardRule>) => void;
  removeRule: (id: string) => void;
  /** Sync's bulk replacement: no local-change signal. */
  setRules: (rules: Partial<PortForwardRule>[]) => void;
}

export function createPortForwardRuleStore(options: { storage?: StateStorage } = {}) {
  return create<PortForwardRuleState>()(
    persist(
      (set) => ({
        rules: [],
        addRule: (rule) => {
          notifyLocalChange();
          set((s) => ({ rules: [...s.rules, rule] }));
        },
        updateRule: (id, changes) => {
          notifyLocalChange();
          const now = Date.now();
          set((s) => ({ rules: s.rules.map((rule) => (rule.id === id ? { ...rule, ...changes, updatedAt: now } : rule)) }));
        },
        removeRule: (id) => {
          notifyLocalChange();
          set((s) => ({ rules: s.rules.filter((rule) => rule.id !== id) }));
        },
        setRules: (rules) => {
          const now = Date.now();
          set({ rules: rules.map((rule) => completeRuleTimestamps(rule, now)) });
        },
      }),
      persistOptions<PortForwardRuleState, PersistedRules>({
        name: PORT_FORWARDING_STORAGE_KEY,
        version: PORT_FORWARDING_VERSION,
        storage: options.storage,
        partialize: (s) => ({ rules: s.rules }),
        migrate: (stored) => migratePortForwarding(stored),
        shape: (state, lost) => checkStoredRules(state, lost),
      }),
    ),
  );
}

export type PortForwardRuleStore = ReturnType<typeof createPortForwardRuleStore>;

export const usePortForwardRuleStore = createPortForwardRuleStore();
