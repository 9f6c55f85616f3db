// The account's background work: a chunk of its own, started once the first frame is drawn.
import { startSyncScheduler } from '../sync/syncScheduler';
import { setConnectionLogContext } from '../logs/localConnectionLogStore';
import { startTeamLoaders } from '../hosts/teamHosts';
import { useTeamSharingStore } from '../teams/teamSharingStore';
import { startSessionLifecycle } from '../account/authSessionStore';
import { accountServiceBaseUrl, postConnectionLog } from '../account/cloudApi';
import { installAccountVaultKeySource } from '../account/vaultKeySource';

/** Starts the vault key, the session, sync and the team loaders; returns the stop. */
export function startAccountServices(): () => void {
  installAccountVaultKeySource();
  setConnectionLogContext({
    teamName: (teamId) => useTeamSharingStore.getState().teams.find((team) => team.id === teamId)?.name,
    post: (accessToken, event) =>
      postConnectionLog(accountServiceBaseUrl(), accessToken, {
        ...event,
        action: event.action ?? 'connected',
        session_type: event.session_type ?? 'ssh',
        device_name: event.device_name || 'Unknown',
      }),
  });
  const stopSession = startSessionLifecycle();
  const stopSync = startSyncScheduler();
  const stopTeams = startTeamLoaders();
  return () => {
    stopTeams();
    stopSync();
    stopSession();
  };
}
