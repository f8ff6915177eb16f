// The cards of the remote-access panel about the other devices: the devices on the tunnel with
// this device's SSH listener, the desktops, and the password asked before a peer's terminal.
import { useTranslation } from "react-i18next";
import { Card } from "./Card";
import { maskedPassword, onlineCount, type Peer } from "./remoteAccess";
import type { ListenerWork, PeerWork, RemoteAccessStatus } from "./remoteAccessState";

export function DevicesCard({
  status,
  listenerWork,
  peer,
  peers,
  running,
  listenerPort,
}: {
  status: RemoteAccessStatus;
  listenerWork: ListenerWork;
  peer: PeerWork;
  peers: Peer[];
  running: boolean;
  listenerPort: number;
}) {
  const { t } = useTranslation();
  const { vpnIp, listener } = status;
  const { listenerBusy, reveal, setReveal, listenerAction, copy } = listenerWork;
  const { peerBusy, setPeerLogin, openPeerDesktop } = peer;
  if (!running) return null;
  return (
    <Card
      title={
        <>
          {t("remoteAccess:devicesTitle")}{" "}
          <span className="vk-badge">{t("remoteAccess:online", { count: onlineCount(peers) })}</span>
        </>
      }
      testId="ra-devices"
    >
      <div className="vk-ra-device">
        <b>{t("remoteAccess:thisDevice")}</b> <span className="vk-badge">{t("remoteAccess:you")}</span> {vpnIp}
        <div className="vk-setting-description">
          {t("remoteAccess:sshPort")} :{listenerPort} ·{" "}
          {listener?.running
            ? `${t("remoteAccess:listenerOn")} (${listener.sessions ?? 0})`
            : t("remoteAccess:listenerOff")}
        </div>
        <div className="vk-button-row">
          {listener?.running ? (
            <button
              type="button"
              className="vk-button"
              disabled={listenerBusy}
              onClick={() => void listenerAction("ra_ssh_listener_stop", "remoteAccess:listenerStopped")}
            >
              {t("remoteAccess:stopListener")}
            </button>
          ) : (
            <button
              type="button"
              className="vk-button"
              disabled={listenerBusy}
              onClick={() => void listenerAction("ra_ssh_listener_start", "remoteAccess:listenerStarted")}
            >
              {t("remoteAccess:startListener")}
            </button>
          )}
          <button
            type="button"
            className="vk-button"
            disabled={listenerBusy}
            title={t("remoteAccess:rotateHint")}
            onClick={() => void listenerAction("ra_ssh_listener_rotate_password", "remoteAccess:passwordRotated")}
          >
            ⟳
          </button>
          <button
            type="button"
            className="vk-button"
            disabled={!listener?.password}
            title={t("remoteAccess:copyPassword")}
            onClick={() => void copy(listener?.password ?? "")}
          >
            ⧉
          </button>
          <button
            type="button"
            className="vk-button"
            disabled={!vpnIp}
            title={t("remoteAccess:copySsh")}
            onClick={() => void copy(`ssh -p ${listenerPort} velkor@${vpnIp}`)}
          >
            ssh
          </button>
        </div>
      </div>
      {peers.length === 0 && <div className="vk-setting-description">{t("remoteAccess:peerHint")}</div>}
      {peers.map((p: Peer) => (
        <div className={p.online ? "vk-ra-device" : "vk-ra-device vk-dim"} key={p.id} data-testid="ra-peer">
          {p.labelKey ? t(p.labelKey) : p.label} <span className="vk-badge">{p.online ? "online" : "offline"}</span>{" "}
          {p.ip}
          <div className="vk-setting-description">
            {p.role}
            {p.sshPort ? ` · ssh :${p.sshPort}` : ""}
          </div>
          <div className="vk-button-row">
            <button
              type="button"
              className="vk-button"
              disabled={peerBusy}
              onClick={() => setPeerLogin({ ip: p.ip, label: p.labelKey ? t(p.labelKey) : p.label, port: p.sshPort })}
            >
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
          {t("remoteAccess:accessPassword")}:{" "}
          <code>{reveal ? listener.password : maskedPassword(listener.password)}</code>{" "}
          <button type="button" className="vk-button" aria-pressed={reveal} onClick={() => setReveal(!reveal)}>
            {reveal ? t("remoteAccess:hide") : t("remoteAccess:reveal")}
          </button>
          <div className="vk-setting-description">
            {t("remoteAccess:accessHint")} {t("remoteAccess:onPort")} {listenerPort}
          </div>
        </div>
      )}
    </Card>
  );
}

export function DesktopCard({
  status,
  peer,
  copy,
  running,
}: {
  status: RemoteAccessStatus;
  peer: PeerWork;
  copy(text: string): Promise<void>;
  running: boolean;
}) {
  const { t } = useTranslation();
  const { vpnIp } = status;
  const { peerBusy, probeIp, setProbeIp, probe, setProbe, setPeerLogin, checkPorts, openDesktop, enableSharing } = peer;
  return (
    <Card className="vk-ra-card" title={t("remoteAccess:desktopTitle")} testId="ra-desktop">
      {running && (
        <>
          <div className="vk-setting-description">{t("remoteAccess:desktopThisDevice")}</div>
          <div className="vk-button-row">
            <code>{vpnIp || "-"}</code>
            <button
              type="button"
              className="vk-button"
              disabled={!vpnIp}
              title={t("remoteAccess:copyVnc")}
              onClick={() => void copy(`vnc://${vpnIp}`)}
            >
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
        <button
          type="button"
          className="vk-button"
          disabled={peerBusy || !probeIp.trim()}
          onClick={() => void checkPorts(probeIp)}
        >
          {t("remoteAccess:probe")}
        </button>
        <button
          type="button"
          className="vk-button"
          disabled={peerBusy || !probeIp.trim()}
          onClick={() => setPeerLogin({ ip: probeIp, label: probeIp.trim() })}
        >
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
  );
}

// A peer has its own access password: this device's is never sent elsewhere.
export function PeerLoginForm({ peer }: { peer: PeerWork }) {
  const { t } = useTranslation();
  const { peerLogin, setPeerLogin, peerPassword, setPeerPassword, peerBusy, openPeerTerminal } = peer;
  if (!peerLogin) return null;
  return (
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
  );
}
