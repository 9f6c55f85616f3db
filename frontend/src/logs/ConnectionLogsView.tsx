import { RefreshCw, Search, Users } from 'lucide-react';
import { useEffect, useEffectEvent, useMemo, useState } from 'react';
import { avatarUrl, useAuthSessionStore } from '../account/authSessionStore';
import { accountServiceBaseUrl, isApiRequestError, listConnectionLogs } from '../account/cloudApi';
import { errorText } from '../shell/errorText';
import { useT, type MessageKey } from '../shell/i18n';
import { useSettingsStore } from '../shell/settingsStore';
import { useActiveTeam } from '../teams/teamSharingStore';
import { useLocalConnectionLogStore, type ConnectionLogEntry } from './localConnectionLogStore';
import {
  clockTime,
  dateLabel,
  filterRows,
  groupByDate,
  logDisplayName,
  logSecondLine,
  mergePersonalRows,
  pageCount,
  PERSONAL_PAGE_SIZE,
  TEAM_PAGE_SIZE,
} from './logRows';
import '../account/account.css';
import './logs.css';
import { SearchField } from '../shell/SearchField';

const ACTIONS: Record<string, { key: MessageKey; colour: string }> = {
  connected: { key: 'logs.actionConnected', colour: 'blue' },
  created: { key: 'logs.actionCreated', colour: 'green' },
  updated: { key: 'logs.actionUpdated', colour: 'amber' },
  deleted: { key: 'logs.actionDeleted', colour: 'red' },
};

function UserCell({ row }: { row: ConnectionLogEntry }) {
  const [failed, setFailed] = useState(false);
  const name = logDisplayName(row);
  const address = avatarUrl(row.picture, row.user_id);
  return (
    <div className="logs-user">
      <span className="account-avatar logs-avatar" aria-hidden="true">
        {address && !failed ? (
          <img src={address} alt="" referrerPolicy="no-referrer" onError={() => setFailed(true)} />
        ) : (
          (name.charAt(0) || 'U').toUpperCase()
        )}
      </span>
      <div>
        <div className="logs-strong">{name}</div>
        <div className="logs-muted">{logSecondLine(row)}</div>
      </div>
    </div>
  );
}

function LogRow({ row }: { row: ConnectionLogEntry }) {
  const t = useT();
  const action = ACTIONS[row.action];
  return (
    <div className="logs-row" role="row">
      <div role="cell">
        <UserCell row={row} />
      </div>
      <div role="cell">
        <span className={`logs-badge logs-badge-${action?.colour ?? 'blue'}`}>{action ? t(action.key) : row.action}</span>
        {row.repeat_count > 1 && <span className="logs-badge">{t('logs.repeatCount', { count: row.repeat_count })}</span>}
      </div>
      <div role="cell">
        <div className="logs-strong">{row.connection_name}</div>
        <div className="logs-muted">
          {row.connection_username}@{row.connection_host}:{row.connection_port}
        </div>
        {row.team_name && (
          <div className="logs-muted">
            <Users size={12} aria-hidden="true" /> {row.team_name}
          </div>
        )}
      </div>
      <div role="cell">
        <div>{clockTime(row.last_seen_at || row.created_at)}</div>
        {row.last_seen_at && <div className="logs-muted">{t('logs.firstSeenAt', { time: clockTime(row.created_at) })}</div>}
      </div>
      <div role="cell">{row.device_name || 'Vorla'}</div>
      <div role="cell">
        <div>{row.location_label?.trim() || t('logs.locationUnknown')}</div>
        {row.client_ip && <div className="logs-muted">{row.client_ip}</div>}
      </div>
    </div>
  );
}

export function ConnectionLogsView() {
  const t = useT();
  const language = useSettingsStore((s) => s.language);
  const hydrated = useAuthSessionStore((s) => s.hasHydrated);
  const token = useAuthSessionStore((s) => s.accessToken);
  const team = useActiveTeam();
  const localLogs = useLocalConnectionLogStore((s) => s.logs);
  const teamAllowed = Boolean(team?.can_view_connection_logs);
  const [scope, setScope] = useState<'personal' | 'team'>('personal');
  const [page, setPage] = useState(1);
  const [query, setQuery] = useState('');
  const [remote, setRemote] = useState<ConnectionLogEntry[]>([]);
  const [total, setTotal] = useState(0);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [loaded, setLoaded] = useState(false);
  const [refreshes, setRefreshes] = useState(0);
  const effectiveScope = scope === 'team' && teamAllowed ? 'team' : 'personal';
  const teamId = team?.id;

  useEffect(() => {
    if (scope === 'team' && !teamAllowed) {
      setScope('personal');
      setPage(1);
    }
  }, [scope, teamAllowed]);

  // Read at the failure: a language switch alone need not reload.
  const failureText = useEffectEvent((failure: unknown) =>
    isApiRequestError(failure) && failure.status === 403
      ? t('logs.teamPermissionDenied')
      : errorText(failure, { fromObjects: true, elseEmpty: true }) || t('logs.loadError'),
  );

  useEffect(() => {
    if (!hydrated || !token) {
      setRemote([]);
      setTotal(0);
      setLoaded(true);
      return;
    }
    setLoading(true);
    setError(null);
    const query =
      effectiveScope === 'team' && teamId ? { teamId, page, pageSize: TEAM_PAGE_SIZE } : { page: 1, pageSize: PERSONAL_PAGE_SIZE };
    listConnectionLogs(accountServiceBaseUrl(), token, query)
      .then((answer) => {
        setRemote((answer.logs ?? []) as ConnectionLogEntry[]);
        setTotal(Number(answer.total) || 0);
      })
      .catch((failure) => {
        setRemote([]);
        setTotal(0);
        setError(failureText(failure));
      })
      .finally(() => {
        setLoading(false);
        setLoaded(true);
      });
  }, [hydrated, token, effectiveScope, teamId, page, refreshes]);

  const rows = useMemo(
    () => (effectiveScope === 'team' ? remote : mergePersonalRows(localLogs, remote)),
    [effectiveScope, remote, localLogs],
  );
  const shown = useMemo(() => filterRows(rows, query), [rows, query]);
  const groups = useMemo(() => groupByDate(shown, (row) => dateLabel(row, language, 'Unknown')), [shown, language]);
  const pages = pageCount(total);

  const choose = (next: 'personal' | 'team') => {
    setScope(next);
    setPage(1);
  };

  return (
    <div className="logs-view">
      <header className="logs-header" data-vorla-drag-region="">
        <div>
          <h1>{t('logs.title')}</h1>
          <p className="logs-muted">{effectiveScope === 'team' ? t('logs.descriptionTeam') : t('logs.descriptionPersonal')}</p>
        </div>
        <button type="button" disabled={loading} onClick={() => setRefreshes((n) => n + 1)}>
          <RefreshCw size={14} aria-hidden="true" />
          {t('logs.refresh')}
        </button>
      </header>
      <div className="logs-toolbar">
        <div className="logs-scopes" role="group">
          <button type="button" aria-pressed={effectiveScope === 'personal'} onClick={() => choose('personal')}>
            {t('logs.scopePersonal')}
          </button>
          {teamAllowed && (
            <button type="button" aria-pressed={effectiveScope === 'team'} onClick={() => choose('team')}>
              {team?.name || t('logs.scopeTeam')}
            </button>
          )}
        </div>
        <label className="logs-search">
          <Search size={14} aria-hidden="true" />
          <SearchField label={t('logs.searchPlaceholder')} value={query} onChange={setQuery} />
        </label>
        <span className="logs-badge">{t('logs.count', { count: shown.length })}</span>
        {effectiveScope === 'team' && team && <span className="logs-badge">{t('logs.teamBadge', { team: team.name })}</span>}
      </div>
      {error && (
        <div className="logs-error" role="alert">
          {error}
        </div>
      )}
      {loaded && !loading && rows.length === 0 && (
        <div className="logs-empty">
          <div className="logs-strong">{t('logs.empty')}</div>
          <div className="logs-muted">{t('logs.emptyDescription')}</div>
        </div>
      )}
      {rows.length > 0 && shown.length === 0 && (
        <div className="logs-empty">
          <div className="logs-strong">{t('logs.noMatch')}</div>
          <div className="logs-muted">{t('logs.noMatchDescription')}</div>
        </div>
      )}
      {shown.length > 0 && (
        <div className="logs-table" role="table" aria-label={t('logs.title')}>
          <div className="logs-row logs-head" role="row">
            {(
              [
                'logs.columnUser',
                'logs.columnAction',
                'logs.columnHost',
                'logs.columnTime',
                'logs.columnDevice',
                'logs.columnLocation',
              ] as const
            ).map((key) => (
              <div key={key} role="columnheader">
                {t(key)}
              </div>
            ))}
          </div>
          {groups.map((group) => (
            <div key={group.label} role="rowgroup" className="logs-group">
              <div className="logs-group-label">{group.label}</div>
              {group.rows.map((row) => (
                <LogRow key={row.id} row={row} />
              ))}
            </div>
          ))}
        </div>
      )}
      {effectiveScope === 'team' && pages > 1 && (
        <div className="logs-pager">
          <button type="button" disabled={page <= 1 || loading} onClick={() => setPage((p) => p - 1)}>
            {t('logs.prevPage')}
          </button>
          <span>{t('logs.pageStatus', { page, total: pages })}</span>
          <button type="button" disabled={page >= pages || loading} onClick={() => setPage((p) => p + 1)}>
            {t('logs.nextPage')}
          </button>
        </div>
      )}
    </div>
  );
}
