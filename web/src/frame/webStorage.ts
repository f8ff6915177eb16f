// Keys of the web view's local storage (one origin shared by every window). Storage that is
// unavailable (private mode, quota, a host that disabled it) reads as empty and drops writes.

export const WEB_STORAGE_KEYS = {
  tmuxMissingNotified: "tarnix:tmux-missing-notified",
  skippedUpdateVersion: "tarnix:skipped_update_version",
  pandrelTerminals: "velKorPandrelTerminals",
  cpMutationQueue: "cpMutationQueue",
  cpNotifRead: "cpNotifRead",
  raDeviceId: "velkor-ra-device-id",
  raDeviceSecretCt: "velkor-ra-device-secret-ct",
  raPairStub: "velkor-ra-pair-stub",
} as const;

export const autoApproveKey = (conversationKey: string) => `agy:auto-approve:${conversationKey}`;
export const cliAutoApproveKey = (sessionId: string) => `agy:auto-approve:cli:${sessionId}`;

function storage(): Storage | null {
  try {
    return typeof window !== "undefined" ? window.localStorage : null;
  } catch {
    return null;
  }
}

export function readWebStorage(key: string): string | null {
  try {
    return storage()?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

export function writeWebStorage(key: string, value: string): void {
  try {
    storage()?.setItem(key, value);
  } catch {
    // full or refused: the value is simply not kept
  }
}

export function removeWebStorage(key: string): void {
  try {
    storage()?.removeItem(key);
  } catch {
    // nothing to do
  }
}
