import { invoke, isDesktop } from '../shell/bridge';
import { deleteKeychainEntry, listKeychainEntries, upsertKeychainSecret } from '../keychain/keychainCommands';
import {
  forgetKeychainSecret,
  liveMirrorEntry,
  mirrorKeychainSecret,
  relinkMirroredSecret,
  useKeychainMirrorStore,
} from '../keychain/keychainMirror';
import { recordHostChange } from '../logs/localConnectionLogStore';
import { newHostId, useConnectionStore } from './connectionStore';
import { keychainKeyOptions, snippetOptions, type KeyOption, type SnippetLike, type SnippetOption } from './hostForm';
import type { HostSubmitDeps } from './hostSave';

export interface EditorOptions {
  keys: KeyOption[];
  snippets: SnippetOption[];
}

/** The key and snippet lists of the editor; a failed listing leaves its list empty. */
export async function loadEditorOptions(): Promise<EditorOptions> {
  const mirror = useKeychainMirrorStore.getState().entries;
  if (!isDesktop()) return { keys: keychainKeyOptions([], mirror), snippets: [] };
  // The snippet list comes straight from the bridge: the snippets feature stands above the hosts.
  const [index, snippets] = await Promise.all([
    listKeychainEntries().catch(() => []),
    invoke<SnippetLike[]>('snippets_list').catch(() => []),
  ]);
  return {
    keys: keychainKeyOptions(Array.isArray(index) ? index : [], mirror),
    snippets: snippetOptions(Array.isArray(snippets) ? snippets : []),
  };
}

/** The editor's save wired to the keychain commands, the sync mirror, the host store and the log. */
export function editorSaveDeps(keys: readonly KeyOption[]): HostSubmitDeps {
  return {
    desktop: isDesktop(),
    newId: newHostId,
    upsertSecret: upsertKeychainSecret,
    mirrorSecret: (payload) => mirrorKeychainSecret(payload),
    deleteSecret: deleteKeychainEntry,
    forgetSecret: forgetKeychainSecret,
    relinkSecret: (id, label, kind, connectionId) => {
      // A listed key keeps its own label and kind (a FIDO2 entry stays FIDO2).
      const listed = keys.find((key) => key.id === id);
      const mirrored = liveMirrorEntry(id);
      if (!mirrored) return;
      relinkMirroredSecret({
        id,
        label: listed?.label ?? label ?? mirrored.label,
        kind: listed?.kind ?? kind,
        connectionId,
      });
    },
    addConnection: (record) => useConnectionStore.getState().addConnection(record),
    updateConnection: (id, patch) => useConnectionStore.getState().updateConnection(id, patch),
    recordChange: (action, host) => void recordHostChange(action, host),
  };
}
