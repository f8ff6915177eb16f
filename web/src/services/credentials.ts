// Secrets the user gives for outside services live in the key store, through the core's
// credential commands; where the store is unavailable they stay in this page's memory only.
import { invoke } from "../frame/bridge";

export type CredentialMode = "keychain" | "memory";

export interface CredentialStore {
  mode: CredentialMode;
  save(key: string, secret: string): Promise<boolean>;
  get(key: string): Promise<string | null>;
  delete(key: string): Promise<boolean>;
}

// The map outlives each store: a key kept in memory stays readable for the rest of the page.
const memory = new Map<string, string>();

export function forgetMemoryCredentials(): void {
  memory.clear();
}

function keychainStore(): CredentialStore {
  return {
    mode: "keychain",
    async save(key, secret) {
      if (!key || !secret) return false;
      try {
        await invoke("save_credential", { key, secret });
        return true;
      } catch {
        return false;
      }
    },
    async get(key) {
      if (!key) return null;
      try {
        const value = await invoke<string | null>("get_credential", { key });
        return typeof value === "string" ? value : null;
      } catch {
        return null;
      }
    },
    async delete(key) {
      if (!key) return false;
      try {
        await invoke("delete_credential", { key });
        return true;
      } catch {
        return false;
      }
    },
  };
}

function memoryStore(): CredentialStore {
  return {
    mode: "memory",
    async save(key, secret) {
      if (!key || !secret) return false;
      memory.set(key, secret);
      return true;
    },
    async get(key) {
      if (!key) return null;
      return memory.get(key) ?? null;
    },
    async delete(key) {
      if (!key) return false;
      return memory.delete(key);
    },
  };
}

export async function createCredentialStore(): Promise<CredentialStore> {
  try {
    const answer = await invoke<{ available?: boolean } | null>("credential_store_availability", {});
    if (answer?.available === true) return keychainStore();
  } catch {
    // memory below
  }
  return memoryStore();
}

export const CP_SETTING_KEYS = ["cpUrl", "cpTenantInstanceId", "cpTenantEndpoint", "cpWorkspaceId"] as const;
export type CpSettingKey = (typeof CP_SETTING_KEYS)[number];
export type CpSettings = Record<CpSettingKey, string> & { cpApiKey: string };

export async function saveCpSettings(store: CredentialStore | null, values: Partial<CpSettings>): Promise<void> {
  for (const key of CP_SETTING_KEYS) {
    if (key in values) await invoke("save_setting", { key, value: values[key] ?? "" }).catch(() => {});
  }
  if (store && "cpApiKey" in values) {
    const secret = values.cpApiKey ?? "";
    if (secret) await store.save("cpApiKey", secret);
    else await store.delete("cpApiKey");
  }
}

async function setting(key: string): Promise<string> {
  try {
    const v = await invoke<string | null>("get_setting", { key });
    return typeof v === "string" ? v : "";
  } catch {
    return "";
  }
}

export async function loadCpSettings(store: CredentialStore | null): Promise<CpSettings> {
  const [cpUrl, cpTenantInstanceId, cpTenantEndpoint, cpWorkspaceId] = await Promise.all(CP_SETTING_KEYS.map(setting));
  const cpApiKey = (store ? await store.get("cpApiKey") : null) ?? "";
  return { cpUrl, cpTenantInstanceId, cpTenantEndpoint, cpWorkspaceId, cpApiKey };
}

export interface MigrationOutcome {
  migrated: boolean;
  legacyCleared: boolean;
  mode: CredentialMode;
}

// A key an older release kept as a plain settings row moves into the store; the row goes only
// once the store has been read back with the same value.
export async function migrateLegacyCpKey(store: CredentialStore): Promise<MigrationOutcome> {
  const mode = store.mode;
  const legacy = await setting("cpApiKey");
  if (!legacy) return { migrated: false, legacyCleared: false, mode };
  if (!(await store.save("cpApiKey", legacy))) return { migrated: false, legacyCleared: false, mode };
  if ((await store.get("cpApiKey")) !== legacy) return { migrated: false, legacyCleared: false, mode };
  if (mode === "memory") return { migrated: true, legacyCleared: false, mode };
  try {
    await invoke("delete_setting", { key: "cpApiKey" });
  } catch {
    return { migrated: true, legacyCleared: false, mode };
  }
  return { migrated: true, legacyCleared: (await setting("cpApiKey")) === "", mode };
}
