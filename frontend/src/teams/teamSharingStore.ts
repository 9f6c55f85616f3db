import { create } from 'zustand';
import { persist, type StateStorage } from 'zustand/middleware';
import type { Team } from '../account/cloudApi';
import { persistOptions } from '../shell/storage';

export const TEAM_SHARING_STORAGE_KEY = 'vorla-team-sharing';
export const TEAM_SHARING_VERSION = 1;

export interface TeamSharingState {
  teams: Team[];
  activeTeamId: string | null;
  setTeams: (teams: Team[]) => void;
  setActiveTeamId: (id: string | null) => void;
  reset: () => void;
}

/** The active team stays when it is still listed; otherwise the first team (or none) takes over. */
export function nextActiveTeamId(teams: readonly Team[], activeTeamId: string | null): string | null {
  if (activeTeamId && teams.some((team) => team.id === activeTeamId)) return activeTeamId;
  return teams[0]?.id ?? null;
}

export function createTeamSharingStore(options: { storage?: StateStorage } = {}) {
  return create<TeamSharingState>()(
    persist(
      (set) => ({
        teams: [],
        activeTeamId: null,
        setTeams: (teams) => set((s) => ({ teams, activeTeamId: nextActiveTeamId(teams, s.activeTeamId) })),
        setActiveTeamId: (activeTeamId) => set({ activeTeamId }),
        reset: () => set({ teams: [], activeTeamId: null }),
      }),
      persistOptions<TeamSharingState, Pick<TeamSharingState, 'activeTeamId'>>({
        name: TEAM_SHARING_STORAGE_KEY,
        version: TEAM_SHARING_VERSION,
        storage: options.storage,
        partialize: (s) => ({ activeTeamId: s.activeTeamId }),
        // The team list is never read back; only the choice of team survives a restart.
        merge: (stored, current) => {
          const id = (stored as { activeTeamId?: unknown } | undefined)?.activeTeamId;
          return { ...current, activeTeamId: typeof id === 'string' ? id : null };
        },
      }),
    ),
  );
}

export type TeamSharingStore = ReturnType<typeof createTeamSharingStore>;

export const useTeamSharingStore = createTeamSharingStore();

// Team lists are asked for by the loader and by the settings section, and their answers may
// arrive in any order: the one asked for last wins, and a list written directly (emptied at
// sign-out) makes every answer asked for before it stale.
let listTicket = 0;
let storedTicket = 0;
let storingAnswer = false;
useTeamSharingStore.subscribe((state, previous) => {
  if (state.teams !== previous.teams && !storingAnswer) storedTicket = ++listTicket;
});

export interface TeamListRequest {
  /**
   * Stores the answer unless it is stale (a newer list was asked for and stored, or written,
   * since this one was asked for); tells whether it did.
   */
  store(teams: Team[]): boolean;
}

/** Call when asking the service for the team list; store its answer through the request. */
export function askForTeamList(): TeamListRequest {
  const mine = ++listTicket;
  return {
    store(teams) {
      if (mine < storedTicket) return false;
      storedTicket = mine;
      storingAnswer = true;
      try {
        useTeamSharingStore.getState().setTeams(teams);
      } finally {
        storingAnswer = false;
      }
      return true;
    },
  };
}

export function activeTeam(state: Pick<TeamSharingState, 'teams' | 'activeTeamId'> = useTeamSharingStore.getState()): Team | undefined {
  return state.teams.find((team) => team.id === state.activeTeamId);
}

export function useActiveTeam(): Team | undefined {
  return useTeamSharingStore((s) => s.teams.find((team) => team.id === s.activeTeamId));
}
