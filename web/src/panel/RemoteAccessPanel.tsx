import { useCallback, useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { invoke } from "../frame/bridge";
import { saveDialog, writePrivateTextFile } from "../frame/platform";
import { useUiStore } from "../frame/uiStore";
import { freshTabId, useTabStore } from "../services/tabStore";
import { panDrelCall, panDrelSkipsTlsVerify, readPanDrelConnection, secretsMayGoTo } from "../services/panDrel";
import {
  consumeRemotePairCode,
  deviceId,
  deviceName,
  devicePlatform,
  forgetDeviceSecret,
  requestRemotePairCode,
  revokeRemoteDevice,
  storeDeviceSecret,
  type PairedDevice,
} from "./pairing";
import {
  asksForSecret,
  byoBody,
  currentAssignment,
  errorText,
  logLineText,
  maskedPassword,
  onlineCount,
  peersOf,
  thisDeviceAddress,
  uniqueHosts,
  type Assignment,
  type HubVps,
  type ManualServer,
  type Peer,
  type SavedHost,
} from "./remoteAccess";
import { envelopePayload, REMOTE_ACCESS } from "./restCatalogue";
import "./panel.css";
import { Card } from "./Card";

interface Listener {
  running?: boolean;
  port?: number;
  sessions?: number;
  password?: string;
}
interface WgStatus {
  running?: boolean;
  interface?: string;
  endpoint?: string;
  allowed_ips?: string;
  latest_handshake?: string;
}
interface LogLine {
  line?: string;
  isError?: boolean;
}
interface Enveloped<T = unknown> {
  isSuccess?: boolean;
  message?: string;
  returnObject?: T;
}

// The panel's clock: the heartbeat and the log poll; tests may shorten neither, they drive the page's clock.
export const HEARTBEAT_MS = 30_000;
export const LOG_POLL_MS = 700;

type Toast = { text: string; error: boolean } | null;

export function RemoteAccessPanel() {
  const { t } = useTranslation();
  const [loading, setLoading] = useState(true);
  const [detect, setDetect] = useState<{ available?: boolean; detail?: string } | null>(null);
  const [wg, setWg] = useState<WgStatus | null>(null);
  const [vpnIp, setVpnIp] = useState("");
  const [vpsList, setVpsList] = useState<HubVps[]>([]);
  const [assignments, setAssignments] = useState<Assignment[]>([]);
  const [listener, setListener] = useState<Listener | null>(null);
  const [hosts, setHosts] = useState<SavedHost[]>([]);
  const [busy, setBusy] = useState(false);
  const [listenerBusy, setListenerBusy] = useState(false);
  const [log, setLog] = useState<string[]>([]);
  const [toast, setToast] = useState<Toast>(null);
  const [mode, setMode] = useState<"none" | "hosts" | "manual">("none");
  const [askHost, setAskHost] = useState<string | number | null>(null);
  const [hostSecret, setHostSecret] = useState("");
  const [manual, setManual] = useState<ManualServer>({ name: "", host: "", port: "22", user: "root", authType: "password", secret: "" });
  const [remoteConf, setRemoteConf] = useState<string | null>(null);
  const [reveal, setReveal] = useState(false);
  const [peerLogin, setPeerLogin] = useState<{ ip: string; label: string; port?: number } | null>(null);
  const [peerPassword, setPeerPassword] = useState("");
  const [peerBusy, setPeerBusy] = useState(false);
  const [probeIp, setProbeIp] = useState("");
  const [probe, setProbe] = useState<{ service: string; port: number; open: boolean }[] | null>(null);
  const [devices, setDevices] = useState<PairedDevice[]>([]);
  const [installing, setInstalling] = useState(false);
  const myId = useRef(deviceId());

  const show = useCallback((text: string, error = false) => setToast({ text, error }), []);
  const fail = useCallback((e: unknown) => show(errorText(e), true), [show]);
  useEffect(() => {
    if (!toast || toast.error) return;
    const timer = setTimeout(() => setToast(null), 4000);
    return () => clearTimeout(timer);
  }, [toast]);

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

  const { active, pending } = currentAssignment(assignments);
  const running = wg?.running === true;
  const listenerPort = listener?.port || 2222;
  const peers = peersOf(active, myId.current, vpnIp);
  const pairedPeerKey = devices.find((d) => d.pairingState === "Paired")?.peerKeyId ?? "";

  const report = useCallback(
    (online: boolean, ip: string, sshPort: number) =>
      panDrelCall(REMOTE_ACCESS.status, {
        method: "POST",
        body: {
          Online: online,
          VpnIp: ip,
          DeviceId: myId.current,
          DeviceName: deviceName(navigator.userAgent),
          Platform: devicePlatform(),
          SshPort: sshPort || 0,
          PeerKeyId: pairedPeerKey,
        },
      }).catch(() => {}),
    [pairedPeerKey],
  );

  // While the tunnel runs, this device says so every 30 s.
  useEffect(() => {
    if (!running) return;
    const timer = setInterval(async () => {
      const ip = await invoke<string | null>("wg_vpn_ip", {}).catch(() => null);
      void report(true, typeof ip === "string" ? ip : "", listenerPort);
    }, HEARTBEAT_MS);
    return () => clearInterval(timer);
  }, [running, listenerPort, report]);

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
      const conf = await panDrelCall<{ success?: boolean; message?: string; configText?: string; hubHost?: string }>(REMOTE_ACCESS.macConfig);
      if (!conf?.success) throw new Error(conf?.message || "No config available");
      await invoke("wg_start", { configText: conf.configText ?? "" });
      const [s, ip] = await Promise.all([invoke<WgStatus>("wg_status", {}).catch(() => null), invoke<string | null>("wg_vpn_ip", {}).catch(() => null)]);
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
            const r = await panDrelCall<Enveloped<{ lines?: LogLine[]; total?: number }>>(REMOTE_ACCESS.provisionLog(assignment.id, since));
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
        const r = await panDrelCall<Enveloped<{ log?: LogLine[] }>>(REMOTE_ACCESS.provision(assignment.id), { method: "POST" });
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
    const r = await panDrelCall<Enveloped<{ log?: LogLine[] }>>(REMOTE_ACCESS.byo, { method: "POST", body }).catch((e: unknown) => {
      const text = errorText(e);
      if (hostId !== undefined && asksForSecret(text)) {
        setAskHost(hostId);
        show(t("remoteAccess:enterPasswordForHost"), true);
        return "asked" as const;
      }
      throw e;
    });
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
      const r = await panDrelCall<{ success?: boolean; message?: string; configText?: string }>(REMOTE_ACCESS.remoteConfig(assignment.id));
      if (!r?.success) throw new Error(r?.message || "Remote config failed");
      setRemoteConf(r.configText ?? "");
    });

  // The configuration holds a private key: the file is the user's alone.
  const downloadConf = async () => {
    if (remoteConf === null) return;
    try {
      const path = await saveDialog({ defaultPath: "velk-remote-peer.conf", filters: [{ name: "WireGuard", extensions: ["conf"] }] });
      if (!path) return;
      await writePrivateTextFile(path, remoteConf);
      show(t("remoteAccess:saved"));
    } catch (e) {
      fail(e);
    }
  };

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
      store.setSSHConnectionInfo(id, { host, port: sshPort, username: "velkor", password: peerPassword, authType: "password" });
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
      const found = await invoke<{ service: string; port: number; open: boolean }[]>("ra_probe_desktop", { ip: ip.trim() });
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

  const hubVps = active ? vpsList.find((v) => String(v.id) === String(active.vpsId)) : undefined;

  return (
    <div className="vk-panel-frame vk-ra" data-testid="remote-access-panel">
      <div className="vk-panel-title">
        {t("remoteAccess:title")}
        <button type="button" className="vk-icon-button" aria-label={t("remoteAccess:refresh")} disabled={loading} onClick={() => void refresh()}>
          ↻
        </button>
      </div>
      <div className="vk-ra-body">
        {detect && detect.available === false && (
          <div className="vk-warning" data-testid="ra-no-client">
            {t("remoteAccess:noClient")}: {detect.detail}{" "}
            <button type="button" className="vk-button" disabled={installing} title={t("remoteAccess:installWgHint")} onClick={() => void installWg()}>
              {installing ? t("remoteAccess:installingWg") : t("remoteAccess:installWg")}
            </button>
          </div>
        )}
        <Card className="vk-ra-card" title={running ? t("remoteAccess:tunnelUp") : t("remoteAccess:tunnelDown")} testId="ra-tunnel">
          {running && (
            <dl className="vk-ra-facts">
              <dt>{t("remoteAccess:interface")}</dt>
              <dd>{wg?.interface || "-"}</dd>
              <dt>{t("remoteAccess:endpoint")}</dt>
              <dd>{wg?.endpoint || "-"}</dd>
              <dt>{t("remoteAccess:vpnIp")}</dt>
              <dd data-testid="ra-vpn-ip">{vpnIp || "-"}</dd>
              <dt>{t("remoteAccess:handshake")}</dt>
              <dd>{wg?.latest_handshake || "-"}</dd>
            </dl>
          )}
          <div className="vk-button-row">
            {running ? (
              <button type="button" className="vk-button" disabled={busy} onClick={() => void disable()}>
                {t("remoteAccess:disable")}
              </button>
            ) : (
              <button
                type="button"
                className="vk-button vk-button-primary"
                disabled={busy || !active || detect?.available === false}
                title={active ? undefined : t("remoteAccess:needAssignmentFirst")}
                onClick={() => void enable()}
              >
                {t("remoteAccess:enable")}
              </button>
            )}
            {active && (
              <>
                <button type="button" className="vk-button" disabled={busy} title={t("remoteAccess:reprovision")} onClick={() => void provision(active)}>
                  {t("remoteAccess:provision")}
                </button>
                <button type="button" className="vk-button" disabled={busy} title={t("remoteAccess:remoteConfigHint")} onClick={() => void showRemoteConfig(active)}>
                  {t("remoteAccess:remoteConfig")}
                </button>
              </>
            )}
          </div>
        </Card>
        {active && (
          <Card className="vk-ra-card" title={hubVps?.name || t("remoteAccess:hub")} testId="ra-hub">
            <dl className="vk-ra-facts">
              <dt>{t("remoteAccess:hubIp")}</dt>
              <dd>{hubVps ? `${hubVps.name}:${hubVps.wgPort}` : "-"}</dd>
              <dt>{t("remoteAccess:macVpnIp")}</dt>
              <dd>{active.macVpnIp || "-"}</dd>
              <dt>{t("remoteAccess:status")}</dt>
              <dd>{hubVps?.status ? <span className={`vk-badge vk-badge-${hubVps.status.toLowerCase()}`}>{hubVps.status}</span> : "-"}</dd>
            </dl>
          </Card>
        )}
        {pending && (
          <Card className="vk-ra-card" title={t("remoteAccess:pendingTitle")} testId="ra-pending">
            <div className="vk-setting-description">{t("remoteAccess:pendingHint")}</div>
            <div className="vk-button-row">
              <button type="button" className="vk-button vk-button-primary" disabled={busy} onClick={() => void provision(pending)}>
                {t("remoteAccess:retryProvision")}
              </button>
              <button type="button" className="vk-button" disabled={busy} onClick={() => void revokeAssignment(pending)}>
                {t("remoteAccess:revoke")}
              </button>
            </div>
          </Card>
        )}
        {!active && !pending && !loading && (
          <Card className="vk-ra-card" title={t("remoteAccess:notAssigned")} testId="ra-none">
            <div className="vk-setting-description">{t("remoteAccess:notAssignedHint")}</div>
            <div className="vk-button-row">
              <button type="button" className="vk-button" aria-pressed={mode === "hosts"} onClick={() => setMode(mode === "hosts" ? "none" : "hosts")}>
                {t("remoteAccess:addOwnServer")}
              </button>
              <button type="button" className="vk-button" aria-pressed={mode === "manual"} onClick={() => setMode(mode === "manual" ? "none" : "manual")}>
                {t("remoteAccess:manualEntry")}
              </button>
            </div>
            {mode === "hosts" && (
              <div className="vk-ra-hosts" data-testid="ra-hosts">
                {hosts.length === 0 && <div className="vk-setting-description">{t("remoteAccess:noHosts")}</div>}
                {hosts.map((h) =>
                  askHost !== null && String(askHost) === String(h.id) ? (
                    <form
                      key={String(h.id)}
                      className="vk-ra-host-secret"
                      onSubmit={(e) => {
                        e.preventDefault();
                        void useHost(h, hostSecret);
                      }}
                    >
                      <input
                        className="vk-input"
                        type="password"
                        name="hostSecret"
                        autoFocus
                        aria-label={t("remoteAccess:formPassword")}
                        value={hostSecret}
                        onChange={(e) => setHostSecret(e.target.value)}
                      />
                      <button type="submit" className="vk-button vk-button-primary" disabled={busy || !hostSecret}>
                        {t("remoteAccess:setupAndProvision")}
                      </button>
                      <button type="button" className="vk-button" onClick={() => (setAskHost(null), setHostSecret(""))}>
                        {t("common:cancel")}
                      </button>
                      <div className="vk-setting-description">{t("remoteAccess:hostSecretHint")}</div>
                    </form>
                  ) : (
                    <button key={String(h.id)} type="button" className="vk-button" disabled={busy} title={t("remoteAccess:useSavedPassword")} onClick={() => void useHost(h)}>
                      {`${h.name} (${h.username}@${h.host})`}
                    </button>
                  ),
                )}
              </div>
            )}
            {mode === "manual" && (
              <form
                className="vk-form-grid"
                data-testid="ra-manual"
                onSubmit={(e) => {
                  e.preventDefault();
                  void submitManual();
                }}
              >
                <input className="vk-input" name="raName" placeholder={t("remoteAccess:formName")} aria-label={t("remoteAccess:formName")} value={manual.name} onChange={(e) => setManual({ ...manual, name: e.target.value })} />
                <input className="vk-input" name="raHost" placeholder="vps.example.net" aria-label={t("remoteAccess:formHost")} value={manual.host} onChange={(e) => setManual({ ...manual, host: e.target.value })} />
                <input className="vk-input" name="raPort" type="number" aria-label={t("remoteAccess:formPort")} value={manual.port} onChange={(e) => setManual({ ...manual, port: e.target.value })} />
                <input className="vk-input" name="raUser" aria-label={t("remoteAccess:formUser")} value={manual.user} onChange={(e) => setManual({ ...manual, user: e.target.value })} />
                <select className="vk-input" name="raAuth" value={manual.authType} onChange={(e) => setManual({ ...manual, authType: e.target.value as "password" | "key" })}>
                  <option value="password">{t("remoteAccess:authPassword")}</option>
                  <option value="key">{t("remoteAccess:authKey")}</option>
                </select>
                {manual.authType === "password" ? (
                  <input className="vk-input" name="raSecret" type="password" placeholder={t("remoteAccess:formPassword")} aria-label={t("remoteAccess:formPassword")} value={manual.secret} onChange={(e) => setManual({ ...manual, secret: e.target.value })} />
                ) : (
                  <textarea className="vk-input" name="raSecret" placeholder={t("remoteAccess:formKeyContent")} aria-label={t("remoteAccess:formKeyContent")} value={manual.secret} onChange={(e) => setManual({ ...manual, secret: e.target.value })} />
                )}
                <button type="submit" className="vk-button vk-button-primary" disabled={busy}>
                  {t("remoteAccess:setupAndProvision")}
                </button>
                <div className="vk-setting-description">{t("remoteAccess:manualHint")}</div>
              </form>
            )}
          </Card>
        )}
        {log.length > 0 && (
          <Card className="vk-ra-card" title={t("remoteAccess:provisionLog")} testId="ra-log">
            <pre className="vk-ra-log">{log.join("\n")}</pre>
          </Card>
        )}
        {remoteConf !== null && (
          <Card className="vk-ra-card" title={t("remoteAccess:remoteConfigTitle")} testId="ra-remote-config">
            <div className="vk-setting-description">{t("remoteAccess:remoteConfigExplain")}</div>
            <pre className="vk-ra-log">{remoteConf}</pre>
            <div className="vk-button-row">
              <button type="button" className="vk-button" onClick={() => void copy(remoteConf)}>
                {t("remoteAccess:copy")}
              </button>
              <button type="button" className="vk-button" onClick={() => void downloadConf()}>
                {t("remoteAccess:downloadConf")}
              </button>
              <button type="button" className="vk-button" onClick={() => setRemoteConf(null)}>
                {t("common:close")}
              </button>
            </div>
          </Card>
        )}
        {running && (
          <Card
            title={
              <>
                {t("remoteAccess:devicesTitle")} <span className="vk-badge">{t("remoteAccess:online", { count: onlineCount(peers) })}</span>
              </>
            }
            testId="ra-devices"
          >
            <div className="vk-ra-device">
              <b>{t("remoteAccess:thisDevice")}</b> <span className="vk-badge">{t("remoteAccess:you")}</span> {vpnIp}
              <div className="vk-setting-description">
                {t("remoteAccess:sshPort")} :{listenerPort} ·{" "}
                {listener?.running ? `${t("remoteAccess:listenerOn")} (${listener.sessions ?? 0})` : t("remoteAccess:listenerOff")}
              </div>
              <div className="vk-button-row">
                {listener?.running ? (
                  <button type="button" className="vk-button" disabled={listenerBusy} onClick={() => void listenerAction("ra_ssh_listener_stop", "remoteAccess:listenerStopped")}>
                    {t("remoteAccess:stopListener")}
                  </button>
                ) : (
                  <button type="button" className="vk-button" disabled={listenerBusy} onClick={() => void listenerAction("ra_ssh_listener_start", "remoteAccess:listenerStarted")}>
                    {t("remoteAccess:startListener")}
                  </button>
                )}
                <button type="button" className="vk-button" disabled={listenerBusy} title={t("remoteAccess:rotateHint")} onClick={() => void listenerAction("ra_ssh_listener_rotate_password", "remoteAccess:passwordRotated")}>
                  ⟳
                </button>
                <button type="button" className="vk-button" disabled={!listener?.password} title={t("remoteAccess:copyPassword")} onClick={() => void copy(listener?.password ?? "")}>
                  ⧉
                </button>
                <button type="button" className="vk-button" disabled={!vpnIp} title={t("remoteAccess:copySsh")} onClick={() => void copy(`ssh -p ${listenerPort} velkor@${vpnIp}`)}>
                  ssh
                </button>
              </div>
            </div>
            {peers.length === 0 && <div className="vk-setting-description">{t("remoteAccess:peerHint")}</div>}
            {peers.map((p: Peer) => (
              <div className={p.online ? "vk-ra-device" : "vk-ra-device vk-dim"} key={p.id} data-testid="ra-peer">
                {p.labelKey ? t(p.labelKey) : p.label} <span className="vk-badge">{p.online ? "online" : "offline"}</span> {p.ip}
                <div className="vk-setting-description">
                  {p.role}
                  {p.sshPort ? ` · ssh :${p.sshPort}` : ""}
                </div>
                <div className="vk-button-row">
                  <button type="button" className="vk-button" disabled={peerBusy} onClick={() => setPeerLogin({ ip: p.ip, label: p.labelKey ? t(p.labelKey) : p.label, port: p.sshPort })}>
                    {t("remoteAccess:openTerminal")}
                  </button>
                  <button type="button" className="vk-button" disabled={peerBusy} onClick={() => void openPeerDesktop(p.ip)}>
                    {t("remoteAccess:openDesktop")}
                  </button>
                </div>
              </div>
            ))}
            {listener?.password && (
              <div className="vk-ra-access" data-testid="ra-access">
                {t("remoteAccess:accessPassword")}: <code>{reveal ? listener.password : maskedPassword(listener.password)}</code>{" "}
                <button type="button" className="vk-button" aria-pressed={reveal} onClick={() => setReveal(!reveal)}>
                  {reveal ? t("remoteAccess:hide") : t("remoteAccess:reveal")}
                </button>
                <div className="vk-setting-description">
                  {t("remoteAccess:accessHint")} {t("remoteAccess:onPort")} {listenerPort}
                </div>
              </div>
            )}
          </Card>
        )}
        <Card className="vk-ra-card" title={t("remoteAccess:desktopTitle")} testId="ra-desktop">
          {running && (
            <>
              <div className="vk-setting-description">{t("remoteAccess:desktopThisDevice")}</div>
              <div className="vk-button-row">
                <code>{vpnIp || "-"}</code>
                <button type="button" className="vk-button" disabled={!vpnIp} title={t("remoteAccess:copyVnc")} onClick={() => void copy(`vnc://${vpnIp}`)}>
                  ⧉
                </button>
                <button type="button" className="vk-button" onClick={() => void enableSharing()}>
                  {t("remoteAccess:enableSharing")}
                </button>
              </div>
            </>
          )}
          <div className="vk-setting-description">{t("remoteAccess:desktopPeer")}</div>
          <div className="vk-button-row">
            <input
              className="vk-input"
              name="raProbeIp"
              placeholder="10.66.66.x"
              aria-label={t("remoteAccess:peerAddress")}
              value={probeIp}
              onChange={(e) => (setProbeIp(e.target.value), setProbe(null))}
            />
            <button type="button" className="vk-button" disabled={peerBusy || !probeIp.trim()} onClick={() => void checkPorts(probeIp)}>
              {t("remoteAccess:probe")}
            </button>
            <button type="button" className="vk-button" disabled={peerBusy || !probeIp.trim()} onClick={() => setPeerLogin({ ip: probeIp, label: probeIp.trim() })}>
              {t("remoteAccess:openTerminal")}
            </button>
          </div>
          {probe && (
            <div className="vk-button-row" data-testid="ra-probe">
              {probe.map((p) => (
                <button
                  type="button"
                  className="vk-button"
                  key={`${p.service}-${p.port}`}
                  disabled={!p.open}
                  title={`${p.service.toUpperCase()} :${p.port} — ${p.open ? "open" : "closed"}`}
                  onClick={() => void openDesktop(probeIp, p.service)}
                >
                  {p.service.toUpperCase()}
                  {p.open ? "" : ` ${t("remoteAccess:portClosed")}`}
                </button>
              ))}
              {!probe.some((p) => p.open) && <span>{t("remoteAccess:noDesktopService")}</span>}
            </div>
          )}
        </Card>
        {peerLogin && (
          <form
            className="vk-card vk-ra-card"
            data-testid="ra-peer-login"
            onSubmit={(e) => {
              e.preventDefault();
              void openPeerTerminal();
            }}
          >
            <div className="vk-card-title">{t("remoteAccess:peerPasswordTitle", { host: peerLogin.ip.trim() })}</div>
            <input
              className="vk-input"
              type="password"
              name="peerPassword"
              autoFocus
              autoComplete="off"
              aria-label={t("remoteAccess:peerPassword")}
              value={peerPassword}
              onChange={(e) => setPeerPassword(e.target.value)}
            />
            <div className="vk-button-row">
              <button type="submit" className="vk-button vk-button-primary" disabled={peerBusy || !peerPassword}>
                {t("remoteAccess:openTerminal")}
              </button>
              <button type="button" className="vk-button" onClick={() => (setPeerLogin(null), setPeerPassword(""))}>
                {t("common:cancel")}
              </button>
            </div>
          </form>
        )}
        <PairingCard devices={devices} setDevices={setDevices} />
      </div>
      {toast && (
        <div className={toast.error ? "vk-ra-toast vk-ra-toast-error" : "vk-ra-toast"} role={toast.error ? "alert" : "status"} data-testid="ra-toast">
          <span>{toast.text}</span>
          {toast.error && (
            <>
              <button type="button" className="vk-button" onClick={() => void navigator.clipboard?.writeText(toast.text).catch(() => {})}>
                {t("remoteAccess:copyError")}
              </button>
              <button type="button" className="vk-button" onClick={() => setToast(null)}>
                {t("common:close")}
              </button>
            </>
          )}
        </div>
      )}
    </div>
  );
}

function PairingCard({ devices, setDevices }: { devices: PairedDevice[]; setDevices(d: PairedDevice[]): void }) {
  const { t } = useTranslation();
  const [code, setCode] = useState("");
  const [made, setMade] = useState<{ code: string; until: number } | null>(null);
  const [left, setLeft] = useState(0);
  const [error, setError] = useState("");
  const [note, setNote] = useState("");
  const [busy, setBusy] = useState(false);
  // How many of the card's calls have ended: what a test waits on between two attempts.
  const [ended, setEnded] = useState(0);

  useEffect(() => {
    if (!made) return;
    const tick = () => {
      const s = Math.max(0, Math.round((made.until - Date.now()) / 1000));
      setLeft(s);
      if (s === 0) setMade(null);
    };
    tick();
    const timer = setInterval(tick, 1000);
    return () => clearInterval(timer);
  }, [made]);

  const run = async (work: () => Promise<void>) => {
    setBusy(true);
    setError("");
    try {
      await work();
    } catch (e) {
      setError(errorText(e));
    }
    setBusy(false);
    setEnded((n) => n + 1);
  };

  const generate = () =>
    run(async () => {
      const r = await requestRemotePairCode();
      const at = Date.parse(r.expiresAt);
      setMade({ code: r.code, until: Number.isNaN(at) ? Date.now() + 300_000 : at });
    });

  const pair = () =>
    run(async () => {
      const c = code.trim();
      if (c.length < 6) throw new Error(t("remoteAccess:pairCodeInvalid"));
      const id = deviceId();
      const name = deviceName(navigator.userAgent);
      const platform = devicePlatform();
      const r = await consumeRemotePairCode({ code: c, deviceId: id, deviceName: name, platform });
      if (!r.success) throw new Error(r.message || t("remoteAccess:pairFailed"));
      if (r.deviceSecret) await storeDeviceSecret(r.deviceSecret);
      const record: PairedDevice = {
        deviceId: id,
        deviceName: name,
        platform,
        vpnIp: r.config?.clientVpnIp ?? "",
        isOnline: true,
        sshPort: 0,
        pairingState: "Paired",
        peerKeyId: r.peerKeyId,
        publicKeyId: r.peerKeyId,
        permissions: { allowTerminal: false, allowDesktop: false, allowListens: false },
      };
      setDevices([...devices.filter((d) => d.deviceId !== id), record]);
      setCode("");
      if (r.config?.configText) await invoke("wg_start", { configText: r.config.configText }).catch(() => {});
    });

  const revoke = (d: PairedDevice) =>
    run(async () => {
      const r = await revokeRemoteDevice(d.deviceId);
      forgetDeviceSecret();
      setDevices(devices.map((x) => (x.deviceId === d.deviceId ? { ...x, pairingState: "Revoked", revokedAt: r.revokedAt } : x)));
      setNote(t("remoteAccess:revokeR2Note"));
    });

  return (
    <div className="vk-card vk-ra-card" data-testid="ra-pairing" data-ended={ended}>
      <div className="vk-card-title">
        {t("remoteAccess:pairingTitle")} <span className="vk-badge">{t("remoteAccess:pairingR1Badge")}</span>
      </div>
      <div className="vk-setting-description">{t("remoteAccess:pairTargetHint")}</div>
      <button type="button" className="vk-button" disabled={busy} onClick={() => void generate()}>
        {t("remoteAccess:generatePairCode")}
      </button>
      {made && (
        <div data-testid="ra-pair-made">
          <code>{made.code}</code> {t("remoteAccess:pairExpiresIn")} {Math.floor(left / 60)}:{String(left % 60).padStart(2, "0")}
        </div>
      )}
      <div className="vk-setting-description">{t("remoteAccess:pairInitHint")}</div>
      <form
        className="vk-button-row"
        onSubmit={(e) => {
          e.preventDefault();
          void pair();
        }}
      >
        <input
          className="vk-input"
          name="raPairCode"
          placeholder={t("remoteAccess:pairCodePlaceholder")}
          aria-label={t("remoteAccess:pairCodeLabel")}
          maxLength={8}
          value={code}
          onChange={(e) => setCode(e.target.value.toUpperCase().slice(0, 8))}
        />
        <button type="submit" className="vk-button vk-button-primary" disabled={busy}>
          {t("remoteAccess:pairWithCode")}
        </button>
      </form>
      {error && (
        <div className="vk-error-text" role="alert" data-testid="ra-pair-error">
          {error}
        </div>
      )}
      {devices.map((d) => (
        <div className="vk-ra-device" key={d.deviceId} data-testid="ra-paired-device">
          {d.deviceName || d.deviceId}{" "}
          <span className={d.pairingState === "Revoked" ? "vk-badge vk-badge-danger" : "vk-badge"}>{d.pairingState ?? "Unpaired"}</span>
          <div className="vk-setting-description">
            {d.deviceId}
            {d.peerKeyId ? ` · ${t("remoteAccess:peerKey")} ${d.peerKeyId.slice(0, 12)}…` : ""}
          </div>
          <button type="button" className="vk-button" disabled={busy || d.pairingState === "Revoked"} title={t("remoteAccess:revokeR2Tooltip")} onClick={() => void revoke(d)}>
            {t("remoteAccess:revokeDevice")}
          </button>
        </div>
      ))}
      {note && <div className="vk-setting-description">{note}</div>}
    </div>
  );
}
