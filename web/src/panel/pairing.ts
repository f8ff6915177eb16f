// Pairing this device: with the control plane by a one-time code (typed, or brought by a
// "tarnix:" link), and with the control panel's remote access by a short code from another PC.
import { panDrelCall } from "../services/panDrel";

export type PairingLinkResult =
  | { ok: true; code: string }
  | { ok: false; reason: "invalid-url" | "unknown-action" | "missing-code" | "invalid-code"; detail?: string };

export const PAIR_CODE_PATTERN = /^[A-Z0-9]{4}-[A-Z0-9]{4}-[A-Z0-9]{4}$/;

export function normalizePairCode(code: string): string {
  return code.trim().toUpperCase().replace(/\s+/g, "");
}

export function parsePairingLink(text: string): PairingLinkResult {
  const trimmed = text.trim();
  if (!trimmed) return { ok: false, reason: "invalid-url" };
  const m = /^([A-Za-z][A-Za-z0-9+.-]*):(?:\/\/)?([^?#]*)(?:\?([^#]*))?/.exec(trimmed);
  if (!m) return { ok: false, reason: "invalid-url" };
  const scheme = m[1].toLowerCase();
  if (scheme !== "tarnix") return { ok: false, reason: "invalid-url", detail: scheme };
  const action = m[2].replace(/^\/+|\/+$/g, "").toLowerCase();
  if (action !== "pair") return { ok: false, reason: "unknown-action", detail: action };
  let code: string | null = null;
  try {
    code = new URLSearchParams(m[3] ?? "").get("code");
  } catch {
    code = null;
  }
  if (!code) return { ok: false, reason: "missing-code" };
  const normalized = normalizePairCode(code);
  if (!PAIR_CODE_PATTERN.test(normalized)) return { ok: false, reason: "invalid-code", detail: normalized };
  return { ok: true, code: normalized };
}

// The last non-empty "tarnix:" argument of this launch, if any.
export function launchPairingLink(urls: unknown): string | null {
  if (!Array.isArray(urls)) return null;
  const links = urls.filter((u): u is string => typeof u === "string" && u.trim() !== "" && /^tarnix:/i.test(u.trim()));
  return links.length ? links[links.length - 1] : null;
}

// ---- remote-access device identity ----

export interface KeyValueStorage {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
}

export function pageStorage(): KeyValueStorage | null {
  try {
    return typeof localStorage !== "undefined" ? localStorage : null;
  } catch {
    return null;
  }
}

export const DEVICE_ID_KEY = "velkor-ra-device-id";
export const SECRET_CT_KEY = "velkor-ra-device-secret-ct";
export const PAIR_STUB_KEY = "velkor-ra-pair-stub";

export function deviceId(storage: KeyValueStorage | null = pageStorage(), now: () => number = Date.now): string {
  if (!storage) return "dev-unknown";
  try {
    const known = storage.getItem(DEVICE_ID_KEY);
    if (known) return known;
    const made = "dev-" + Math.random().toString(36).slice(2, 10) + now().toString(36);
    storage.setItem(DEVICE_ID_KEY, made);
    return made;
  } catch {
    return "dev-unknown";
  }
}

export function deviceName(userAgent: string): string {
  const ua = userAgent.toLowerCase();
  for (const [word, os] of [
    ["windows", "Windows"],
    ["mac", "Mac"],
    ["linux", "Linux"],
  ] as const) {
    if (ua.includes(word)) return `${os}-Tarnix`;
  }
  return "Device-Tarnix";
}

export function devicePlatform(): string {
  if (typeof navigator === "undefined") return "";
  return navigator.platform || navigator.userAgent;
}

// ---- the device secret: encrypted under a key that never leaves IndexedDB ----

const DB_NAME = "velkor-ra-secrets";
const STORE = "keys";
const KEY_ID = "ra-device-secret-v1";

function request<T>(r: IDBRequest<T>): Promise<T> {
  return new Promise((resolve, reject) => {
    r.onsuccess = () => resolve(r.result);
    r.onerror = () => reject(r.error ?? new Error("IndexedDB request failed"));
  });
}

async function openSecrets(): Promise<IDBDatabase> {
  const open = indexedDB.open(DB_NAME, 1);
  open.onupgradeneeded = () => {
    if (!open.result.objectStoreNames.contains(STORE)) open.result.createObjectStore(STORE);
  };
  return request(open);
}

async function secretKey(): Promise<CryptoKey> {
  const db = await openSecrets();
  try {
    const known = (await request(db.transaction(STORE, "readonly").objectStore(STORE).get(KEY_ID))) as
      CryptoKey | undefined;
    if (known) return known;
    const made = await crypto.subtle.generateKey({ name: "AES-GCM", length: 256 }, false, ["encrypt", "decrypt"]);
    await request(db.transaction(STORE, "readwrite").objectStore(STORE).put(made, KEY_ID));
    return made;
  } finally {
    db.close();
  }
}

const hex = (bytes: Uint8Array) => Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("");

export async function storeDeviceSecret(
  secret: string,
  storage: KeyValueStorage | null = pageStorage(),
): Promise<void> {
  const key = await secretKey();
  const iv = crypto.getRandomValues(new Uint8Array(12));
  const ct = new Uint8Array(
    await crypto.subtle.encrypt({ name: "AES-GCM", iv }, key, new TextEncoder().encode(secret)),
  );
  if (!storage) throw new Error("web-view storage unavailable");
  storage.setItem(SECRET_CT_KEY, JSON.stringify({ iv: hex(iv), ct: hex(ct) }));
}

export function forgetDeviceSecret(storage: KeyValueStorage | null = pageStorage()): void {
  try {
    storage?.removeItem(SECRET_CT_KEY);
  } catch {
    // ignored: the key stays for the next pairing either way
  }
}

// ---- remote-access pairing, on the control panel or its offline simulation ----

export interface RemoteConfig {
  configText?: string;
  clientVpnIp?: string;
  hubHost?: string;
  hubPort?: number;
  hubName?: string;
  status?: string;
  success?: boolean;
  message?: string;
}

export interface ConsumeAnswer {
  success: boolean;
  message: string;
  assignment?: Record<string, unknown>;
  config?: RemoteConfig;
  deviceSecret?: string;
  peerKeyId?: string;
}

export interface PairedDevice {
  deviceId: string;
  deviceName: string;
  platform: string;
  vpnIp: string;
  isOnline: boolean;
  sshPort: number;
  pairingState?: "Paired" | "Revoked";
  peerKeyId?: string;
  publicKeyId?: string;
  permissions: { allowTerminal: boolean; allowDesktop: boolean; allowListens: boolean };
  revokedAt?: string;
}

const ALPHABET = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";

export function randomFrom(
  alphabet: string,
  n: number,
  bytes: (n: number) => Uint8Array = (k) => crypto.getRandomValues(new Uint8Array(k)),
): string {
  return Array.from(bytes(n), (b) => alphabet[b % alphabet.length]).join("");
}

async function sha256Hex(text: string): Promise<string> {
  return hex(new Uint8Array(await crypto.subtle.digest("SHA-256", new TextEncoder().encode(text))));
}

// What the control panel would do, kept in memory, for trying the card without a hub.
export class PairingSimulation {
  private code: { hash: string; salt: string; expiresAt: number; used: boolean } | null = null;
  private attempts: number[] = [];
  private devices: PairedDevice[] = [];
  readonly log: { at: string; path: string; meta: Record<string, unknown> }[] = [];

  constructor(private readonly now: () => number = Date.now) {}

  private note(path: string, meta: Record<string, unknown>) {
    this.log.push({ at: new Date(this.now()).toISOString(), path, meta });
  }

  async generate(): Promise<{ code: string; expiresAt: string }> {
    const code = randomFrom(ALPHABET, 8);
    const salt = randomFrom(ALPHABET, 16);
    const expiresAt = this.now() + 300_000;
    this.code = { hash: await sha256Hex(`${salt}:${code}`), salt, expiresAt, used: false };
    this.note("PairCode", {});
    return { code, expiresAt: new Date(expiresAt).toISOString() };
  }

  async consume(a: { code: string; deviceId: string; deviceName: string; platform: string }): Promise<ConsumeAnswer> {
    const now = this.now();
    this.attempts = this.attempts.filter((t) => now - t < 600_000);
    this.note("PairConsume", { deviceId: a.deviceId });
    if (this.attempts.length >= 5) return { success: false, message: "Rate limited — try again later" };
    this.attempts.push(now);
    const c = this.code;
    if (!c || c.used || c.expiresAt <= now) return { success: false, message: "Invalid or expired code" };
    if ((await sha256Hex(`${c.salt}:${a.code}`)) !== c.hash) return { success: false, message: "Invalid code" };
    c.used = true;
    const peerKeyId = "pk-" + randomFrom(ALPHABET, 8).toLowerCase();
    const secretAlphabet = ALPHABET + ALPHABET.toLowerCase() + "0123456789";
    const device: PairedDevice = {
      deviceId: a.deviceId,
      deviceName: a.deviceName,
      platform: a.platform,
      vpnIp: "10.66.66.3",
      isOnline: false,
      sshPort: 0,
      pairingState: "Paired",
      peerKeyId,
      publicKeyId: peerKeyId,
      permissions: { allowTerminal: false, allowDesktop: false, allowListens: false },
    };
    this.devices = [...this.devices.filter((d) => d.deviceId !== a.deviceId), device];
    return {
      success: true,
      message: "Paired",
      deviceSecret: randomFrom(secretAlphabet, 32),
      peerKeyId,
      assignment: {
        id: "stub-assignment",
        userId: "stub-user",
        username: "stub",
        deviceName: a.deviceName,
        vpsId: "stub-vps",
        hubVpnIp: "10.66.66.1",
        macVpnIp: "10.66.66.2",
        remoteVpnIp: "10.66.66.3",
        status: "Active",
        isOnline: false,
        devices: this.devices,
      },
      config: {
        success: true,
        message: "stub config",
        configText: "[Interface]\n# The real hub configuration comes from the backend.\n",
        hubHost: "127.0.0.1",
        hubPort: 51820,
        hubName: "stub-hub",
        clientVpnIp: "10.66.66.3",
        status: "Active",
      },
    };
  }

  revoke(id: string): PairedDevice {
    this.note("DeviceRevoke", { deviceId: id });
    const at = new Date(this.now()).toISOString();
    const known = this.devices.find((d) => d.deviceId === id);
    const device: PairedDevice = known ?? {
      deviceId: id,
      deviceName: "",
      platform: "",
      vpnIp: "",
      isOnline: false,
      sshPort: 0,
      permissions: { allowTerminal: false, allowDesktop: false, allowListens: false },
    };
    device.pairingState = "Revoked";
    device.revokedAt = at;
    if (!known) this.devices.push(device);
    return { ...device };
  }
}

let simulation: PairingSimulation | null = null;
export function pairingSimulation(): PairingSimulation {
  return (simulation ??= new PairingSimulation());
}
export function resetPairingSimulation(now?: () => number): PairingSimulation {
  simulation = new PairingSimulation(now);
  return simulation;
}

function simulated(storage: KeyValueStorage | null = pageStorage()): boolean {
  try {
    return storage?.getItem(PAIR_STUB_KEY) === "1";
  } catch {
    return false;
  }
}

const RA = "/api/v2.0/RemoteAccess/";

export async function requestRemotePairCode(): Promise<{ code: string; expiresAt: string }> {
  if (simulated()) return pairingSimulation().generate();
  const r = await panDrelCall<Record<string, unknown>>(`${RA}PairCode`, { method: "POST", body: {} });
  return { code: String(r?.code ?? ""), expiresAt: String(r?.expiresAt ?? "") };
}

export async function consumeRemotePairCode(a: {
  code: string;
  deviceId: string;
  deviceName: string;
  platform: string;
}): Promise<ConsumeAnswer> {
  if (simulated()) return pairingSimulation().consume(a);
  const r = await panDrelCall<ConsumeAnswer>(`${RA}PairConsume`, {
    method: "POST",
    body: { Code: a.code, DeviceId: a.deviceId, DeviceName: a.deviceName, Platform: a.platform, PublicKey: "" },
  });
  return { ...r, success: r?.success === true, message: typeof r?.message === "string" ? r.message : "" };
}

export async function revokeRemoteDevice(id: string): Promise<PairedDevice> {
  if (simulated()) return pairingSimulation().revoke(id);
  await panDrelCall(`${RA}DeviceRevoke`, { method: "POST", body: { DeviceId: id } });
  return {
    deviceId: id,
    deviceName: "",
    platform: "",
    vpnIp: "",
    isOnline: false,
    sshPort: 0,
    pairingState: "Revoked",
    revokedAt: new Date().toISOString(),
    permissions: { allowTerminal: false, allowDesktop: false, allowListens: false },
  };
}
