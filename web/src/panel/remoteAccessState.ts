// The state and the work of the remote-access panel, one hook per part: the toast, the status
// read from the core and the panel, the tunnel and its provisioning, the own-server setup, the
// SSH listener and the peers. The panel calls them all, so what a card shows outlives the card
// (a refresh hides the setup card, a tunnel going down the devices card).
import { useCallback, useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { invoke } from "../frame/bridge";
import { saveDialog, writePrivateTextFile } from "../frame/platform";
import { useUiStore } from "../frame/uiStore";
import { freshTabId, useTabStore } from "../services/tabStore";
import { panDrelCall, panDrelSkipsTlsVerify, readPanDrelConnection, secretsMayGoTo } from "../services/panDrel";
import { deviceName, devicePlatform } from "./pairing";
import {
  asksForSecret,
  byoBody,
  errorText,
  logLineText,
  thisDeviceAddress,
  uniqueHosts,
  type Assignment,
  type HubVps,
  type ManualServer,
  type SavedHost,
} from "./remoteAccess";
import { envelopePayload, REMOTE_ACCESS } from "./restCatalogue";

export interface Listener {
  running?: boolean;
  port?: number;
  sessions?: number;
  password?: string;
}
export interface WgStatus {
  running?: boolean;
  interface?: string;
  endpoint?: string;
  allowed_ips?: string;
  latest_handshake?: string;
}
export interface LogLine {
  line?: string;
  isError?: boolean;
}
export interface Enveloped<T = unknown> {
  isSuccess?: boolean;
  message?: string;
  returnObject?: T;
}

// The panel's clock: the heartbeat and the log poll; tests may shorten neither, they drive the page's clock.
export const HEARTBEAT_MS = 30_000;
export const LOG_POLL_MS = 700;

export type Toast = { text: string; error: boolean } | null;
export type Probe = { service: string; port: number; open: boolean }[];

// An error stays until it is closed; any other line goes after 4 s.
export function useToast() {
  const [toast, setToast] = useState<Toast>(null);
  const show = useCallback((text: string, error = false) => setToast({ text, error }), []);
  const fail = useCallback((e: unknown) => show(errorText(e), true), [show]);
  useEffect(() => {
    if (!toast || toast.error) return;
    const timer = setTimeout(() => setToast(null), 4000);
    return () => clearTimeout(timer);
  }, [toast]);
  return { toast, setToast, show, fail };
}
export type ToastApi = ReturnType<typeof useToast>;

// What the core and the panel say: the WireGuard client and tunnel, this device's address, the
// hub's servers, this device's assignments, the SSH listener and the saved hosts.
export function useRemoteAccessStatus() {
  const [loading, setLoading] = useState(true);
  const [detect, setDetect] = useState<{ available?: boolean; detail?: string } | null>(null);
  const [wg, setWg] = useState<WgStatus | null>(null);
  const [vpnIp, setVpnIp] = useState("");
  const [vpsList, setVpsList] = useState<HubVps[]>([]);
  const [assignments, setAssignments] = useState<Assignment[]>([]);
  const [listener, setListener] = useState<Listener | null>(null);
  const [hosts, setHosts] = useState<SavedHost[]>([]);

  const refresh = useCallback(async () => {
    setLoading(true);
    const [d, s, ip, v, a, l] = await Promise.all([
      invoke<{ available?: boolean; detail?: string }>("wg_detect", {}).catch(() => null),
      invoke<WgStatus>("wg_status", {}).catch(() => null),
      invoke<string | null>("wg_vpn_ip", {}).catch(() => null),
      panDrelCall<Enveloped<HubVps[]>>(REMOTE_ACCESS.listVps).catch(() => null),
      panDrelCall<Enveloped<Assignment[]>>(REMOTE_ACCESS.myAssignments).catch(() => null),
      invoke<Listener>("ra_ssh_listener_status", {}).catch(() => null),
    ]);
    setDetect(d);
    setWg(s);
    setVpnIp(thisDeviceAddress(typeof ip === "string" ? ip : null, s?.allowed_ips));
    setVpsList(Array.isArray(envelopePayload(v)) ? (envelopePayload(v) as HubVps[]) : []);
    setAssignments(Array.isArray(a?.returnObject) ? a!.returnObject! : []);
    setListener(l);
    setLoading(false);
  }, []);

  useEffect(() => {
    void refresh();
    panDrelCall<Enveloped<SavedHost[]>>(REMOTE_ACCESS.sshHosts).then(
      (r) => setHosts(uniqueHosts(Array.isArray(envelopePayload(r)) ? (envelopePayload(r) as SavedHost[]) : [])),
      () => {},
    );
  }, [refresh]);
  return { loading, detect, wg, setWg, vpnIp, setVpnIp, vpsList, assignments, listener, setListener, hosts, refresh };
}
export type RemoteAccessStatus = ReturnType<typeof useRemoteAccessStatus>;

// While the tunnel runs, this device says so every 30 s; `report` says it once.
export function useReport(running: boolean, listenerPort: number, myId: string, pairedPeerKey: string) {
  const report = useCallback(
    (online: boolean, ip: string, sshPort: number) =>
      panDrelCall(REMOTE_ACCESS.status, {
        method: "POST",
        body: {
          Online: online,
          VpnIp: ip,
          DeviceId: myId,
          DeviceName: deviceName(navigator.userAgent),
          Platform: devicePlatform(),
          SshPort: sshPort || 0,
          PeerKeyId: pairedPeerKey,
        },
      }).catch(() => {}),
    [myId, pairedPeerKey],
  );

  useEffect(() => {
    if (!running) return;
    const timer = setInterval(async () => {
      const ip = await invoke<string | null>("wg_vpn_ip", {}).catch(() => null);
      void report(true, typeof ip === "string" ? ip : "", listenerPort);
    }, HEARTBEAT_MS);
    return () => clearInterval(timer);
  }, [running, listenerPort, report]);
  return report;
}

// The tunnel, provisioning and the own-server setup: one piece of work at a time (`busy`), its
// log, and the remote peer configuration once asked for.
export function useTunnelWork(
  status: RemoteAccessStatus,
  { show, fail }: ToastApi,
  report: (online: boolean, ip: string, sshPort: number) => Promise<unknown>,
) {
  const { t } = useTranslation();
  const { setWg, setVpnIp, setListener, refresh } = status;
  const [busy, setBusy] = useState(false);
  const [log, setLog] = useState<string[]>([]);
  const [mode, setMode] = useState<"none" | "hosts" | "manual">("none");
  const [askHost, setAskHost] = useState<string | number | null>(null);
  const [hostSecret, setHostSecret] = useState("");
  const [manual, setManual] = useState<ManualServer>({
    name: "",
    host: "",
    port: "22",
    user: "root",
    authType: "password",
    secret: "",
  });
  const [remoteConf, setRemoteConf] = useState<string | null>(null);

  const guarded = async (work: () => Promise<void>) => {
    setBusy(true);
    try {
      await work();
    } catch (e) {
      fail(e);
    }
    setBusy(false);
  };

  const enable = () =>
    guarded(async () => {
      const conf = await panDrelCall<{ success?: boolean; message?: string; configText?: string; hubHost?: string }>(
        REMOTE_ACCESS.macConfig,
      );
      if (!conf?.success) throw new Error(conf?.message || "No config available");
      await invoke("wg_start", { configText: conf.configText ?? "" });
      const [s, ip] = await Promise.all([
        invoke<WgStatus>("wg_status", {}).catch(() => null),
        invoke<string | null>("wg_vpn_ip", {}).catch(() => null),
      ]);
      setWg(s);
      const address = thisDeviceAddress(typeof ip === "string" ? ip : null, s?.allowed_ips);
      setVpnIp(address);
      const l = await invoke<Listener>("ra_ssh_listener_start", { port: null }).catch(() => null);
      if (l) setListener(l);
      void report(true, address, l?.port || 2222);
      show(t("remoteAccess:enabled", { host: conf.hubHost ?? "" }));
    });

  const disable = () =>
    guarded(async () => {
      await invoke("wg_stop", {});
      setWg({ running: false, interface: "" });
      void report(false, "", 0);
      show(t("remoteAccess:disabled"));
    });

  // The log grows while the provisioning runs, then the answer's final log replaces it.
  const provision = (assignment: Assignment) =>
    guarded(async () => {
      setLog([]);
      let since = 0;
      let polling = true;
      const poll = async () => {
        while (polling) {
          await new Promise((r) => setTimeout(r, LOG_POLL_MS));
          if (!polling) break;
          try {
            const r = await panDrelCall<Enveloped<{ lines?: LogLine[]; total?: number }>>(
              REMOTE_ACCESS.provisionLog(assignment.id, since),
            );
            const lines = r?.returnObject?.lines ?? [];
            if (polling && lines.length) {
              setLog((old) => [...old, ...lines.map(logLineText)]);
              since = r?.returnObject?.total ?? since + lines.length;
            }
          } catch {
            // the next poll tries again
          }
        }
      };
      const poller = poll();
      try {
        const r = await panDrelCall<Enveloped<{ log?: LogLine[] }>>(REMOTE_ACCESS.provision(assignment.id), {
          method: "POST",
        });
        polling = false;
        await poller;
        setLog((r?.returnObject?.log ?? []).map(logLineText));
        if (r?.isSuccess) show(t("remoteAccess:provisionOk"));
        else show(r?.message || "Provisioning failed", true);
      } finally {
        polling = false;
      }
      await refresh();
    });

  const revokeAssignment = (assignment: Assignment) =>
    guarded(async () => {
      await panDrelCall(REMOTE_ACCESS.revoke(assignment.id), { method: "POST" });
      show(t("remoteAccess:disabled"));
      await refresh();
    });

  const sendByo = async (body: Record<string, unknown>, hostId?: string | number) => {
    const r = await panDrelCall<Enveloped<{ log?: LogLine[] }>>(REMOTE_ACCESS.byo, { method: "POST", body }).catch(
      (e: unknown) => {
        const text = errorText(e);
        if (hostId !== undefined && asksForSecret(text)) {
          setAskHost(hostId);
          show(t("remoteAccess:enterPasswordForHost"), true);
          return "asked" as const;
        }
        throw e;
      },
    );
    if (r === "asked") return;
    setLog((r?.returnObject?.log ?? []).map(logLineText));
    if (r?.isSuccess) show(t("remoteAccess:byoOk"));
    else show(r?.message || "BYO setup failed", true);
    setAskHost(null);
    setHostSecret("");
    await refresh();
  };

  // A typed SSH password or key goes only where it is safe to send secrets.
  const secretsAllowed = async () => {
    const { url } = await readPanDrelConnection();
    return secretsMayGoTo(url, await panDrelSkipsTlsVerify());
  };

  const useHost = (h: SavedHost, secret?: string) =>
    guarded(async () => {
      if (secret && !(await secretsAllowed())) throw new Error(t("remoteAccess:secretRefused"));
      await sendByo(byoBody({ hostId: h.id, secret }), h.id);
    });

  const submitManual = () =>
    guarded(async () => {
      if (!manual.host.trim() || !manual.secret) throw new Error(t("remoteAccess:hostAndSecretRequired"));
      if (!(await secretsAllowed())) throw new Error(t("remoteAccess:secretRefused"));
      const body = byoBody(manual);
      setMode("none");
      setManual({ name: "", host: "", port: "22", user: "root", authType: "password", secret: "" });
      await sendByo(body);
    });

  const showRemoteConfig = (assignment: Assignment) =>
    guarded(async () => {
      const r = await panDrelCall<{ success?: boolean; message?: string; configText?: string }>(
        REMOTE_ACCESS.remoteConfig(assignment.id),
      );
      if (!r?.success) throw new Error(r?.message || "Remote config failed");
      setRemoteConf(r.configText ?? "");
    });

  // The configuration holds a private key: the file is the user's alone.
  const downloadConf = async () => {
    if (remoteConf === null) return;
    try {
      const path = await saveDialog({
        defaultPath: "velk-remote-peer.conf",
        filters: [{ name: "WireGuard", extensions: ["conf"] }],
      });
      if (!path) return;
      await writePrivateTextFile(path, remoteConf);
      show(t("remoteAccess:saved"));
    } catch (e) {
      fail(e);
    }
  };

  return {
    busy,
    log,
    mode,
    setMode,
    askHost,
    setAskHost,
    hostSecret,
    setHostSecret,
    manual,
    setManual,
    remoteConf,
    setRemoteConf,
    enable,
    disable,
    provision,
    revokeAssignment,
    useHost,
    submitManual,
    showRemoteConfig,
    downloadConf,
  };
}
export type TunnelWork = ReturnType<typeof useTunnelWork>;

// The SSH listener of this device and the copies the devices card offers.
export function useListenerWork(status: RemoteAccessStatus, { show, fail }: ToastApi) {
  const { t } = useTranslation();
  const { setListener } = status;
  const [listenerBusy, setListenerBusy] = useState(false);
  const [reveal, setReveal] = useState(false);

  const listenerAction = async (cmd: string, okKey: string) => {
    setListenerBusy(true);
    try {
      setListener(await invoke<Listener>(cmd, cmd === "ra_ssh_listener_start" ? { port: null } : {}));
      show(t(okKey));
    } catch (e) {
      fail(e);
    }
    setListenerBusy(false);
  };

  const copy = async (text: string) => {
    try {
      await navigator.clipboard.writeText(text);
      show(t("remoteAccess:copied"));
    } catch {
      show(t("remoteAccess:copyFailed"), true);
    }
  };

  return { listenerBusy, reveal, setReveal, listenerAction, copy };
}
export type ListenerWork = ReturnType<typeof useListenerWork>;

// The peers: a terminal after the peer's own password, their desktop services, and this device's
// WireGuard tools and desktop sharing.
export function usePeerWork(status: RemoteAccessStatus, { show, fail }: ToastApi) {
  const { t } = useTranslation();
  const { listener, refresh } = status;
  const [peerLogin, setPeerLogin] = useState<{ ip: string; label: string; port?: number } | null>(null);
  const [peerPassword, setPeerPassword] = useState("");
  const [peerBusy, setPeerBusy] = useState(false);
  const [probeIp, setProbeIp] = useState("");
  const [probe, setProbe] = useState<Probe | null>(null);
  const [installing, setInstalling] = useState(false);

  // A peer has its own access password: this device's is never sent elsewhere.
  const openPeerTerminal = async () => {
    if (!peerLogin) return;
    const { ip, label, port } = peerLogin;
    const host = ip.trim();
    const sshPort = port || listener?.port || 2222;
    setPeerBusy(true);
    try {
      const sessionId = await invoke<string>("ssh_connect", {
        config: { host, port: sshPort, username: "velkor", authType: "password", passphrase: peerPassword },
        cwd: "~",
      });
      const store = useTabStore.getState();
      const id = freshTabId("ra-");
      store.addTab({ id, title: `RA · ${label}`, cwd: "~", type: "ssh", command: `ssh-${sessionId}` });
      store.setSSHConnectionInfo(id, {
        host,
        port: sshPort,
        username: "velkor",
        password: peerPassword,
        authType: "password",
      });
      useUiStore.getState().setActivePanel("terminal");
      setPeerLogin(null);
      setPeerPassword("");
      show(t("remoteAccess:terminalOpened"));
    } catch (e) {
      fail(e);
    }
    setPeerBusy(false);
  };

  const checkPorts = async (ip: string) => {
    setPeerBusy(true);
    try {
      setProbe(await invoke<{ service: string; port: number; open: boolean }[]>("ra_probe_desktop", { ip: ip.trim() }));
    } catch (e) {
      fail(e);
    }
    setPeerBusy(false);
  };

  const openDesktop = async (ip: string, protocol: string) => {
    try {
      await invoke("ra_open_desktop", { ip: ip.trim(), protocol });
      show(t("remoteAccess:desktopOpened"));
    } catch (e) {
      fail(e);
    }
  };

  const installWg = async () => {
    setInstalling(true);
    try {
      const text = await invoke<string | null>("ra_install_wg_tools", {});
      show(text || t("remoteAccess:wgInstalled"));
      await refresh();
    } catch (e) {
      fail(e);
    }
    setInstalling(false);
  };

  const enableSharing = async () => {
    try {
      const text = await invoke<string | null>("ra_enable_desktop_sharing", { vncPassword: null });
      show(text || t("remoteAccess:sharingEnabled"));
    } catch (e) {
      fail(e);
    }
  };

  // The first open service of the peer opens; without one, its probe shows in the Desktop card.
  const openPeerDesktop = async (ip: string) => {
    setPeerBusy(true);
    try {
      const found = await invoke<{ service: string; port: number; open: boolean }[]>("ra_probe_desktop", {
        ip: ip.trim(),
      });
      const first = found.find((p) => p.open);
      if (first) await openDesktop(ip, first.service);
      else {
        setProbeIp(ip);
        setProbe(found);
        show(t("remoteAccess:noDesktopService"), true);
      }
    } catch (e) {
      fail(e);
    }
    setPeerBusy(false);
  };

  return {
    peerLogin,
    setPeerLogin,
    peerPassword,
    setPeerPassword,
    peerBusy,
    probeIp,
    setProbeIp,
    probe,
    setProbe,
    installing,
    openPeerTerminal,
    checkPorts,
    openDesktop,
    installWg,
    enableSharing,
    openPeerDesktop,
  };
}
export type PeerWork = ReturnType<typeof usePeerWork>;
