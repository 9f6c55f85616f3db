import * as Dialog from '@radix-ui/react-dialog';
import * as DropdownMenu from '@radix-ui/react-dropdown-menu';
import { ChevronDown, Network, Pencil, Play, Plus, RefreshCw, Square, Trash2 } from 'lucide-react';
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { useAllConnections, type HostRecord } from '../hosts/connectionStore';
import { OsIcon } from '../hosts/OsIcon';
import { hostVisual } from '../hosts/osMap';
import { isDesktop } from '../shell/bridge';
import { useT, type Translate } from '../shell/i18n';
import {
  activeForwardTitle,
  addForwardOutput,
  forwardSummary,
  hostLine,
  kindLabel,
  offeredHosts,
  OUTPUT_LINES_SHOWN,
  parsePortInput,
  type ForwardOutput,
  type PortForwardSessionInfo,
} from './forwardRules';
import { listPortForwards, startPortForward, stopPortForward, watchPortForwards } from './forwardSessions';
import { newPortForwardRule, usePortForwardRuleStore, type PortForwardRule } from './portForwardRuleStore';
import './forwards.css';
import { onPrimaryDoubleClick } from '../shell/pointer';
import { DialogActions } from '../shell/DialogActions';
import { errorText } from '../shell/errorText';

function HostBadge({ host }: { host: HostRecord }) {
  const visual = hostVisual(host);
  return (
    <span className="forward-host-badge" style={{ background: visual.background, color: visual.foreground }} aria-hidden="true">
      <OsIcon host={host} size={12} />
    </span>
  );
}

interface EditorProps {
  rule: PortForwardRule;
  hosts: HostRecord[];
  desktop: boolean;
  /** Closes the editor keeping what was edited (Start, or the rule's removal). */
  onKeep: () => void;
  onStart: (rule: PortForwardRule) => void;
  t: Translate;
}

/** A port field's value the back end can take: a whole number up to 65535 (0 for "not given"). */
function portProblem(value: number | null | undefined, t: Translate): string | null {
  if (value === null || value === undefined) return null;
  return Number.isInteger(value) && value >= 0 && value <= 65535 ? null : t('portForwarding.portInvalid');
}

function RuleEditor({ rule, hosts, desktop, onKeep, onStart, t }: EditorProps) {
  const update = (changes: Partial<PortForwardRule>) => usePortForwardRuleStore.getState().updateRule(rule.id, changes);
  const host = hosts.find((entry) => entry.id === rule.connectionId);
  const portError = portProblem(rule.bindPort, t) ?? (rule.kind === 'dynamic' ? null : portProblem(rule.targetPort, t));
  return (
    <Dialog.Content className="dialog" aria-describedby={undefined}>
      <div className="dialog-head">
        <Dialog.Title className="dialog-title">{t('portForwarding.ruleEditor')}</Dialog.Title>
        <button
          type="button"
          className="icon-button"
          aria-label={t('hosts.delete')}
          title={t('hosts.delete')}
          onClick={() => {
            usePortForwardRuleStore.getState().removeRule(rule.id);
            onKeep();
          }}
        >
          <Trash2 size={14} aria-hidden="true" />
        </button>
      </div>
      <label className="field">
        <span className="field-label">{t('portForwarding.name')}</span>
        <input value={rule.name} onChange={(event) => update({ name: event.target.value })} />
      </label>
      <div className="field">
        <span className="field-label" id="forward-connection-label">
          {t('portForwarding.connection')}
        </span>
        <DropdownMenu.Root>
          <DropdownMenu.Trigger asChild>
            <button type="button" className="host-select" aria-labelledby="forward-connection-label forward-connection-value">
              <span id="forward-connection-value" className="host-select-value">
                {host ? (
                  <>
                    <HostBadge host={host} />
                    {host.name}
                  </>
                ) : (
                  <span className="muted">{t('portForwarding.connectionPlaceholder')}</span>
                )}
              </span>
              <ChevronDown size={14} aria-hidden="true" />
            </button>
          </DropdownMenu.Trigger>
          <DropdownMenu.Portal>
            <DropdownMenu.Content className="forward-menu" align="start" sideOffset={4}>
              {hosts.map((entry) => (
                <DropdownMenu.Item key={entry.id} className="forward-menu-item" onSelect={() => update({ connectionId: entry.id })}>
                  <HostBadge host={entry} />
                  <span className="host-option-text">
                    <span className="host-option-name">{entry.name}</span>
                    <span className="host-option-line">{hostLine(entry, t('hosts.scopeTeam'))}</span>
                  </span>
                </DropdownMenu.Item>
              ))}
            </DropdownMenu.Content>
          </DropdownMenu.Portal>
        </DropdownMenu.Root>
      </div>
      <label className="field">
        <span className="field-label">{t('portForwarding.type')}</span>
        <select value={rule.kind} onChange={(event) => update({ kind: event.target.value })}>
          <option value="local">{t('portForwarding.kind.local')}</option>
          <option value="remote">{t('portForwarding.kind.remote')}</option>
          <option value="dynamic">{t('portForwarding.kind.dynamic')}</option>
        </select>
      </label>
      <fieldset className="field">
        <legend className="field-label">{t('portForwarding.bind')}</legend>
        <div className="field-row">
          <input
            aria-label={`${t('portForwarding.bind')} host`}
            placeholder="127.0.0.1"
            value={rule.bindHost}
            onChange={(event) => update({ bindHost: event.target.value })}
          />
          <input
            className="port-field"
            aria-label={`${t('portForwarding.bind')} port`}
            inputMode="numeric"
            value={String(rule.bindPort)}
            onChange={(event) => update({ bindPort: parsePortInput(event.target.value) })}
          />
        </div>
      </fieldset>
      {rule.kind !== 'dynamic' && (
        <fieldset className="field">
          <legend className="field-label">{t('portForwarding.target')}</legend>
          <div className="field-row">
            <input
              aria-label={`${t('portForwarding.target')} host`}
              placeholder="127.0.0.1"
              value={rule.targetHost ?? ''}
              onChange={(event) => update({ targetHost: event.target.value })}
            />
            <input
              className="port-field"
              aria-label={`${t('portForwarding.target')} port`}
              inputMode="numeric"
              value={String(rule.targetPort ?? '')}
              onChange={(event) => update({ targetPort: parsePortInput(event.target.value) })}
            />
          </div>
        </fieldset>
      )}
      {portError && (
        <p className="field-error" role="alert">
          {portError}
        </p>
      )}
      <DialogActions cancelLabel={t('connections.actions.cancel')}>
        <button
          type="button"
          className="btn btn-primary"
          disabled={!desktop || !host || portError !== null}
          onClick={() => {
            onKeep();
            onStart(rule);
          }}
        >
          {t('portForwarding.start')}
        </button>
      </DialogActions>
    </Dialog.Content>
  );
}

export function PortForwardingView() {
  const t = useT();
  const desktop = isDesktop();
  const rules = usePortForwardRuleStore((s) => s.rules);
  const allHosts = useAllConnections();
  const hosts = useMemo(() => offeredHosts(allHosts), [allHosts]);
  const [running, setRunning] = useState<PortForwardSessionInfo[]>([]);
  const [output, setOutput] = useState<Record<string, ForwardOutput>>({});
  const [editingId, setEditingId] = useState<string | null>(null);
  const [editorOpen, setEditorOpen] = useState(false);
  const [loading, setLoading] = useState(false);
  // Why a start failed, or why a forward ended without being stopped.
  const [failure, setFailure] = useState<string | null>(null);
  // Read by the exit event: the forward's title and its last words, once its card is gone.
  const runningNow = useRef(running);
  const outputNow = useRef(output);
  const startedNames = useRef(new Map<string, string>());
  const stopping = useRef(new Set<string>());
  useEffect(() => {
    runningNow.current = running;
  }, [running]);

  const refresh = useCallback(async () => {
    if (!isDesktop()) return;
    setLoading(true);
    try {
      setRunning(await listPortForwards());
    } catch {
      // The list stays as it was.
    } finally {
      setLoading(false);
    }
  }, []);

  useEffect(() => {
    void refresh();
    if (!isDesktop()) return;
    // Kept in step here, not after a render: the exit can follow its output at once.
    return watchPortForwards(
      (sessionId, data, loginMarker) => {
        const current = outputNow.current;
        outputNow.current = { ...current, [sessionId]: addForwardOutput(current[sessionId], data, loginMarker) };
        setOutput(outputNow.current);
      },
      (sessionId) => {
        // A forward that ends on its own (its login refused, its proxy refusing, its server gone)
        // says why once its card is gone.
        const words = outputNow.current[sessionId]?.lastWords;
        if (!stopping.current.delete(sessionId) && words) {
          const info = runningNow.current.find((entry) => entry.sessionId === sessionId);
          const title = info ? activeForwardTitle(info) : startedNames.current.get(sessionId);
          setFailure(title ? `${title}: ${words}` : words);
        }
        startedNames.current.delete(sessionId);
        setRunning((current) => current.filter((info) => info.sessionId !== sessionId));
      },
    );
  }, [refresh]);

  const start = async (rule: PortForwardRule) => {
    const host = hosts.find((entry) => entry.id === rule.connectionId);
    if (!host || !isDesktop()) return;
    setFailure(null);
    try {
      const sessionId = await startPortForward(rule, host);
      if (typeof sessionId === 'string') startedNames.current.set(sessionId, rule.name);
    } catch (error) {
      // Without this the user cannot tell why the forward never appeared.
      setFailure(`${rule.name}: ${errorText(error)}`);
    }
    await refresh();
  };

  const stop = async (sessionId: string) => {
    if (!isDesktop()) return;
    stopping.current.add(sessionId);
    try {
      await stopPortForward(sessionId);
    } catch {
      // The list stays as it was.
    }
    await refresh();
  };

  // Edits are written at once; closing without Start puts back what the rule was when the
  // editor opened, and a new rule cancelled is no rule at all.
  const opened = useRef<{ id: string; before: PortForwardRule | null } | null>(null);
  const openEditor = (id: string, isNew = false) => {
    const rule = usePortForwardRuleStore.getState().rules.find((entry) => entry.id === id);
    opened.current = { id, before: isNew || !rule ? null : { ...rule } };
    setEditingId(id);
    setEditorOpen(true);
  };
  const closeEditor = (keep: boolean) => {
    const session = opened.current;
    opened.current = null;
    setEditorOpen(false);
    if (keep || !session) return;
    const store = usePortForwardRuleStore.getState();
    if (session.before === null) store.removeRule(session.id);
    else store.updateRule(session.id, session.before);
  };

  const newRule = () => {
    const rule = newPortForwardRule({ name: t('portForwarding.newRuleName'), connectionId: hosts[0]?.id ?? '' });
    usePortForwardRuleStore.getState().addRule(rule);
    openEditor(rule.id, true);
  };

  const editing = rules.find((rule) => rule.id === editingId);

  return (
    <div className="vpage forwards-view">
      <header className="vpage-header">
        <Network size={20} aria-hidden="true" />
        <div className="vpage-heading">
          <h1>{t('portForwarding.title')}</h1>
          <p>{t('portForwarding.description')}</p>
        </div>
        <div className="vpage-actions">
          <button type="button" className="btn" onClick={newRule}>
            <Plus size={14} aria-hidden="true" />
            {t('portForwarding.newRule')}
          </button>
          <button type="button" className="btn" disabled={loading || !desktop} onClick={() => void refresh()}>
            <RefreshCw size={14} aria-hidden="true" className={loading ? 'spin' : undefined} />
            {t('portForwarding.refresh')}
          </button>
        </div>
      </header>
      {(!desktop || failure) && (
        <div className="vpage-bar">
          {!desktop && <span className="vpage-notice">{t('portForwarding.runtimeRequired')}</span>}
          {failure && (
            <span className="vpage-error" role="alert">
              {failure}
            </span>
          )}
        </div>
      )}
      <div className="vpage-body">
        <section className="vpage-section" aria-labelledby="forwards-active">
          <h2 id="forwards-active">{t('portForwarding.activeForwards')}</h2>
          {running.length === 0 ? (
            <p className="vpage-empty">{t('portForwarding.noActive')}</p>
          ) : (
            <ul className="card-grid forward-grid" aria-labelledby="forwards-active">
              {running.map((info) => {
                const lines = output[info.sessionId]?.lines ?? [];
                const ready = output[info.sessionId]?.ready ?? false;
                return (
                  <li key={info.sessionId} className="entry-card">
                    <div className="forward-card-head">
                      <div className="forward-card-text">
                        <div className="entry-card-title">{activeForwardTitle(info)}</div>
                        <div className="entry-card-note">
                          {kindLabel(info.kind, t)} · {forwardSummary(info)}
                        </div>
                        <div className={`forward-status${ready ? ' forward-status-running' : ''}`} role="status">
                          {t(ready ? 'portForwarding.running' : 'portForwarding.connecting')}
                        </div>
                      </div>
                      <button type="button" className="btn" disabled={!desktop} onClick={() => void stop(info.sessionId)}>
                        <Square size={12} aria-hidden="true" />
                        {t('portForwarding.stop')}
                      </button>
                    </div>
                    {lines.length > 0 && <pre className="forward-output">{lines.slice(-OUTPUT_LINES_SHOWN).join('\n')}</pre>}
                  </li>
                );
              })}
            </ul>
          )}
        </section>
        <section className="vpage-section" aria-labelledby="forwards-saved">
          <h2 id="forwards-saved">{t('portForwarding.savedRules')}</h2>
          {rules.length === 0 ? (
            <p className="vpage-empty">{t('portForwarding.noRules')}</p>
          ) : (
            <ul className="card-grid forward-grid" aria-labelledby="forwards-saved">
              {rules.map((rule) => {
                const hasHost = hosts.some((host) => host.id === rule.connectionId);
                return (
                  <li key={rule.id} className="entry-card" onDoubleClick={onPrimaryDoubleClick(() => openEditor(rule.id))}>
                    <div className="entry-card-title">{rule.name}</div>
                    <div className="entry-card-note">
                      {kindLabel(rule.kind, t)} · {forwardSummary(rule)}
                    </div>
                    <div className="entry-card-corner">
                      <button
                        type="button"
                        className="icon-button"
                        aria-label={`${t('portForwarding.start')} ${rule.name}`}
                        title={t('portForwarding.start')}
                        disabled={!desktop || !hasHost}
                        onClick={() => void start(rule)}
                      >
                        <Play size={14} aria-hidden="true" />
                      </button>
                      <button
                        type="button"
                        className="icon-button"
                        aria-label={`${t('hosts.edit')} ${rule.name}`}
                        title={t('hosts.edit')}
                        onClick={() => openEditor(rule.id)}
                      >
                        <Pencil size={14} aria-hidden="true" />
                      </button>
                    </div>
                  </li>
                );
              })}
            </ul>
          )}
        </section>
      </div>
      <Dialog.Root open={editorOpen && editing !== undefined} onOpenChange={(open) => (open ? setEditorOpen(true) : closeEditor(false))}>
        <Dialog.Portal>
          <Dialog.Overlay className="dialog-overlay" />
          {editing && (
            <RuleEditor
              rule={editing}
              hosts={hosts}
              desktop={desktop}
              onKeep={() => closeEditor(true)}
              onStart={(rule) => void start(rule)}
              t={t}
            />
          )}
        </Dialog.Portal>
      </Dialog.Root>
    </div>
  );
}
