// The cards of the remote-access panel about this device's tunnel: the WireGuard client, the
// tunnel, its hub, a pending assignment, the own-server setup, the provisioning log and the
// remote peer configuration. They draw what the panel's hooks hold.
import { useTranslation } from "react-i18next";
import { Card } from "./Card";
import type { Assignment, HubVps } from "./remoteAccess";
import type { PeerWork, RemoteAccessStatus, Toast, TunnelWork } from "./remoteAccessState";

export function NoClientWarning({ status, peer }: { status: RemoteAccessStatus; peer: PeerWork }) {
  const { t } = useTranslation();
  const { detect } = status;
  const { installing, installWg } = peer;
  if (!(detect && detect.available === false)) return null;
  return (
    <div className="vk-warning" data-testid="ra-no-client">
      {t("remoteAccess:noClient")}: {detect.detail}{" "}
      <button
        type="button"
        className="vk-button"
        disabled={installing}
        title={t("remoteAccess:installWgHint")}
        onClick={() => void installWg()}
      >
        {installing ? t("remoteAccess:installingWg") : t("remoteAccess:installWg")}
      </button>
    </div>
  );
}

export function TunnelCard({
  status,
  work,
  active,
  running,
}: {
  status: RemoteAccessStatus;
  work: TunnelWork;
  active: Assignment | undefined;
  running: boolean;
}) {
  const { t } = useTranslation();
  const { wg, vpnIp, detect } = status;
  const { busy, enable, disable, provision, showRemoteConfig } = work;
  return (
    <Card
      className="vk-ra-card"
      title={running ? t("remoteAccess:tunnelUp") : t("remoteAccess:tunnelDown")}
      testId="ra-tunnel"
    >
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
            <button
              type="button"
              className="vk-button"
              disabled={busy}
              title={t("remoteAccess:reprovision")}
              onClick={() => void provision(active)}
            >
              {t("remoteAccess:provision")}
            </button>
            <button
              type="button"
              className="vk-button"
              disabled={busy}
              title={t("remoteAccess:remoteConfigHint")}
              onClick={() => void showRemoteConfig(active)}
            >
              {t("remoteAccess:remoteConfig")}
            </button>
          </>
        )}
      </div>
    </Card>
  );
}

export function HubCard({ active, hubVps }: { active: Assignment | undefined; hubVps: HubVps | undefined }) {
  const { t } = useTranslation();
  if (!active) return null;
  return (
    <Card className="vk-ra-card" title={hubVps?.name || t("remoteAccess:hub")} testId="ra-hub">
      <dl className="vk-ra-facts">
        <dt>{t("remoteAccess:hubIp")}</dt>
        <dd>{hubVps ? `${hubVps.name}:${hubVps.wgPort}` : "-"}</dd>
        <dt>{t("remoteAccess:macVpnIp")}</dt>
        <dd>{active.macVpnIp || "-"}</dd>
        <dt>{t("remoteAccess:status")}</dt>
        <dd>
          {hubVps?.status ? (
            <span className={`vk-badge vk-badge-${hubVps.status.toLowerCase()}`}>{hubVps.status}</span>
          ) : (
            "-"
          )}
        </dd>
      </dl>
    </Card>
  );
}

export function PendingCard({ work, pending }: { work: TunnelWork; pending: Assignment | undefined }) {
  const { t } = useTranslation();
  const { busy, provision, revokeAssignment } = work;
  if (!pending) return null;
  return (
    <Card className="vk-ra-card" title={t("remoteAccess:pendingTitle")} testId="ra-pending">
      <div className="vk-setting-description">{t("remoteAccess:pendingHint")}</div>
      <div className="vk-button-row">
        <button
          type="button"
          className="vk-button vk-button-primary"
          disabled={busy}
          onClick={() => void provision(pending)}
        >
          {t("remoteAccess:retryProvision")}
        </button>
        <button type="button" className="vk-button" disabled={busy} onClick={() => void revokeAssignment(pending)}>
          {t("remoteAccess:revoke")}
        </button>
      </div>
    </Card>
  );
}

// This device has no assignment: it sets one up on a saved host or on a server typed here.
export function OwnServerCard({ status, work }: { status: RemoteAccessStatus; work: TunnelWork }) {
  const { t } = useTranslation();
  const { hosts } = status;
  const {
    busy,
    mode,
    setMode,
    askHost,
    setAskHost,
    hostSecret,
    setHostSecret,
    manual,
    setManual,
    useHost,
    submitManual,
  } = work;
  return (
    <Card className="vk-ra-card" title={t("remoteAccess:notAssigned")} testId="ra-none">
      <div className="vk-setting-description">{t("remoteAccess:notAssignedHint")}</div>
      <div className="vk-button-row">
        <button
          type="button"
          className="vk-button"
          aria-pressed={mode === "hosts"}
          onClick={() => setMode(mode === "hosts" ? "none" : "hosts")}
        >
          {t("remoteAccess:addOwnServer")}
        </button>
        <button
          type="button"
          className="vk-button"
          aria-pressed={mode === "manual"}
          onClick={() => setMode(mode === "manual" ? "none" : "manual")}
        >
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
              <button
                key={String(h.id)}
                type="button"
                className="vk-button"
                disabled={busy}
                title={t("remoteAccess:useSavedPassword")}
                onClick={() => void useHost(h)}
              >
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
          <input
            className="vk-input"
            name="raName"
            placeholder={t("remoteAccess:formName")}
            aria-label={t("remoteAccess:formName")}
            value={manual.name}
            onChange={(e) => setManual({ ...manual, name: e.target.value })}
          />
          <input
            className="vk-input"
            name="raHost"
            placeholder="vps.example.net"
            aria-label={t("remoteAccess:formHost")}
            value={manual.host}
            onChange={(e) => setManual({ ...manual, host: e.target.value })}
          />
          <input
            className="vk-input"
            name="raPort"
            type="number"
            aria-label={t("remoteAccess:formPort")}
            value={manual.port}
            onChange={(e) => setManual({ ...manual, port: e.target.value })}
          />
          <input
            className="vk-input"
            name="raUser"
            aria-label={t("remoteAccess:formUser")}
            value={manual.user}
            onChange={(e) => setManual({ ...manual, user: e.target.value })}
          />
          <select
            className="vk-input"
            name="raAuth"
            value={manual.authType}
            onChange={(e) => setManual({ ...manual, authType: e.target.value as "password" | "key" })}
          >
            <option value="password">{t("remoteAccess:authPassword")}</option>
            <option value="key">{t("remoteAccess:authKey")}</option>
          </select>
          {manual.authType === "password" ? (
            <input
              className="vk-input"
              name="raSecret"
              type="password"
              placeholder={t("remoteAccess:formPassword")}
              aria-label={t("remoteAccess:formPassword")}
              value={manual.secret}
              onChange={(e) => setManual({ ...manual, secret: e.target.value })}
            />
          ) : (
            <textarea
              className="vk-input"
              name="raSecret"
              placeholder={t("remoteAccess:formKeyContent")}
              aria-label={t("remoteAccess:formKeyContent")}
              value={manual.secret}
              onChange={(e) => setManual({ ...manual, secret: e.target.value })}
            />
          )}
          <button type="submit" className="vk-button vk-button-primary" disabled={busy}>
            {t("remoteAccess:setupAndProvision")}
          </button>
          <div className="vk-setting-description">{t("remoteAccess:manualHint")}</div>
        </form>
      )}
    </Card>
  );
}

export function LogCard({ log }: { log: string[] }) {
  const { t } = useTranslation();
  if (log.length === 0) return null;
  return (
    <Card className="vk-ra-card" title={t("remoteAccess:provisionLog")} testId="ra-log">
      <pre className="vk-ra-log">{log.join("\n")}</pre>
    </Card>
  );
}

export function RemoteConfigCard({ work, copy }: { work: TunnelWork; copy(text: string): Promise<void> }) {
  const { t } = useTranslation();
  const { remoteConf, setRemoteConf, downloadConf } = work;
  if (remoteConf === null) return null;
  return (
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
  );
}

// An error stays with a copy of its text until it is closed.
export function RemoteAccessToast({ toast, onClose }: { toast: Toast; onClose(): void }) {
  const { t } = useTranslation();
  if (!toast) return null;
  return (
    <div
      className={toast.error ? "vk-ra-toast vk-ra-toast-error" : "vk-ra-toast"}
      role={toast.error ? "alert" : "status"}
      data-testid="ra-toast"
    >
      <span>{toast.text}</span>
      {toast.error && (
        <>
          <button
            type="button"
            className="vk-button"
            onClick={() => void navigator.clipboard?.writeText(toast.text).catch(() => {})}
          >
            {t("remoteAccess:copyError")}
          </button>
          <button type="button" className="vk-button" onClick={onClose}>
            {t("common:close")}
          </button>
        </>
      )}
    </div>
  );
}
