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
      {
        ...persistOptions<TeamSharingState, Pick<TeamSharingState, 'activeTeamId'>>({
          name: TEAM_SHARING_STORAGE_KEY,
          version: TEAM_SHARING_VERSION,
          storage: options.storage,
          partialize: (s) => ({ activeTeamId: s.activeTeamId }),
        }),
        // The team list is never read back; only the choice of team survives a restart.
        merge: (stored, current) => {
          const id = (stored as { activeTeamId?: unknown } | undefined)?.activeTeamId;
          return { ...current, activeTeamId: typeof id === 'string' ? id : null };
        },
      },
    ),
  );
}

export type TeamSharingStore = ReturnType<typeof createTeamSharingStore>;

export const useTeamSharingStore = createTeamSharingStore();

export function activeTeam(state: Pick<TeamSharingState, 'teams' | 'activeTeamId'> = useTeamSharingStore.getState()): Team | undefined {
  return state.teams.find((team) => team.id === state.activeTeamId);
}

export function useActiveTeam(): Team | undefined {
  return useTeamSharingStore((s) => s.teams.find((team) => team.id === s.activeTeamId));
}
