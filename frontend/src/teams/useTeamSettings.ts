import { useCallback, useEffect, useRef, useState } from 'react';
import { useAuthSessionStore } from '../account/authSessionStore';
import {
  acceptInvitation,
  accountServiceBaseUrl,
  createTeam,
  createTeamInvitation,
  declineInvitation,
  deleteTeam,
  leaveTeam,
  listIncomingInvitations,
  listTeamInvitations,
  listTeamMembers,
  listTeams,
  removeTeamMember,
  revokeTeamInvitation,
  teamInvitationLink,
  transferTeamOwnership,
  updateTeamMember,
  type IncomingInvitation,
  type SentInvitation,
  type TeamMember,
} from '../account/cloudApi';
import { errorText } from '../shell/errorText';
import { t } from '../shell/i18n';
import { askForTeamList, useTeamSharingStore } from './teamSharingStore';

export const TEAM_CACHE_MS = 15_000;
export const TEAM_LOAD_DELAY_MS = 180;

interface TeamCacheEntry {
  members: TeamMember[];
  invitations: SentInvitation[];
  at: number;
}

interface IncomingCacheEntry {
  invitations: IncomingInvitation[];
  at: number;
}

/** Sent invitations newest first (their times compared as text). */
export function sortInvitations(list: SentInvitation[]): SentInvitation[] {
  return [...list].sort((a, b) => (a.created_at < b.created_at ? 1 : a.created_at > b.created_at ? -1 : 0));
}

/** An input with an at sign goes out as an e-mail, anything else as a user name. */
export function invitee(input: string): { username?: string; email?: string } {
  const value = input.trim();
  return value.includes('@') ? { email: value } : { username: value };
}

/** The member a transfer goes to, or null for nobody or oneself. */
export function transferTarget(members: readonly TeamMember[], input: string, selfId: string | undefined): TeamMember | null {
  const wanted = input.trim().toLowerCase();
  if (!wanted) return null;
  const member = members.find((m) => (m.email ?? '').trim().toLowerCase() === wanted);
  return member && member.user_id !== selfId ? member : null;
}

const failureText = (error: unknown) => errorText(error, { fromObjects: true, elseEmpty: true }) || t('settings.teamActionFailed');

export function useTeamSettings() {
  const token = useAuthSessionStore((s) => s.accessToken);
  const activeTeamId = useTeamSharingStore((s) => s.activeTeamId);
  const [teamMembers, setTeamMembers] = useState<TeamMember[]>([]);
  const [teamInvitations, setTeamInvitations] = useState<SentInvitation[]>([]);
  const [pendingInvitations, setPendingInvitations] = useState<IncomingInvitation[]>([]);
  const [teamName, setTeamName] = useState('');
  const [memberInviteId, setMemberInviteId] = useState('');
  const [inviteRole, setInviteRole] = useState<'member' | 'admin'>('member');
  const [teamError, setTeamError] = useState<string | null>(null);
  const [isCreatingTeam, setCreating] = useState(false);
  const [isAddingMember, setAdding] = useState(false);
  const [isDeletingTeam, setDeleting] = useState(false);
  const [isLeavingTeam, setLeaving] = useState(false);
  const [isTransferringOwnership, setTransferring] = useState(false);
  const [memberActionUserId, setMemberActionUserId] = useState<string | null>(null);
  const [invitationActionId, setInvitationActionId] = useState<string | null>(null);
  const [copiedInvitationId, setCopiedInvitationId] = useState<string | null>(null);
  const teamCache = useRef(new Map<string, TeamCacheEntry>());
  const incomingCache = useRef(new Map<string, IncomingCacheEntry>());
  const copyTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const base = accountServiceBaseUrl();

  const teamKey = (team: string) => `${token}:${team}`;
  const patchTeamCache = (patch: Partial<TeamCacheEntry>) => {
    if (!token || !activeTeamId) return;
    const entry = teamCache.current.get(teamKey(activeTeamId));
    if (entry) teamCache.current.set(teamKey(activeTeamId), { ...entry, ...patch });
  };

  // Members and sent invitations of the active team.
  useEffect(() => {
    if (!token || !activeTeamId) {
      setTeamMembers([]);
      setTeamInvitations([]);
      return;
    }
    const key = `${token}:${activeTeamId}`;
    const hit = teamCache.current.get(key);
    if (hit && Date.now() - hit.at < TEAM_CACHE_MS) {
      setTeamMembers(hit.members);
      setTeamInvitations(hit.invitations);
      return;
    }
    let current = true;
    const timer = setTimeout(() => {
      Promise.all([listTeamMembers(base, token, activeTeamId), listTeamInvitations(base, token, activeTeamId)])
        .then(([members, invitations]) => {
          if (!current) return;
          const entry = { members: members.members ?? [], invitations: sortInvitations(invitations.invitations ?? []), at: Date.now() };
          teamCache.current.set(key, entry);
          setTeamMembers(entry.members);
          setTeamInvitations(entry.invitations);
        })
        .catch((error) => {
          if (!current) return;
          setTeamMembers([]);
          setTeamInvitations([]);
          setTeamError(failureText(error));
        });
    }, TEAM_LOAD_DELAY_MS);
    return () => {
      current = false;
      clearTimeout(timer);
    };
  }, [token, activeTeamId, base]);

  // Invitations sent to this user.
  useEffect(() => {
    if (!token) {
      setPendingInvitations([]);
      return;
    }
    const hit = incomingCache.current.get(token);
    if (hit && Date.now() - hit.at < TEAM_CACHE_MS) {
      setPendingInvitations(hit.invitations);
      return;
    }
    let current = true;
    const timer = setTimeout(() => {
      listIncomingInvitations(base, token)
        .then((answer) => {
          if (!current) return;
          const invitations = answer.invitations ?? [];
          incomingCache.current.set(token, { invitations, at: Date.now() });
          setPendingInvitations(invitations);
        })
        .catch((error) => {
          if (!current) return;
          setPendingInvitations([]);
          setTeamError(failureText(error));
        });
    }, TEAM_LOAD_DELAY_MS);
    return () => {
      current = false;
      clearTimeout(timer);
    };
  }, [token, base]);

  useEffect(() => () => clearTimeout(copyTimer.current), []);

  const reloadTeams = useCallback(async () => {
    if (!token) return;
    const list = askForTeamList();
    const answer = await listTeams(base, token);
    list.store(answer.teams ?? []);
  }, [token, base]);

  /** Runs one handler: clears the error first and shows the failure's text. */
  const act = async (work: () => Promise<void>, busy?: (on: boolean) => void) => {
    setTeamError(null);
    busy?.(true);
    try {
      await work();
    } catch (error) {
      setTeamError(failureText(error));
    } finally {
      busy?.(false);
    }
  };

  const dropIncoming = (id: string) => {
    setPendingInvitations((list) => list.filter((i) => i.id !== id));
    if (token) {
      const entry = incomingCache.current.get(token);
      if (entry) incomingCache.current.set(token, { ...entry, invitations: entry.invitations.filter((i) => i.id !== id) });
    }
  };

  const afterTeamGone = async () => {
    if (token && activeTeamId) teamCache.current.delete(teamKey(activeTeamId));
    setTeamMembers([]);
    setTeamInvitations([]);
    useTeamSharingStore.getState().setActiveTeamId(null);
    await reloadTeams();
  };

  const handlers = {
    handleCreateTeam: () => {
      const name = teamName.trim();
      if (!token || !name) return Promise.resolve();
      return act(async () => {
        const team = await createTeam(base, token, name);
        await reloadTeams();
        useTeamSharingStore.getState().setActiveTeamId(team.id);
        setTeamName('');
      }, setCreating);
    },
    handleAddMember: () => {
      const input = memberInviteId.trim();
      if (!token || !activeTeamId || !input) return Promise.resolve();
      return act(async () => {
        const invitation = await createTeamInvitation(base, token, activeTeamId, { role: inviteRole, ...invitee(input) });
        const list = sortInvitations([...teamInvitations.filter((i) => i.id !== invitation.id), invitation]);
        setTeamInvitations(list);
        patchTeamCache({ invitations: list });
        setMemberInviteId('');
        setInviteRole('member');
      }, setAdding);
    },
    handleAcceptInvitation: (invitation: IncomingInvitation) => {
      if (!token) return Promise.resolve();
      return act(
        async () => {
          const team = await acceptInvitation(base, token, invitation.id);
          dropIncoming(invitation.id);
          await reloadTeams();
          useTeamSharingStore.getState().setActiveTeamId(team.id);
        },
        (on) => setInvitationActionId(on ? invitation.id : null),
      );
    },
    handleDeclineInvitation: (invitation: IncomingInvitation) => {
      if (!token) return Promise.resolve();
      return act(
        async () => {
          await declineInvitation(base, token, invitation.id);
          dropIncoming(invitation.id);
        },
        (on) => setInvitationActionId(on ? invitation.id : null),
      );
    },
    handleUpdateMemberRole: (member: TeamMember, role: 'admin' | 'member') => {
      if (!token || !activeTeamId) return Promise.resolve();
      return act(
        async () => {
          const updated = await updateTeamMember(base, token, activeTeamId, member.user_id, role);
          const list = teamMembers.map((m) => (m.user_id === updated.user_id ? updated : m));
          setTeamMembers(list);
          patchTeamCache({ members: list });
        },
        (on) => setMemberActionUserId(on ? member.user_id : null),
      );
    },
    handleRemoveMember: (member: TeamMember) => {
      if (!token || !activeTeamId) return Promise.resolve();
      return act(
        async () => {
          await removeTeamMember(base, token, activeTeamId, member.user_id);
          const list = teamMembers.filter((m) => m.user_id !== member.user_id);
          setTeamMembers(list);
          patchTeamCache({ members: list });
          await reloadTeams();
        },
        (on) => setMemberActionUserId(on ? member.user_id : null),
      );
    },
    handleRevokeInvitation: (invitation: SentInvitation) => {
      if (!token || !activeTeamId) return Promise.resolve();
      return act(
        async () => {
          await revokeTeamInvitation(base, token, activeTeamId, invitation.id);
          const list = teamInvitations.filter((i) => i.id !== invitation.id);
          setTeamInvitations(list);
          patchTeamCache({ invitations: list });
        },
        (on) => setInvitationActionId(on ? invitation.id : null),
      );
    },
    handleCopyInvitationLink: async (invitation: SentInvitation) => {
      try {
        await navigator.clipboard.writeText(teamInvitationLink(base, invitation.id));
        setCopiedInvitationId(invitation.id);
        clearTimeout(copyTimer.current);
        copyTimer.current = setTimeout(() => setCopiedInvitationId(null), 2000);
      } catch (error) {
        setTeamError(failureText(error));
      }
    },
    handleDeleteTeam: () => {
      if (!token || !activeTeamId) return Promise.resolve();
      return act(async () => {
        await deleteTeam(base, token, activeTeamId);
        await afterTeamGone();
      }, setDeleting);
    },
    handleLeaveTeam: () => {
      if (!token || !activeTeamId) return Promise.resolve();
      return act(async () => {
        await leaveTeam(base, token, activeTeamId);
        await afterTeamGone();
      }, setLeaving);
    },
    handleTransferOwnership: (email: string) => {
      if (!token || !activeTeamId) return Promise.resolve();
      return act(async () => {
        await transferTeamOwnership(base, token, activeTeamId, email);
        // The answers cached before the transfer are stale now.
        teamCache.current.delete(teamKey(activeTeamId));
        const list = askForTeamList();
        const [teams, members, invitations] = await Promise.all([
          listTeams(base, token).catch(() => null),
          listTeamMembers(base, token, activeTeamId).catch(() => null),
          listTeamInvitations(base, token, activeTeamId).catch(() => null),
        ]);
        const stored = teams !== null && list.store(teams.teams ?? []);
        if (members && invitations) {
          const entry = { members: members.members ?? [], invitations: sortInvitations(invitations.invitations ?? []), at: Date.now() };
          teamCache.current.set(teamKey(activeTeamId), entry);
          setTeamMembers(entry.members);
          setTeamInvitations(entry.invitations);
        }
        if (stored && !(teams.teams ?? []).some((team) => team.id === activeTeamId)) {
          useTeamSharingStore.getState().setActiveTeamId(null);
        }
      }, setTransferring);
    },
  };

  return {
    teamMembers,
    teamInvitations,
    pendingInvitations,
    teamName,
    setTeamName,
    memberInviteId,
    setMemberInviteId,
    inviteRole,
    setInviteRole,
    teamError,
    isCreatingTeam,
    isAddingMember,
    isDeletingTeam,
    isLeavingTeam,
    isTransferringOwnership,
    memberActionUserId,
    invitationActionId,
    copiedInvitationId,
    ...handlers,
  };
}
