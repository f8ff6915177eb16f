// The saved CI provider configurations: the setting `ciProviders` holds everything but the
// secrets, which live in the credential store, one entry per configuration (id and name).
import { type CiProviderConfig, CI_PROVIDERS, type CiProviderType, PROVIDER_LABELS } from "./ciTypes";
import type { Invoke } from "./ciClient";

export const CI_PROVIDERS_KEY = "ciProviders";

export function credentialKey(c: Pick<CiProviderConfig, "id" | "name">): string {
  return `velkor-ci-provider:${c.id}:${c.name}`;
}

interface Secrets {
  token?: string;
  password?: string;
}

function readSecrets(text: unknown): Secrets {
  if (typeof text !== "string" || text === "") return {};
  try {
    const v = JSON.parse(text) as Secrets;
    return {
      token: typeof v.token === "string" ? v.token : undefined,
      password: typeof v.password === "string" ? v.password : undefined,
    };
  } catch {
    return {};
  }
}

// What the setting keeps of a configuration.
export function publicPart(c: CiProviderConfig): CiProviderConfig {
  const { token: _t, password: _p, ...rest } = c;
  return rest;
}

export function parseProviderRow(raw: unknown): CiProviderConfig | null {
  if (typeof raw !== "object" || raw === null) return null;
  const r = raw as Record<string, unknown>;
  if (!CI_PROVIDERS.includes(r.id as CiProviderType)) return null;
  const id = r.id as CiProviderType;
  const s = (k: string) => (typeof r[k] === "string" ? (r[k] as string) : "");
  const c: CiProviderConfig = { id, name: s("name") || PROVIDER_LABELS[id], baseUrl: s("baseUrl") };
  if (s("token")) c.token = s("token");
  if (s("username")) c.username = s("username");
  if (s("password")) c.password = s("password");
  if (r.preferCli === true) c.preferCli = true;
  return c;
}

async function storeSecrets(invoke: Invoke, c: CiProviderConfig): Promise<void> {
  const secrets: Secrets = {};
  if (c.token) secrets.token = c.token;
  if (c.password) secrets.password = c.password;
  if (!secrets.token && !secrets.password) {
    await invoke("delete_credential", { key: credentialKey(c) }).catch(() => {});
    return;
  }
  await invoke("save_credential", { key: credentialKey(c), secret: JSON.stringify(secrets) });
}

async function saveRows(invoke: Invoke, list: CiProviderConfig[]): Promise<void> {
  await invoke("save_setting", { key: CI_PROVIDERS_KEY, value: JSON.stringify(list.map(publicPart)) });
}

// Reads the list with its secrets; rows that still carry a secret have it moved into the
// credential store, and the row is rewritten without it only once the store holds it.
export async function loadProviders(invoke: Invoke): Promise<CiProviderConfig[]> {
  let text: unknown;
  try {
    text = await invoke<string | null>("get_setting", { key: CI_PROVIDERS_KEY });
  } catch {
    return [];
  }
  let rows: unknown;
  try {
    rows = typeof text === "string" ? JSON.parse(text) : [];
  } catch {
    rows = [];
  }
  const list = (Array.isArray(rows) ? rows : []).map(parseProviderRow).filter((c): c is CiProviderConfig => c !== null);
  let migrated = false;
  let allMoved = true;
  const out: CiProviderConfig[] = [];
  for (const c of list) {
    if (c.token || c.password) {
      migrated = true;
      try {
        await storeSecrets(invoke, c);
      } catch {
        allMoved = false;
      }
      out.push(c);
      continue;
    }
    let secrets: Secrets = {};
    try {
      secrets = readSecrets(await invoke<string | null>("get_credential", { key: credentialKey(c) }));
    } catch {
      secrets = {};
    }
    out.push({
      ...c,
      ...(secrets.token ? { token: secrets.token } : {}),
      ...(secrets.password ? { password: secrets.password } : {}),
    });
  }
  if (migrated && allMoved) await saveRows(invoke, out).catch(() => {});
  return out;
}

// Replaces the configuration with the same id and name, or appends it.
export function upsertProvider(list: CiProviderConfig[], c: CiProviderConfig): CiProviderConfig[] {
  const i = list.findIndex((x) => x.id === c.id && x.name === c.name);
  if (i < 0) return [...list, c];
  const copy = list.slice();
  copy[i] = c;
  return copy;
}

export async function saveProvider(
  invoke: Invoke,
  list: CiProviderConfig[],
  c: CiProviderConfig,
): Promise<CiProviderConfig[]> {
  await storeSecrets(invoke, c);
  const next = upsertProvider(list, c);
  await saveRows(invoke, next);
  return next;
}

// The configuration goes with its secrets, the secret first: a stop between the two then leaves
// a row without a secret, which the panel shows and can delete again, never a secret no row
// names. A secret that cannot be removed keeps its row (the failure is the caller's to show);
// a configuration that holds none goes even when the store cannot be reached.
export async function deleteProvider(
  invoke: Invoke,
  list: CiProviderConfig[],
  c: CiProviderConfig,
): Promise<CiProviderConfig[]> {
  const next = list.filter((x) => !(x.id === c.id && x.name === c.name));
  try {
    await invoke("delete_credential", { key: credentialKey(c) });
  } catch (e) {
    if (c.token || c.password) throw e;
  }
  await saveRows(invoke, next);
  return next;
}
