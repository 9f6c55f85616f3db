import * as Dialog from '@radix-ui/react-dialog';
import { Check, Loader2, Plus, Trash2, UserMinus } from 'lucide-react';
import { useState } from 'react';
import { avatarUrl, useAuthSessionStore } from '../account/authSessionStore';
import type { SentInvitation, TeamMember } from '../account/cloudApi';
import { useT, type MessageKey } from '../shell/i18n';
import { useActiveTeam, useTeamSharingStore } from './teamSharingStore';
import { transferTarget, useTeamSettings } from './useTeamSettings';
import '../account/account.css';
import './teams.css';

type ConfirmKind = 'delete' | 'transfer' | 'leave';

function roleText(t: ReturnType<typeof useT>, role: string): string {
  const key = `settings.role.${role}` as MessageKey;
  const text = t(key);
  return text === key ? role.toUpperCase() : text;
}

function Spinner() {
  return <Loader2 size={14} className="teams-spin" aria-hidden="true" />;
}

function MemberAvatar({ member }: { member: TeamMember }) {
  const [failed, setFailed] = useState(false);
  const address = avatarUrl(member.picture, member.user_id);
  const letter = (member.username || member.email || 'U').charAt(0).toUpperCase();
  return (
    <span className="account-avatar teams-avatar" aria-hidden="true">
      {address && !failed ? <img src={address} alt="" referrerPolicy="no-referrer" onError={() => setFailed(true)} /> : letter}
    </span>
  );
}

export function TeamSettingsSection() {
  const t = useT();
  const token = useAuthSessionStore((s) => s.accessToken);
  const selfId = useAuthSessionStore((s) => s.user?.id);
  const teams = useTeamSharingStore((s) => s.teams);
  const activeTeamId = useTeamSharingStore((s) => s.activeTeamId);
  const team = useActiveTeam();
  const s = useTeamSettings();
  const [confirm, setConfirm] = useState<ConfirmKind | null>(null);
  const [confirmInput, setConfirmInput] = useState('');
  const [confirmError, setConfirmError] = useState<string | null>(null);
  const [confirmBusy, setConfirmBusy] = useState(false);

  const closeConfirm = () => {
    setConfirm(null);
    setConfirmInput('');
    setConfirmError(null);
  };

  const runConfirm = async () => {
    if (!team || !confirm) return;
    let work: () => Promise<void>;
    if (confirm === 'delete') {
      if (confirmInput.trim() !== team.name) {
        setConfirmError(t('settings.deleteTeamNameMismatch', { team: team.name }));
        return;
      }
      work = s.handleDeleteTeam;
    } else if (confirm === 'transfer') {
      const target = transferTarget(s.teamMembers, confirmInput, selfId);
      if (!target) {
        setConfirmError(t('settings.transferOwnershipMemberRequired'));
        return;
      }
      work = () => s.handleTransferOwnership(target.email || confirmInput.trim());
    } else {
      work = s.handleLeaveTeam;
    }
    setConfirmBusy(true);
    try {
      await work();
    } finally {
      setConfirmBusy(false);
      closeConfirm();
    }
  };

  const transferMatch = confirm === 'transfer' ? transferTarget(s.teamMembers, confirmInput, selfId) : null;
  const pendingSent = s.teamInvitations.filter((i) => i.status === 'pending');
  const canWrite = Boolean(team?.can_write);

  return (
    <div className="card teams-section">
      <p className="teams-muted">{t('settings.teamSharingDescription')}</p>

      {s.pendingInvitations.length > 0 && (
        <div className="teams-pending">
          <div className="teams-title">{t('settings.pendingInvitationsTitle')}</div>
          {s.pendingInvitations.map((invitation) => {
            const busy = s.invitationActionId === invitation.id;
            return (
              <div key={invitation.id} className="teams-row" data-invitation={invitation.id}>
                <div className="teams-grow">
                  <div className="teams-name">{invitation.team_name}</div>
                  <div className="teams-muted">
                    {t('settings.pendingInvitationMeta', {
                      inviter: invitation.invited_by_name || invitation.invited_by_user_id || '',
                      role: roleText(t, invitation.role),
                    })}
                  </div>
                </div>
                <button type="button" disabled={busy} onClick={() => void s.handleAcceptInvitation(invitation)}>
                  {busy && <Spinner />}
                  {t('settings.acceptInvitation')}
                </button>
                <button type="button" disabled={busy} onClick={() => void s.handleDeclineInvitation(invitation)}>
                  {t('settings.declineInvitation')}
                </button>
              </div>
            );
          })}
        </div>
      )}

      <div className="teams-fields">
        <label className="teams-field">
          <span className="field-label">{t('settings.activeTeam')}</span>
          <select
            value={activeTeamId ?? ''}
            onChange={(event) => useTeamSharingStore.getState().setActiveTeamId(event.target.value || null)}
          >
            <option value="">{t('settings.noTeamSelected')}</option>
            {teams.map((entry) => (
              <option key={entry.id} value={entry.id}>
                {entry.name} ({entry.member_count})
              </option>
            ))}
          </select>
        </label>
        <label className="teams-field">
          <span className="field-label">{t('settings.createTeam')}</span>
          <span className="teams-row">
            <input
              value={s.teamName}
              placeholder={t('settings.teamNamePlaceholder')}
              onChange={(event) => s.setTeamName(event.target.value)}
            />
            <button
              type="button"
              aria-label={t('settings.createTeam')}
              title={t('settings.createTeam')}
              disabled={!token || !s.teamName.trim() || s.isCreatingTeam}
              onClick={() => void s.handleCreateTeam()}
            >
              {s.isCreatingTeam ? <Spinner /> : <Plus size={14} />}
            </button>
          </span>
        </label>
      </div>

      {team ? (
        <>
          <div className="teams-row teams-header">
            <div className="teams-grow">
              <span className="teams-name">{team.name}</span> <span className="teams-badge">{roleText(t, team.role)}</span>
              <div className="teams-muted">{t('settings.teamMembersCount', { count: team.member_count })}</div>
            </div>
            {team.role === 'owner' ? (
              <>
                <button type="button" onClick={() => setConfirm('transfer')}>
                  {s.isTransferringOwnership && <Spinner />}
                  {t('settings.transferOwnership')}
                </button>
                <button type="button" className="teams-danger" onClick={() => setConfirm('delete')}>
                  {s.isDeletingTeam && <Spinner />}
                  {t('settings.deleteTeam')}
                </button>
              </>
            ) : (
              <button type="button" onClick={() => setConfirm('leave')}>
                {s.isLeavingTeam && <Spinner />}
                {t('settings.leaveTeam')}
              </button>
            )}
          </div>

          {canWrite ? (
            <div className="teams-row">
              <input
                className="teams-grow"
                value={s.memberInviteId}
                placeholder={t('settings.teamMemberInvitePlaceholder')}
                aria-label={t('settings.teamMemberInvitePlaceholder')}
                onChange={(event) => s.setMemberInviteId(event.target.value)}
              />
              <select
                aria-label={t('settings.teamRoleLabel')}
                value={s.inviteRole}
                onChange={(event) => s.setInviteRole(event.target.value === 'admin' ? 'admin' : 'member')}
              >
                <option value="member">{t('settings.inviteRoleMember')}</option>
                <option value="admin">{t('settings.inviteRoleAdmin')}</option>
              </select>
              <button type="button" disabled={s.isAddingMember || !s.memberInviteId.trim()} onClick={() => void s.handleAddMember()}>
                {s.isAddingMember && <Spinner />}
                {t('settings.sendInvitation')}
              </button>
            </div>
          ) : (
            <p className="teams-muted">{t('settings.teamReadOnlyHint')}</p>
          )}

          <div className="teams-lists">
            <div className="teams-list" aria-label={t('settings.teamMembers')} role="list">
              <div className="teams-title">{t('settings.teamMembers')}</div>
              {s.teamMembers.length === 0 && <div className="teams-muted">{t('settings.teamMembersEmpty')}</div>}
              {s.teamMembers.map((member) => {
                const busy = s.memberActionUserId === member.user_id;
                const actions = canWrite && member.role !== 'owner' && member.user_id !== selfId;
                return (
                  <div key={member.user_id} className="teams-item" role="listitem">
                    <div className="teams-row">
                      <MemberAvatar member={member} />
                      <div className="teams-grow">
                        <div className="teams-name">{member.username || member.email || member.user_id}</div>
                        <div className="teams-muted">{member.email || member.user_id}</div>
                      </div>
                      <span className="teams-badge">{roleText(t, member.role)}</span>
                    </div>
                    {actions && (
                      <div className="teams-row">
                        <button
                          type="button"
                          disabled={busy}
                          onClick={() => void s.handleUpdateMemberRole(member, member.role === 'admin' ? 'member' : 'admin')}
                        >
                          {busy && <Spinner />}
                          {member.role === 'admin' ? t('settings.makeMember') : t('settings.makeAdmin')}
                        </button>
                        <button
                          type="button"
                          disabled={busy}
                          aria-label={t('settings.removeMember')}
                          title={t('settings.removeMember')}
                          onClick={() => void s.handleRemoveMember(member)}
                        >
                          {busy ? <Spinner /> : <UserMinus size={14} />}
                        </button>
                      </div>
                    )}
                  </div>
                );
              })}
            </div>
            <div className="teams-list" aria-label={t('settings.outgoingInvitationsTitle')} role="list">
              <div className="teams-title">{t('settings.outgoingInvitationsTitle')}</div>
              {pendingSent.length === 0 && <div className="teams-muted">{t('settings.outgoingInvitationsEmpty')}</div>}
              {pendingSent.map((invitation: SentInvitation) => (
                <div key={invitation.id} className="teams-item" role="listitem">
                  <div className="teams-name">{invitation.invited_email}</div>
                  <div className="teams-muted">
                    {t('settings.outgoingInvitationMeta', {
                      role: roleText(t, invitation.role),
                      inviter: invitation.invited_by_name || invitation.invited_by_user_id || '',
                    })}
                  </div>
                  <div className="teams-row">
                    <button type="button" onClick={() => void s.handleCopyInvitationLink(invitation)}>
                      {s.copiedInvitationId === invitation.id ? (
                        <>
                          <Check size={14} aria-hidden="true" />
                          {t('settings.invitationCopied')}
                        </>
                      ) : (
                        t('settings.copyInvitationLink')
                      )}
                    </button>
                    <button
                      type="button"
                      aria-label={t('settings.revokeInvitation')}
                      title={t('settings.revokeInvitation')}
                      disabled={s.invitationActionId === invitation.id}
                      onClick={() => void s.handleRevokeInvitation(invitation)}
                    >
                      <Trash2 size={14} />
                    </button>
                  </div>
                </div>
              ))}
            </div>
          </div>
        </>
      ) : (
        <p className="teams-muted">{t('settings.teamSelectHint')}</p>
      )}

      {s.teamError && (
        <div className="teams-error" role="alert">
          {s.teamError}
        </div>
      )}

      <Dialog.Root open={confirm !== null && team !== undefined} onOpenChange={(open) => (open ? undefined : closeConfirm())}>
        <Dialog.Portal>
          <Dialog.Overlay className="account-overlay" />
          <Dialog.Content className="account-dialog">
            {team && confirm && (
              <>
                <Dialog.Title className="account-dialog-title">
                  {confirm === 'delete'
                    ? t('settings.deleteTeam')
                    : confirm === 'transfer'
                      ? t('settings.transferOwnership')
                      : t('settings.leaveTeam')}
                </Dialog.Title>
                <Dialog.Description className="account-muted">
                  {confirm === 'delete'
                    ? t('settings.deleteTeamConfirm', { team: team.name })
                    : confirm === 'transfer'
                      ? t('settings.transferOwnershipPrompt', { team: team.name })
                      : t('settings.leaveTeamConfirm', { team: team.name })}
                </Dialog.Description>
                {confirm === 'delete' && (
                  <>
                    <input
                      value={confirmInput}
                      placeholder={t('settings.deleteTeamPrompt', { team: team.name })}
                      aria-label={t('settings.deleteTeamPrompt', { team: team.name })}
                      onChange={(event) => setConfirmInput(event.target.value)}
                    />
                    <div className="teams-muted">{t('settings.deleteTeamPrompt', { team: team.name })}</div>
                  </>
                )}
                {confirm === 'transfer' && (
                  <>
                    <input
                      type="email"
                      value={confirmInput}
                      placeholder={t('settings.transferOwnershipPrompt', { team: team.name })}
                      aria-label={t('settings.transferOwnershipPrompt', { team: team.name })}
                      onChange={(event) => setConfirmInput(event.target.value)}
                    />
                    <div className="teams-muted">
                      {transferMatch
                        ? t('settings.transferOwnershipConfirm', { email: transferMatch.email || confirmInput.trim() })
                        : t('settings.transferOwnershipMemberRequired')}
                    </div>
                  </>
                )}
                {confirmError && (
                  <div className="teams-error" role="alert">
                    {confirmError}
                  </div>
                )}
                <div className="account-dialog-footer">
                  <button type="button" disabled={confirmBusy} onClick={closeConfirm}>
                    {t('settings.cancelAction')}
                  </button>
                  <button
                    type="button"
                    className={confirm === 'leave' ? undefined : 'teams-danger'}
                    disabled={confirmBusy || (confirm !== 'leave' && !confirmInput.trim())}
                    onClick={() => void runConfirm()}
                  >
                    {confirmBusy && <Spinner />}
                    {confirm === 'delete'
                      ? t('settings.confirmDeleteTeam')
                      : confirm === 'transfer'
                        ? t('settings.confirmTransferOwnership')
                        : t('settings.confirmLeaveTeam')}
                  </button>
                </div>
              </>
            )}
          </Dialog.Content>
        </Dialog.Portal>
      </Dialog.Root>
    </div>
  );
}
