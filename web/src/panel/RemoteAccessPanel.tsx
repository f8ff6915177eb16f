// The remote-access panel: this device's WireGuard tunnel to the hub, its provisioning or an own
// server, the devices on the tunnel with their terminals and desktops, and pairing. The state and
// the work live in the hooks of remoteAccessState.ts, the cards in RemoteAccessCards,
// RemoteAccessPeers and RemoteAccessPairing.
import { useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { deviceId, type PairedDevice } from "./pairing";
import { currentAssignment, peersOf } from "./remoteAccess";
import {
  HubCard,
  LogCard,
  NoClientWarning,
  OwnServerCard,
  PendingCard,
  RemoteAccessToast,
  RemoteConfigCard,
  TunnelCard,
} from "./RemoteAccessCards";
import { RemoteAccessPairing } from "./RemoteAccessPairing";
import { DesktopCard, DevicesCard, PeerLoginForm } from "./RemoteAccessPeers";
import {
  useListenerWork,
  usePeerWork,
  useRemoteAccessStatus,
  useReport,
  useToast,
  useTunnelWork,
} from "./remoteAccessState";
import "./panel.css";

export function RemoteAccessPanel() {
  const { t } = useTranslation();
  const toast = useToast();
  const status = useRemoteAccessStatus();
  const [devices, setDevices] = useState<PairedDevice[]>([]);
  const myId = useRef(deviceId());
  const { loading, vpnIp, vpsList, assignments, listener, refresh } = status;

  const { active, pending } = currentAssignment(assignments);
  const running = status.wg?.running === true;
  const listenerPort = listener?.port || 2222;
  const peers = peersOf(active, myId.current, vpnIp);
  const pairedPeerKey = devices.find((d) => d.pairingState === "Paired")?.peerKeyId ?? "";
  const report = useReport(running, listenerPort, myId.current, pairedPeerKey);
  const work = useTunnelWork(status, toast, report);
  const listenerWork = useListenerWork(status, toast);
  const peer = usePeerWork(status, toast);

  const hubVps = active ? vpsList.find((v) => String(v.id) === String(active.vpsId)) : undefined;

  return (
    <div className="vk-panel-frame vk-ra" data-testid="remote-access-panel">
      <div className="vk-panel-title">
        {t("remoteAccess:title")}
        <button
          type="button"
          className="vk-icon-button"
          aria-label={t("remoteAccess:refresh")}
          disabled={loading}
          onClick={() => void refresh()}
        >
          ↻
        </button>
      </div>
      <div className="vk-ra-body">
        <NoClientWarning status={status} peer={peer} />
        <TunnelCard status={status} work={work} active={active} running={running} />
        <HubCard active={active} hubVps={hubVps} />
        <PendingCard work={work} pending={pending} />
        {!active && !pending && !loading && <OwnServerCard status={status} work={work} />}
        <LogCard log={work.log} />
        <RemoteConfigCard work={work} copy={listenerWork.copy} />
        <DevicesCard
          status={status}
          listenerWork={listenerWork}
          peer={peer}
          peers={peers}
          running={running}
          listenerPort={listenerPort}
        />
        <DesktopCard status={status} peer={peer} copy={listenerWork.copy} running={running} />
        <PeerLoginForm peer={peer} />
        <RemoteAccessPairing devices={devices} setDevices={setDevices} />
      </div>
      <RemoteAccessToast toast={toast.toast} onClose={() => toast.setToast(null)} />
    </div>
  );
}
