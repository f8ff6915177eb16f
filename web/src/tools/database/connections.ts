// Saved database connections: the list in the setting `dbConnections`, the secrets of each in
// the credential store. A row that still carries them (an older release wrote them there) has
// them moved into the store; the row is rewritten only once the store holds them.
import { invoke } from "../../frame/bridge";
import { createCredentialStore, type CredentialStore } from "../../services/credentials";
import {
  credentialKey,
  decodeSecrets,
  encodeSecrets,
  legacySecrets,
  normalizeConnection,
  storedForm,
  withSecrets,
  type DbConnection,
} from "./dbTypes";

export const DB_CONNECTIONS_KEY = "dbConnections";

let store: Promise<CredentialStore> | null = null;
function credentials(): Promise<CredentialStore> {
  store ??= createCredentialStore();
  return store;
}

export function resetCredentialStoreForTests(): void {
  store = null;
}

async function readRows(): Promise<DbConnection[]> {
  let text: unknown;
  try {
    text = await invoke<string | null>("get_setting", { key: DB_CONNECTIONS_KEY });
  } catch {
    return [];
  }
  if (typeof text !== "string" || text === "") return [];
  try {
    const list = JSON.parse(text) as unknown;
    return Array.isArray(list)
      ? list.filter((x) => x && typeof x === "object").map((x) => normalizeConnection(x as Record<string, unknown>))
      : [];
  } catch {
    return [];
  }
}

async function writeRows(list: DbConnection[]): Promise<void> {
  await invoke("save_setting", { key: DB_CONNECTIONS_KEY, value: JSON.stringify(list.map(storedForm)) });
}

// The connections without their secrets, legacy rows migrated.
export async function loadDbConnections(): Promise<DbConnection[]> {
  const rows = await readRows();
  const legacy = rows.filter((r) => legacySecrets(r) !== null);
  if (legacy.length === 0) return rows;
  const cs = await credentials();
  let moved = true;
  for (const r of legacy) {
    const secrets = legacySecrets(r)!;
    const key = credentialKey(r.id);
    const ok = (await cs.save(key, encodeSecrets(secrets))) && (await cs.get(key)) === encodeSecrets(secrets);
    if (!ok) moved = false;
  }
  // Memory only keeps them for this page: the row stays as it was, so nothing is lost.
  if (moved && cs.mode === "keychain") await writeRows(rows).catch(() => {});
  return rows.map(storedForm);
}

export async function secretsOf(id: string): Promise<{ password: string; connectionString: string }> {
  const cs = await credentials();
  return decodeSecrets(await cs.get(credentialKey(id)));
}

export async function withStoredSecrets(c: DbConnection): Promise<DbConnection> {
  return withSecrets(c, await secretsOf(c.id));
}

// Saves one connection (replacing the one with its id); the answer is the list as stored.
export async function saveDbConnection(list: DbConnection[], c: DbConnection): Promise<DbConnection[]> {
  const cs = await credentials();
  const secrets = {
    password: c.useConnectionString ? "" : c.password,
    connectionString: c.useConnectionString ? c.connectionString : "",
  };
  if (secrets.password || secrets.connectionString) await cs.save(credentialKey(c.id), encodeSecrets(secrets));
  else await cs.delete(credentialKey(c.id));
  const next = list.some((x) => x.id === c.id)
    ? list.map((x) => (x.id === c.id ? storedForm(c) : x))
    : [...list, storedForm(c)];
  await writeRows(next);
  return next;
}

export async function deleteDbConnection(list: DbConnection[], id: string): Promise<DbConnection[]> {
  const next = list.filter((x) => x.id !== id);
  await writeRows(next);
  const cs = await credentials();
  await cs.delete(credentialKey(id));
  return next;
}
