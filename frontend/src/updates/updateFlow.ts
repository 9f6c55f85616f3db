import { isDesktop, updater, type DownloadEvent, type UpdateMetadata } from '../shell/bridge';
import { t } from '../shell/i18n';
import { isUpdateBusy, useUpdateStatusStore } from './updateStatusStore';
import { errorText } from '../shell/errorText';

export type UpdateOutcome =
  | { kind: 'unsupported' }
  | { kind: 'busy' }
  | { kind: 'up-to-date' }
  | { kind: 'available'; version: string; currentVersion: string; releaseNotes: string | null }
  | { kind: 'installing'; version: string }
  | { kind: 'error'; message: string };

/** The failure's own message when it has one that is not blank, else "Update failed". */
export function updateFailureText(error: unknown): string {
  const message = errorText(error, { fromObjects: true, elseEmpty: true });
  return message.trim() ? message : t('settings.updateFailed');
}

function fail(error: unknown): UpdateOutcome {
  const message = updateFailureText(error);
  useUpdateStatusStore.getState().setError(message);
  return { kind: 'error', message };
}

async function release(update: UpdateMetadata | null) {
  if (!update) return;
  try {
    await updater.release(update.rid);
  } catch {
    // the handle goes with the page anyway
  }
}

async function checkOnly(): Promise<UpdateMetadata | null> {
  if (!isDesktop()) return null;
  const store = useUpdateStatusStore.getState();
  store.setChecking();
  const update = await updater.check();
  if (update) {
    store.setAvailable(update.currentVersion, update.version, update.date ?? null, update.body ?? null);
    return update;
  }
  store.setUpToDate();
  return null;
}

export async function checkForUpdates(): Promise<UpdateOutcome> {
  if (!isDesktop()) return { kind: 'unsupported' };
  if (isUpdateBusy(useUpdateStatusStore.getState().status)) return { kind: 'busy' };
  let update: UpdateMetadata | null = null;
  try {
    update = await checkOnly();
    if (!update) return { kind: 'up-to-date' };
    return { kind: 'available', version: update.version, currentVersion: update.currentVersion, releaseNotes: update.body ?? null };
  } catch (error) {
    return fail(error);
  } finally {
    await release(update);
  }
}

export async function downloadAndInstall(): Promise<UpdateOutcome> {
  if (!isDesktop()) return { kind: 'unsupported' };
  if (isUpdateBusy(useUpdateStatusStore.getState().status)) return { kind: 'busy' };
  let update: UpdateMetadata | null = null;
  try {
    update = await checkOnly();
    if (!update) return { kind: 'up-to-date' };
    const store = useUpdateStatusStore.getState();
    store.setDownloading(0, null);
    let downloaded = 0;
    let total: number | null = null;
    await updater.downloadAndInstall(update.rid, (event: DownloadEvent) => {
      if (event.event === 'Started') {
        total = event.data.contentLength ?? null;
        store.setDownloading(0, total);
      } else if (event.event === 'Progress') {
        downloaded += event.data.chunkLength;
        store.setDownloading(downloaded, total);
      } else {
        store.setInstalling();
      }
    });
    return { kind: 'installing', version: update.version };
  } catch (error) {
    return fail(error);
  } finally {
    if (useUpdateStatusStore.getState().status !== 'installing') await release(update);
  }
}

/** The start-up prompt, in the current language. */
export function updatePromptText(version: string, currentVersion: string, releaseNotes: string | null): string {
  const lines = [
    t('settings.updateAvailablePrompt', { version }),
    t('settings.updateAvailablePromptVersion', { currentVersion, version }),
    '',
  ];
  const notes = releaseNotes?.trim();
  if (notes) lines.push(t('settings.updateAvailablePromptNotes'), notes);
  else lines.push(t('settings.updateAvailablePromptBody'));
  return lines.join('\n');
}

let startupRan = false;

/** The start-up flow: a check, and when a release is offered the prompt, then the install. */
export async function startupUpdate(confirm: (text: string) => boolean = (text) => window.confirm(text)): Promise<UpdateOutcome> {
  const checked = await checkForUpdates();
  if (checked.kind !== 'available') return checked;
  if (!confirm(updatePromptText(checked.version, checked.currentVersion, checked.releaseNotes))) return checked;
  return downloadAndInstall();
}

/** Runs the start-up flow at most once per page load. */
export function runStartupUpdateOnce(): boolean {
  if (startupRan) return false;
  startupRan = true;
  void startupUpdate();
  return true;
}

export function resetStartupUpdateForTests() {
  startupRan = false;
}
