// The device preview panel's parts: the machine and its search, the device list, the running
// device's controls and the advanced settings.
import type { DeviceGroup, SimDeviceRow, SimHostProbe } from "./devices";
import { noRunningText, stateStyle } from "./devices";
import { rowLabel, type SimPreviewState } from "./simPreviewStore";
import type { SimPreviewStream } from "./SimPreviewStream";

export function MachineCard({ s, busy, hidden }: { s: SimPreviewState; busy: boolean; hidden: number }) {
  return (
    <div className="vk-tool-card">
      <div className="vk-tool-row">
        <select
          title="Target machine to probe for emulators, simulators and devices"
          value={s.connectionId}
          disabled={busy}
          onChange={(e) => void s.selectConnection(e.target.value)}
          data-testid="sim-machine"
        >
          <option value="">— select machine —</option>
          {s.connections.map((c) => (
            <option key={c.uniqueId} value={c.uniqueId}>
              {rowLabel(c)}
            </option>
          ))}
        </select>
        <button
          type="button"
          className="vk-button"
          disabled={busy}
          title="Probe the saved connections and This Device, then pick the first Mac"
          aria-label="Probe the saved connections and This Device, then pick the first Mac"
          onClick={() => void s.autoFindMac()}
          data-testid="sim-find"
        >
          ⌕
        </button>
        <button
          type="button"
          className="vk-button"
          disabled={busy}
          title="Refresh the device list (adb + idb / simctl)"
          aria-label="Refresh the device list (adb + idb / simctl)"
          onClick={() => void s.refreshDevices()}
          data-testid="sim-refresh"
        >
          ⟳
        </button>
      </div>
      <div className="vk-tool-row">
        <label>
          <input
            type="checkbox"
            checked={s.showStopped}
            onChange={(e) => s.setShowStopped(e.target.checked)}
            data-testid="sim-show-stopped"
          />{" "}
          Show stopped devices
        </label>
        {hidden > 0 && (
          <span className="vk-tool-muted" data-testid="sim-hidden">
            {hidden} hidden
          </span>
        )}
      </div>
    </div>
  );
}

// The devices by group, a tap starting one, and what the panel says when there are none to show.
export function DeviceList({
  s,
  probe: p,
  groups,
  hidden,
  running,
  viewerId,
  stream,
}: {
  s: SimPreviewState;
  probe: SimHostProbe | null;
  groups: DeviceGroup[];
  hidden: number;
  running: boolean;
  viewerId: string;
  stream: SimPreviewStream;
}) {
  return (
    <>
      {groups.map((g) => (
        <div key={g.key} className="vk-sim-group" data-testid="sim-group" data-group={g.key}>
          <button
            type="button"
            className="vk-sim-group-head"
            onClick={() => s.set({ collapsedGroups: { ...s.collapsedGroups, [g.key]: !s.collapsedGroups[g.key] } })}
          >
            {s.collapsedGroups[g.key] ? "▸" : "▾"} {g.label} ({g.devices.length})
          </button>
          {!s.collapsedGroups[g.key] &&
            g.devices.map((d: SimDeviceRow) => (
              <button
                key={d.id}
                type="button"
                className="vk-sim-device"
                disabled={running || !!s.bootingUdids[d.id]}
                title={d.ready ? d.name : `${d.name} is ${d.state} — tap to boot it`}
                onClick={() => void s.pickDevice(d, viewerId, stream)}
                data-testid="sim-device"
                data-id={d.id}
              >
                <span className="vk-tool-name">{d.name}</span>
                <span className={`vk-sim-state ${stateStyle(d)}`}>{d.state}</span>
                {!d.emulator && <span className="vk-tool-chip">device</span>}
                <span className="vk-tool-muted">{d.detail}</span>
              </button>
            ))}
        </div>
      ))}
      {p && !p.adbAvailable && !p.idbAvailable && (
        <div className="vk-empty-state" data-testid="sim-no-backend">
          <strong>No device backend on the host</strong>
          <div className="vk-tool-muted">{[p.adbError, p.idbError].filter(Boolean).join(" · ")}</div>
        </div>
      )}
      {p && (p.adbAvailable || p.idbAvailable) && p.devices.length === 0 && (
        <div className="vk-empty-state" data-testid="sim-no-devices">
          <strong>No devices found</strong>
          <div className="vk-tool-muted">
            Start an Android emulator, or boot a simulator in Xcode on the Mac. Discovery is working — the list is
            simply empty.
          </div>
          <button type="button" className="vk-button" onClick={() => void s.refreshDevices()}>
            {" "}
            Refresh
          </button>
        </div>
      )}
      {p && p.devices.length > 0 && groups.length === 0 && (
        <div className="vk-empty-state" data-testid="sim-no-running">
          <strong>No running device</strong>
          <div className="vk-tool-muted">{noRunningText(hidden)}</div>
          <button type="button" className="vk-button" onClick={() => s.setShowStopped(true)}>
            {" "}
            Show stopped devices
          </button>
        </div>
      )}
    </>
  );
}

// The buttons under the picture of the device this panel streams.
export function DeviceControls({
  onAction,
  onScreenshot,
  onStop,
}: {
  onAction(a: "home" | "rotate" | "lock"): void;
  onScreenshot(): void;
  onStop(): void;
}) {
  return (
    <div className="vk-tool-row">
      <button type="button" className="vk-button" onClick={() => onAction("home")}>
        Home
      </button>
      <button type="button" className="vk-button" onClick={() => onAction("rotate")}>
        Rotate
      </button>
      <button type="button" className="vk-button" onClick={onScreenshot}>
        Screenshot
      </button>
      <button type="button" className="vk-button" onClick={() => onAction("lock")}>
        Lock
      </button>
      <button type="button" className="vk-button" onClick={onStop} data-testid="sim-stop">
        {" "}
        Stop
      </button>
    </div>
  );
}

// The stream's settings: fixed while a preview runs, which keeps the values it started with.
export function AdvancedSettings({ s, running }: { s: SimPreviewState; running: boolean }) {
  const numberField = (label: string, key: "maxSize" | "videoBitRate" | "maxFps") => (
    <label className="vk-tool-field">
      {label}
      <input
        dir="ltr"
        inputMode="numeric"
        disabled={running}
        value={String(s[key])}
        onChange={(e) => s.setStreamNumber(key, Number(e.target.value.replace(/\D/g, "")) || 0)}
        data-testid={`sim-${key}`}
      />
    </label>
  );
  return (
    <details
      className="vk-tool-card"
      open={s.advancedOpen}
      onToggle={(e) => s.set({ advancedOpen: (e.target as HTMLDetailsElement).open })}
    >
      <summary> Advanced</summary>
      <label className="vk-tool-field">
        scrcpy-server path on the SSH host (Android)
        <input
          dir="ltr"
          disabled={running}
          placeholder="empty = upload the bundled scrcpy-server to ~/.velkor"
          value={s.jarPath}
          onChange={(e) => s.set({ jarPath: e.target.value })}
        />
      </label>
      {numberField("Max size", "maxSize")}
      {numberField("Bit rate (Android)", "videoBitRate")}
      {numberField("Max fps", "maxFps")}
      <div className="vk-tool-muted">
        One tap starts a device with these settings (1280 px / 4 Mbps / 30 fps by default). On iOS, max size becomes the
        idb capture scale and max fps the capture rate; bit rate has no idb equivalent. The iOS path rides a remote
        tunnel and therefore starts at 720 px / 20 fps until a value is set here.
      </div>
      {running && (
        <div className="vk-tool-muted">
          The settings are locked while a preview runs: a running stream keeps the values it was started with. Stop the
          preview to change them.
        </div>
      )}
      <div className="vk-tool-muted">adb on the host: {s.adbPath ?? "resolved on demand"}</div>
      <div className="vk-tool-muted">idb on the host: {s.idbPath ?? "resolved on demand"}</div>
    </details>
  );
}
