import { KeyRound, Keyboard, LoaderCircle, Plug, Server, SquareTerminal, TriangleAlert, X } from 'lucide-react';
import { useEffect, useRef, useState, type CSSProperties } from 'react';
import type { HostRecord } from '../hosts/connectionStore';
import { useT } from '../shell/i18n';
import type { ConnectionStatus } from './outputRules';
import type { TerminalColors } from './themes';

export interface ConnectOverlayProps {
  connection: Pick<HostRecord, 'name' | 'host' | 'port' | 'username'>;
  logs: readonly string[];
  status: Exclude<ConnectionStatus, 'connected'>;
  isSubTerminal?: boolean;
  theme: TerminalColors;
  onClose: () => void;
  onStartOver: () => void;
  onPasswordSubmit: (password: string) => void;
  onHostKeyAccept: () => void;
}

/** The lines of ssh's host-key question that let the user check what they accept. */
export function fingerprintLines(logs: readonly string[]): string[] {
  return logs.filter((line) => /fingerprint|SHA256:|MD5:/i.test(line) && !/are you sure/i.test(line));
}

function StatusIcon({ status }: { status: ConnectOverlayProps['status'] }) {
  const size = 28;
  if (status === 'failed') return <X size={size} className="overlay-icon overlay-icon-failed" aria-hidden="true" />;
  if (status === 'prompt_password') return <KeyRound size={size} className="overlay-icon overlay-icon-prompt" aria-hidden="true" />;
  if (status === 'prompt_host_key') return <TriangleAlert size={size} className="overlay-icon overlay-icon-prompt" aria-hidden="true" />;
  return <Server size={size} className="overlay-icon" aria-hidden="true" />;
}

function ProgressStrip({ status }: { status: ConnectOverlayProps['status'] }) {
  const connecting = status === 'connecting';
  const failed = status === 'failed';
  const prompting = status === 'prompt_password' || status === 'prompt_host_key';
  return (
    <div className="overlay-progress" aria-hidden="true">
      <span className="overlay-dot">{connecting ? <LoaderCircle size={14} className="spin" /> : <Plug size={14} />}</span>
      <span className={`overlay-bar${connecting ? '' : ' overlay-bar-full'}${failed ? ' overlay-bar-failed' : ''}`} />
      {prompting && (
        <span className="overlay-dot overlay-dot-turn">
          <Keyboard size={14} />
        </span>
      )}
      <span className={`overlay-dot${failed ? ' overlay-dot-failed' : ''}${connecting || prompting ? ' overlay-dot-dim' : ''}`}>
        {failed ? <X size={14} /> : <SquareTerminal size={14} />}
      </span>
    </div>
  );
}

function LogCard({ logs, failed }: { logs: readonly string[]; failed: boolean }) {
  const t = useT();
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const element = box.current;
    if (element) element.scrollTo?.({ top: element.scrollHeight, behavior: 'smooth' });
  }, [logs]);
  const copy = () => {
    navigator.clipboard?.writeText(logs.join('\n')).catch(() => {});
  };
  return (
    <section className="overlay-card">
      <div className="overlay-card-head">
        <span className={failed ? 'overlay-error' : undefined}>
          {t(failed ? 'terminal.connection.failed' : 'terminal.connection.connecting')}
        </span>
        {failed && (
          <button type="button" className="overlay-link" onClick={copy}>
            {t('terminal.connection.copyLogs')}
          </button>
        )}
      </div>
      <div className="overlay-log mono" ref={box} role="log">
        {logs.map((line, index) => (
          <div key={index}>{line}</div>
        ))}
      </div>
    </section>
  );
}

function PasswordCard({ connection, onSubmit }: { connection: ConnectOverlayProps['connection']; onSubmit: (password: string) => void }) {
  const t = useT();
  const [value, setValue] = useState('');
  const input = useRef<HTMLInputElement>(null);
  useEffect(() => input.current?.focus(), []);
  const submit = () => {
    if (value === '') return;
    onSubmit(value);
    setValue('');
  };
  return (
    <section className="overlay-card">
      <div className="overlay-card-head">
        <span>{t('terminal.connection.authenticationRequired')}</span>
        <span className="overlay-muted">
          {connection.username}@{connection.host}
        </span>
      </div>
      <form
        className="overlay-password"
        onSubmit={(event) => {
          event.preventDefault();
          submit();
        }}
      >
        <input
          ref={input}
          type="password"
          autoComplete="off"
          placeholder={t('terminal.connection.passwordPlaceholder')}
          aria-label={t('terminal.connection.passwordPlaceholder')}
          value={value}
          onChange={(event) => setValue(event.target.value)}
        />
        <button type="submit" className="overlay-button overlay-button-primary" disabled={value === ''}>
          {t('terminal.connection.continue')}
        </button>
      </form>
    </section>
  );
}

function HostKeyCard({
  connection,
  logs,
  onAccept,
}: {
  connection: ConnectOverlayProps['connection'];
  logs: readonly string[];
  onAccept: () => void;
}) {
  const t = useT();
  const fingerprints = fingerprintLines(logs);
  return (
    <section className="overlay-card">
      <div className="overlay-card-head">
        <span>{t('terminal.connection.unknownHostKey')}</span>
        <span className="overlay-muted">{connection.host}</span>
      </div>
      <p className="overlay-text">
        {t('terminal.connection.hostKeyWarningLine1')}
        <br />
        <br />
        {t('terminal.connection.hostKeyWarningLine2')}
      </p>
      {fingerprints.length > 0 && (
        <div className="overlay-fingerprints mono">
          {fingerprints.map((line, index) => (
            <div key={index}>{line}</div>
          ))}
        </div>
      )}
      <button type="button" className="overlay-button overlay-button-primary overlay-wide" onClick={onAccept}>
        {t('terminal.connection.acceptAndContinue')}
      </button>
    </section>
  );
}

/** Covers a host terminal until its login completes. */
export function ConnectOverlay(props: ConnectOverlayProps) {
  const t = useT();
  const { connection, logs, status, isSubTerminal, theme } = props;
  const prompting = status === 'prompt_password' || status === 'prompt_host_key';
  const style: CSSProperties | undefined = isSubTerminal ? { background: theme.background, color: theme.foreground } : undefined;
  return (
    <div className={`connect-overlay${isSubTerminal ? ' connect-overlay-sub' : ''}`} style={style} data-status={status}>
      <div className="overlay-column">
        <header className="overlay-header">
          <StatusIcon status={status} />
          <div className="overlay-title">{connection.name || connection.host}</div>
          <div className="overlay-muted">
            SSH {connection.username}@{connection.host}:{connection.port}
          </div>
        </header>
        <ProgressStrip status={status} />
        {logs.length > 0 && !prompting && <LogCard logs={logs} failed={status === 'failed'} />}
        {status === 'prompt_password' && <PasswordCard connection={connection} onSubmit={props.onPasswordSubmit} />}
        {status === 'prompt_host_key' && <HostKeyCard connection={connection} logs={logs} onAccept={props.onHostKeyAccept} />}
        <footer className="overlay-footer">
          <button type="button" className="overlay-button" onClick={props.onClose}>
            {t('terminal.connection.close')}
          </button>
          <button type="button" className="overlay-button" onClick={props.onStartOver}>
            {t('terminal.connection.startOver')}
          </button>
        </footer>
      </div>
    </div>
  );
}
