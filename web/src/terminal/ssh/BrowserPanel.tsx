// Opens a web page of this machine, or a port of an SSH host through a tunnel, in the system
// browser; lists the live tunnels.
import { useCallback, useEffect, useMemo, useState } from "react";
import { useTranslation } from "react-i18next";
import "./ssh.css";
import { invoke } from "../../frame/bridge";
import { openUrl } from "../../frame/platform";
import { type SavedConnection } from "../../services/sshConnections";
import { loadConnections } from "../../services/sshConnections";
import {
  browserUrl,
  choosePorts,
  editRemotePort,
  editTunnelPort,
  tunnelLabel,
  type PortPair,
  type Tunnel,
} from "./tunnels";

const TUNNEL_POLL_MS = 3000;
const errorText = (err: unknown) => String(err instanceof Error ? err.message : err);

export function BrowserPanel() {
  const { t } = useTranslation();
  const [mode, setMode] = useState<"local" | "ssh">("local");
  const [url, setUrl] = useState("http://localhost:5000");
  const [connections, setConnections] = useState<SavedConnection[]>([]);
  const [filter, setFilter] = useState("");
  const [chosenId, setChosenId] = useState<number | null>(null);
  const [ports, setPorts] = useState<PortPair>({ remotePort: "5000", tunnelPort: "5000", mirror: true });
  const [busy, setBusy] = useState(false);
  const [tunnels, setTunnels] = useState<Tunnel[]>([]);
  const [result, setResult] = useState<{ type: "success" | "error"; text: string } | null>(null);
  const chosen = connections.find((c) => c.id === chosenId) ?? null;

  const reloadTunnels = useCallback(async () => {
    try {
      setTunnels(await invoke<Tunnel[]>("ssh_list_tunnels"));
    } catch {
      // the list stays as it was
    }
  }, []);

  useEffect(() => {
    loadConnections()
      .then(setConnections)
      .catch(() => setConnections([]));
    void reloadTunnels();
    const timer = setInterval(() => {
      if (document.visibilityState === "visible") void reloadTunnels();
    }, TUNNEL_POLL_MS);
    return () => clearInterval(timer);
  }, [reloadTunnels]);

  const shown = useMemo(() => {
    const q = filter.trim().toLowerCase();
    return q
      ? connections.filter((c) => `${c.name} ${c.username}@${c.host}:${c.port}`.toLowerCase().includes(q))
      : connections;
  }, [connections, filter]);

  const openLocal = async () => {
    setBusy(true);
    const target = browserUrl(url);
    try {
      await openUrl(target);
      setResult({ type: "success", text: `Opened: ${target}` });
    } catch (err) {
      setResult({ type: "error", text: errorText(err) });
    } finally {
      setBusy(false);
    }
  };

  const openTunnel = async () => {
    if (!chosen) {
      setResult({
        type: "error",
        text: t("ssh:selectConnectionFirst", "Select a saved SSH connection to browse through it."),
      });
      return;
    }
    setBusy(true);
    try {
      const remotePort = Number.parseInt(ports.remotePort, 10) || 5000;
      const localPort = Number.parseInt(ports.tunnelPort, 10) || null;
      const tunnel = await invoke<Tunnel>("ssh_open_tunnel", {
        sessionId: `ssh-${Date.now()}`,
        remoteHost: chosen.host,
        remotePort,
        username: chosen.username || "root",
        // A key's passphrase is the key's: it never goes out as the account's password.
        password: chosen.authType === "password" ? (chosen.passphrase ?? "") : "",
        keyPath: chosen.authType === "key" ? chosen.keyPath : null,
        localPort,
        sshPort: chosen.port || 22,
      });
      await openUrl(`http://127.0.0.1:${tunnel.local_port}`);
      setResult({ type: "success", text: `Tunnel: ${tunnelLabel(tunnel)}` });
      setPorts((p) => ({ ...p, tunnelPort: String(tunnel.local_port), mirror: false }));
      await reloadTunnels();
    } catch (err) {
      setResult({ type: "error", text: errorText(err) });
    } finally {
      setBusy(false);
    }
  };

  const stop = async (tunnel: Tunnel) => {
    try {
      await invoke("ssh_close_tunnel", { tunnelId: tunnel.tunnel_id });
      setResult({ type: "success", text: `Closed ${tunnel.tunnel_id}` });
    } catch (err) {
      setResult({ type: "error", text: errorText(err) || "Failed to close tunnel" });
    }
    await reloadTunnels();
  };

  return (
    <div className="vk-panel-frame vk-browser-panel" data-testid="browser-panel">
      <div className="vk-panel-title">{t("sidebar:browser", "Browser")}</div>
      <div className="vk-browser-body">
        <div className="vk-segmented" role="radiogroup">
          <button
            type="button"
            role="radio"
            aria-checked={mode === "local"}
            className={mode === "local" ? "vk-button primary" : "vk-button"}
            onClick={() => setMode("local")}
          >
            {t("statusbar:local", "Local")}
          </button>
          <button
            type="button"
            role="radio"
            aria-checked={mode === "ssh"}
            className={mode === "ssh" ? "vk-button primary" : "vk-button"}
            onClick={() => setMode("ssh")}
          >
            SSH
          </button>
        </div>
        {mode === "local" ? (
          <form
            className="vk-browser-form"
            onSubmit={(e) => {
              e.preventDefault();
              void openLocal();
            }}
          >
            <label className="vk-dialog-label">
              {t("common:url", "URL")}
              <input className="vk-input" dir="ltr" value={url} onChange={(e) => setUrl(e.target.value)} />
            </label>
            <button type="submit" className="vk-button primary" disabled={busy}>
              {busy ? t("ssh:opening", "Opening...") : t("ssh:openBrowser", "Open Browser")}
            </button>
          </form>
        ) : connections.length === 0 ? (
          <div className="vk-empty-state">
            <div>{t("ssh:noSavedConnections", "No saved connections")}</div>
            <div>{t("ssh:addConnectionFirst", "Add an SSH connection in Terminal → SSH first.")}</div>
          </div>
        ) : (
          <form
            className="vk-browser-form"
            onSubmit={(e) => {
              e.preventDefault();
              void openTunnel();
            }}
          >
            <label className="vk-dialog-label">
              {t("ssh:savedConnections", "Saved connections")}
              <input
                className="vk-input"
                type="search"
                value={filter}
                aria-label={t("common:search", "Search")}
                onChange={(e) => setFilter(e.target.value)}
              />
              <select
                className="vk-select"
                value={chosenId ?? ""}
                onChange={(e) => {
                  const id = e.target.value === "" ? null : Number(e.target.value);
                  setChosenId(id);
                  if (id !== null) setPorts((p) => choosePorts(p));
                }}
              >
                <option value="">-- Select --</option>
                {shown.map((c) => (
                  <option key={c.id} value={c.id}>
                    {`${c.name} (${c.username}@${c.host}:${c.port})`}
                  </option>
                ))}
              </select>
            </label>
            <div className="vk-ssh-hint" dir="auto">
              {chosen
                ? `${chosen.username}@${chosen.host}:${chosen.port}`
                : t("ssh:selectConnectionFirst", "Select a saved SSH connection to browse through it.")}
            </div>
            <div className="vk-ssh-row">
              <label className="vk-dialog-label vk-grow">
                {t("ssh:remotePort", "Remote port")}
                <input
                  className="vk-input"
                  dir="ltr"
                  inputMode="numeric"
                  placeholder="5000"
                  value={ports.remotePort}
                  onChange={(e) => setPorts((p) => editRemotePort(p, e.target.value))}
                />
              </label>
              <label className="vk-dialog-label vk-grow">
                {t("ssh:tunnelPort", "Tunnel port")}
                <input
                  className="vk-input"
                  dir="ltr"
                  inputMode="numeric"
                  placeholder={t("ssh:tunnelAuto", "auto")}
                  value={ports.tunnelPort}
                  onChange={(e) => setPorts((p) => editTunnelPort(p, e.target.value))}
                />
              </label>
            </div>
            <button type="submit" className="vk-button primary" disabled={busy || !chosen}>
              {busy ? t("ssh:connecting", "Connecting...") : t("ssh:openBrowser", "Open Browser")}
            </button>
          </form>
        )}
        {result && (
          <div
            className={result.type === "success" ? "vk-result vk-success-text" : "vk-result vk-error-text"}
            role="status"
            dir="auto"
          >
            {result.text}
          </div>
        )}
        <div className="vk-dialog-label">{t("ssh:activeTunnels", "Active tunnels")}</div>
        {tunnels.length === 0 ? (
          <div className="vk-ssh-hint">{t("ssh:noTunnels", "No active tunnels")}</div>
        ) : (
          <ul className="vk-ssh-list" data-testid="tunnel-list">
            {tunnels.map((tn) => (
              <li key={tn.tunnel_id} className="vk-ssh-item">
                <span className="vk-ssh-line" dir="ltr">
                  {tunnelLabel(tn)}
                </span>
                <button type="button" className="vk-button" onClick={() => void stop(tn)}>
                  {t("ssh:stopTunnel", "Stop tunnel")}
                </button>
              </li>
            ))}
          </ul>
        )}
      </div>
    </div>
  );
}
