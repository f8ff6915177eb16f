// The device preview's one store per page: the target machine, the probe, the session and the
// stream numbers, shared by every preview panel of the page. Timers run on `previewClock`.
import { create } from "zustand";
import { invoke } from "../../frame/bridge";
import { loadSetting, saveSetting } from "../../frame/settings";
import { normalizeConnection, type SavedConnection } from "../../services/sshConnections";
import { probeStatus, skippedStatus, streamOptions, type SimDeviceRow, type SimHostProbe } from "./devices";
import { realClock, withTimeout, type Clock } from "./previewFormat";
import type { SimPreviewStream } from "./SimPreviewStream";

export const SSH_CONNECT_MS = 12_000;
export const PROBE_MS = 15_000;
export const BOOT_POLL_MS = 2_500;
export const BOOT_LIMIT_MS = 150_000;

export interface PreviewConnection {
  id: number;
  uniqueId: string;
  name: string;
  host: string;
  port: number;
  username: string;
  authType: string;
  keyPath?: string | null;
  passphrase?: string | null;
}

export const LOCAL_ROW: PreviewConnection = {
  id: 0,
  uniqueId: "local",
  name: "Local Machine",
  host: "localhost",
  port: 0,
  username: "local",
  authType: "none",
};

export function rowLabel(c: PreviewConnection): string {
  return c.uniqueId === "local" ? "Local Machine (This Device)" : `${c.name} (${c.username}@${c.host})`;
}

let clock: Clock = realClock;
export function setPreviewClock(c: Clock): void {
  clock = c;
}

const text = (e: unknown) => (e instanceof Error ? e.message : String(e));

function fromSaved(c: SavedConnection): PreviewConnection {
  return {
    id: c.id,
    uniqueId: c.uniqueId || String(c.id),
    name: c.name,
    host: c.host,
    port: c.port,
    username: c.username,
    authType: c.authType,
    keyPath: c.keyPath,
    passphrase: c.passphrase,
  };
}

// An SSH connect under its limit; one that answers after it is disconnected at once.
async function connectLimited(c: PreviewConnection): Promise<string> {
  let late = false;
  const connect = invoke<string>("ssh_connect", {
    config: {
      host: c.host,
      port: c.port || 22,
      username: c.username,
      authType: c.authType,
      keyPath: c.keyPath ?? null,
      passphrase: c.passphrase ?? null,
    },
    cwd: null,
    cols: 80,
    rows: 24,
    tmuxSession: null,
  });
  connect.then(
    (id) => {
      if (late) invoke("ssh_disconnect", { sessionId: id }).catch(() => {});
    },
    () => {},
  );
  try {
    return await withTimeout(clock, connect, SSH_CONNECT_MS, `SSH connect to ${c.name}`);
  } catch (err) {
    late = true;
    throw err;
  }
}

function probe(sessionId: string, label: string): Promise<SimHostProbe> {
  return withTimeout(
    clock,
    invoke<SimHostProbe>("sim_preview_probe", { sshSessionId: sessionId, adb: null, idb: null }),
    PROBE_MS,
    label,
  );
}

export interface SimPreviewState {
  connections: PreviewConnection[];
  connectionId: string;
  probe: SimHostProbe | null;
  adbPath: string | null;
  idbPath: string | null;
  sessionId: string | null;
  probing: boolean;
  status: string | null;
  activeViewerId: string | null;
  attachedViewerId: string | null;
  advancedOpen: boolean;
  jarPath: string;
  maxSize: number;
  videoBitRate: number;
  maxFps: number;
  advancedTouched: boolean;
  showStopped: boolean;
  collapsedGroups: Record<string, boolean>;
  bootingUdids: Record<string, boolean>;
  hydrated: boolean;
  selectedDevice: SimDeviceRow | null;

  hydrate(): Promise<void>;
  selectConnection(uniqueId: string): Promise<void>;
  attachToSession(sessionId: string, uniqueId: string): Promise<void>;
  ensureSession(): Promise<string>;
  refreshDevices(): Promise<void>;
  autoFindMac(): Promise<void>;
  disconnect(): Promise<void>;
  pickDevice(d: SimDeviceRow, viewerId: string, stream: SimPreviewStream): Promise<void>;
  setStreamNumber(key: "maxSize" | "videoBitRate" | "maxFps", value: number): void;
  setShowStopped(v: boolean): void;
  set(patch: Partial<SimPreviewState>): void;
}

function row(s: SimPreviewState): PreviewConnection | undefined {
  return s.connections.find((c) => c.uniqueId === s.connectionId);
}

function rememberTools(uniqueId: string, p: SimHostProbe): void {
  if (p.adbPath) saveSetting(`simulatorPreview.adbPath.${uniqueId}`, p.adbPath);
  if (p.idbPath) saveSetting(`simulatorPreview.idbPath.${uniqueId}`, p.idbPath);
}

async function loadConnectionRows(): Promise<{ rows: PreviewConnection[]; error: string | null }> {
  try {
    const list = await invoke<Record<string, unknown>[] | null>("get_ssh_connections", {});
    return {
      rows: [LOCAL_ROW, ...(Array.isArray(list) ? list.map(normalizeConnection).map(fromSaved) : [])],
      error: null,
    };
  } catch (err) {
    return { rows: [LOCAL_ROW], error: `could not load SSH connections: ${text(err)}` };
  }
}

export const useSimPreviewStore = create<SimPreviewState>()((set, get) => ({
  connections: [],
  connectionId: "",
  probe: null,
  adbPath: null,
  idbPath: null,
  sessionId: null,
  probing: false,
  status: null,
  activeViewerId: null,
  attachedViewerId: null,
  advancedOpen: false,
  jarPath: "",
  maxSize: 1280,
  videoBitRate: 4_000_000,
  maxFps: 30,
  advancedTouched: false,
  showStopped: true,
  collapsedGroups: {},
  bootingUdids: {},
  hydrated: false,
  selectedDevice: null,

  set(patch) {
    set(patch);
  },

  async hydrate() {
    if (get().hydrated) return;
    set({ hydrated: true });
    const showStopped = await loadSetting(
      "simulatorPreview.showStopped",
      (t) => (t === "true" ? true : t === "false" ? false : undefined),
      true,
    );
    const { rows, error } = await loadConnectionRows();
    set({ showStopped, connections: rows, status: error });
    const last = await loadSetting("simulatorPreview.lastConnectionId", (t) => t, "");
    if (last && rows.some((r) => r.uniqueId === last)) return get().selectConnection(last);
    if (rows.length === 1) return get().selectConnection("local");
    return get().autoFindMac();
  },

  async selectConnection(uniqueId) {
    if (uniqueId !== get().connectionId) await get().disconnect();
    set({ connectionId: uniqueId, probe: null, adbPath: null, idbPath: null, status: null });
    saveSetting("simulatorPreview.lastConnectionId", uniqueId);
    if (uniqueId === "local") set({ sessionId: "local" });
    const [adb, idb] = await Promise.all([
      loadSetting(`simulatorPreview.adbPath.${uniqueId}`, (t) => t || undefined, null as string | null),
      loadSetting(`simulatorPreview.idbPath.${uniqueId}`, (t) => t || undefined, null as string | null),
    ]);
    set({ adbPath: adb, idbPath: idb });
    await get().refreshDevices();
  },

  async attachToSession(sessionId, uniqueId) {
    if (get().connections.length === 0) set({ connections: (await loadConnectionRows()).rows });
    set({ sessionId, connectionId: uniqueId, hydrated: true });
    await get().refreshDevices();
  },

  async ensureSession() {
    const s = get();
    const r = row(s);
    if (!r) throw new Error("no connection selected");
    if (r.uniqueId === "local") return "local";
    if (s.sessionId) return s.sessionId;
    const id = await connectLimited(r);
    set({ sessionId: id });
    return id;
  },

  async refreshDevices() {
    const r = row(get());
    if (!r) {
      set({ status: "select an SSH connection first" });
      return;
    }
    set({ probing: true });
    try {
      const session = await get().ensureSession();
      const p = await probe(session, "host probe");
      set({ probe: p, adbPath: p.adbPath, idbPath: p.idbPath, status: probeStatus(p) });
      rememberTools(r.uniqueId, p);
    } catch (err) {
      const m = text(err);
      set({ status: /timed out/.test(m) ? `${m} — host unreachable or too slow?` : m });
    } finally {
      set({ probing: false });
    }
  },

  async autoFindMac() {
    const saved = get().connections.filter((c) => c.uniqueId !== "local");
    if (saved.length === 0) return get().selectConnection("local");
    set({ probing: true, status: "looking for the Mac…" });
    const skipped: { uniqueId: string; reason: string }[] = [];
    for (let i = 0; i < saved.length; i++) {
      const c = saved[i];
      const head = `looking for the Mac… (${i + 1}/${saved.length}) ${c.name}`;
      set({ status: `${head} — connecting…` });
      let session: string | null = null;
      try {
        session = await connectLimited(c);
        set({ status: `${head} — probing…` });
        const p = await probe(session, `probe ${c.name}`);
        if (p.isMac) {
          await get().disconnect();
          set({
            sessionId: session,
            connectionId: c.uniqueId,
            probe: p,
            adbPath: p.adbPath,
            idbPath: p.idbPath,
            status: probeStatus(p),
            probing: false,
          });
          rememberTools(c.uniqueId, p);
          saveSetting("simulatorPreview.lastConnectionId", c.uniqueId);
          return;
        }
        invoke("ssh_disconnect", { sessionId: session }).catch(() => {});
        skipped.push({ uniqueId: c.uniqueId, reason: "not a Mac" });
      } catch (err) {
        if (session) invoke("ssh_disconnect", { sessionId: session }).catch(() => {});
        skipped.push({ uniqueId: c.uniqueId, reason: text(err) });
      }
    }
    set({ status: "looking for the Mac… (This Device)" });
    let local: SimHostProbe | null = null;
    try {
      local = await probe("local", "This Device probe");
    } catch {
      local = null;
    }
    if (local && (local.adbAvailable || local.idbAvailable)) {
      await get().disconnect();
      set({
        connectionId: "local",
        sessionId: "local",
        probe: local,
        adbPath: local.adbPath,
        idbPath: local.idbPath,
        status: probeStatus(local),
        probing: false,
      });
      saveSetting("simulatorPreview.lastConnectionId", "local");
      return;
    }
    set({ probing: false, status: skippedStatus(skipped) });
  },

  async disconnect() {
    const id = get().sessionId;
    set({ sessionId: null, activeViewerId: null });
    if (id && id !== "local") await invoke("ssh_disconnect", { sessionId: id }).catch(() => {});
  },

  async pickDevice(d, viewerId, stream) {
    let device = d;
    try {
      if (!d.ready) {
        set({ bootingUdids: { ...get().bootingUdids, [d.id]: true }, status: `booting ${d.name}…` });
        try {
          const session = await get().ensureSession();
          const avd = d.avd ?? (d.platform === "android" ? d.id : null);
          await invoke("sim_preview_boot_device", { udid: d.id, sshSessionId: session, platform: d.platform, avd });
          const deadline = clock.now() + BOOT_LIMIT_MS;
          let found: SimDeviceRow | undefined;
          while (clock.now() < deadline) {
            await new Promise<void>((r) => clock.setTimeout(r, BOOT_POLL_MS));
            await get().refreshDevices();
            const list = get().probe?.devices ?? [];
            found = list.find((x) => (d.platform === "android" && d.avd ? x.avd === d.avd : x.id === d.id));
            if (found?.ready) break;
          }
          if (!found?.ready) {
            set({ status: `${d.name} did not finish booting — check the host` });
            return;
          }
          device = found;
          set({ status: `${d.name} is booted — starting the preview…` });
        } finally {
          const b = { ...get().bootingUdids };
          delete b[d.id];
          set({ bootingUdids: b });
        }
      }
      const session = await get().ensureSession();
      set({
        selectedDevice: device,
        activeViewerId: viewerId,
        status: device.platform === "ios" ? `starting idb on ${device.name}…` : `starting scrcpy on ${device.name}…`,
      });
      await stream.start(session, streamOptions(device, get()));
      set({ attachedViewerId: viewerId, status: null });
    } catch (err) {
      set({ activeViewerId: null, status: text(err) });
    }
  },

  setStreamNumber(key, value) {
    set({ [key]: value, advancedTouched: true } as Partial<SimPreviewState>);
  },

  setShowStopped(v) {
    set({ showStopped: v });
    saveSetting("simulatorPreview.showStopped", v);
  },
}));
