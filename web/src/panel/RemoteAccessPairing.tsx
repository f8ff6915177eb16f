// The pairing card of the remote-access panel: a code made here for another device, a code from
// another device typed here, and the devices paired so far.
import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { invoke } from "../frame/bridge";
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
import { errorText } from "./remoteAccess";

export function RemoteAccessPairing({
  devices,
  setDevices,
}: {
  devices: PairedDevice[];
  setDevices(d: PairedDevice[]): void;
}) {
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
      setDevices(
        devices.map((x) => (x.deviceId === d.deviceId ? { ...x, pairingState: "Revoked", revokedAt: r.revokedAt } : x)),
      );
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
          <code>{made.code}</code> {t("remoteAccess:pairExpiresIn")} {Math.floor(left / 60)}:
          {String(left % 60).padStart(2, "0")}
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
          <span className={d.pairingState === "Revoked" ? "vk-badge vk-badge-danger" : "vk-badge"}>
            {d.pairingState ?? "Unpaired"}
          </span>
          <div className="vk-setting-description">
            {d.deviceId}
            {d.peerKeyId ? ` · ${t("remoteAccess:peerKey")} ${d.peerKeyId.slice(0, 12)}…` : ""}
          </div>
          <button
            type="button"
            className="vk-button"
            disabled={busy || d.pairingState === "Revoked"}
            title={t("remoteAccess:revokeR2Tooltip")}
            onClick={() => void revoke(d)}
          >
            {t("remoteAccess:revokeDevice")}
          </button>
        </div>
      ))}
      {note && <div className="vk-setting-description">{note}</div>}
    </div>
  );
}
