// The device preview panel: a target machine, its devices, the live picture and its controls.
// Its texts are English as the preview's own (no translation keys).
import { useEffect, useMemo, useRef, useState } from "react";
import "../tools.css";
import "./preview.css";
import { Channel, currentWindowLabel, emit, invoke, listen } from "../../frame/bridge";
import { createWebviewWindow } from "../../frame/platform";
import { showToast } from "../../frame/toastStore";
import { useUiStore } from "../../frame/uiStore";
import { SIM_PREVIEW_STATE_EVENT } from "../../frame/windowEvents";
import { groupDevices, noRunningText, pictureRect, stateStyle, videoBox, type SimDeviceRow } from "./devices";
import { realClock } from "./previewFormat";
import { rowLabel, useSimPreviewStore } from "./simPreviewStore";
import { SimPreviewStream, type StreamView, type VideoDecoderLike } from "./SimPreviewStream";

export const PREVIEW_WINDOW_LABEL = "velkor-sim-preview";

function makeStream(): SimPreviewStream {
  return new SimPreviewStream({
    invoke: (cmd, args) => invoke(cmd, args),
    listen: (event, fn) => listen(event, (e) => fn(e.payload as never)),
    emit: (event, payload) => emit(event, payload),
    channel: (onmessage) => new Channel(onmessage),
    clock: realClock,
    isConfigSupported: async (c) => {
      if (typeof VideoDecoder === "undefined") return false;
      const r = await VideoDecoder.isConfigSupported(c as VideoDecoderConfig);
      return r.supported === true;
    },
    createDecoder: (output, error) => {
      const d = new VideoDecoder({ output: (f) => output(f), error: (e) => error(e) });
      return {
        get decodeQueueSize() {
          return d.decodeQueueSize;
        },
        configure: (c) => d.configure(c as VideoDecoderConfig),
        decode: (f) =>
          d.decode(new EncodedVideoChunk({ type: f.key ? "key" : "delta", timestamp: f.timestamp, data: f.payload })),
        close: () => d.close(),
      } satisfies VideoDecoderLike;
    },
    label: currentWindowLabel(),
  });
}

export function previewWindowUrl(href: string, session: string, connection: string): string {
  const u = new URL(href);
  u.search = "";
  u.searchParams.set("simpreview", "1");
  u.searchParams.set("session", session);
  u.searchParams.set("connection", connection);
  const token = new URL(href).searchParams.get("token");
  if (token) u.searchParams.set("token", token);
  return u.toString();
}

// In the left panel it hydrates the store once it is the panel shown; elsewhere at once.
export function SimulatorPreviewPanel({
  separateWindow = false,
  shown = false,
}: {
  separateWindow?: boolean;
  shown?: boolean;
}) {
  const s = useSimPreviewStore();
  const inFront = useUiStore((u) => u.leftPanel === "simulator-preview" && u.leftPanelVisible);
  const active = separateWindow || shown || inFront;
  const viewerId = useMemo(() => `sim-${Math.random().toString(36).slice(2, 10)}`, []);
  const stream = useMemo(makeStream, []);
  const [view, setView] = useState<StreamView>({ info: null, running: false, error: null, stage: null, fps: 0 });
  const canvas = useRef<HTMLCanvasElement>(null);
  const stage = useRef<HTMLDivElement>(null);
  const [stageSize, setStageSize] = useState({ width: 360, height: 640 });
  const [shot, setShot] = useState<string | null>(null);
  const pressed = useRef(false);

  useEffect(() => {
    const un = stream.subscribe(setView);
    stream.sink = {
      draw(picture) {
        const f = picture as VideoFrame;
        const c = canvas.current;
        if (c) {
          if (c.width !== f.displayWidth || c.height !== f.displayHeight) {
            c.width = f.displayWidth;
            c.height = f.displayHeight;
          }
          c.getContext("2d")?.drawImage(f, 0, 0);
        }
        f.close?.();
      },
    };
    void stream.listenToCore();
    let unState: (() => void) | null = null;
    void listen<{ running: boolean }>(SIM_PREVIEW_STATE_EVENT, (e) => {
      const st = useSimPreviewStore.getState();
      if (e.payload.running) {
        if (!st.attachedViewerId && st.activeViewerId !== viewerId) {
          st.set({ attachedViewerId: viewerId });
          void stream.attach().then((ok) => {
            if (!ok && useSimPreviewStore.getState().attachedViewerId === viewerId)
              useSimPreviewStore.getState().set({ attachedViewerId: null });
          });
        }
      } else {
        useSimPreviewStore.getState().set({ attachedViewerId: null });
        stream.detach();
      }
    }).then((u) => (unState = u));
    if (separateWindow) {
      const q = new URLSearchParams(window.location.search);
      const session = q.get("session");
      const connection = q.get("connection");
      const go =
        session && connection
          ? useSimPreviewStore.getState().attachToSession(session, connection)
          : useSimPreviewStore.getState().hydrate();
      void go.then(async () => {
        if (await stream.attach()) useSimPreviewStore.getState().set({ attachedViewerId: viewerId });
      });
    }
    return () => {
      un();
      unState?.();
      stream.dispose();
    };
  }, [stream, viewerId, separateWindow]);

  useEffect(() => {
    if (active && !separateWindow) void useSimPreviewStore.getState().hydrate();
  }, [active, separateWindow]);

  useEffect(() => {
    const el = stage.current;
    if (!el || typeof ResizeObserver === "undefined") return;
    const ro = new ResizeObserver(() => setStageSize({ width: el.clientWidth, height: el.clientHeight }));
    ro.observe(el);
    return () => ro.disconnect();
  }, []);

  const p = s.probe;
  const { groups, hidden } = groupDevices(p?.devices ?? [], s.showStopped);
  const running = view.running;
  const viewer = s.activeViewerId === viewerId || s.attachedViewerId === viewerId;
  const busy = running || s.probing;
  const narrow = typeof window !== "undefined" && window.innerWidth <= 767;
  const box = view.info ? videoBox(stageSize, view.info, view.info.platform, narrow) : null;

  const openWindow = async () => {
    try {
      await createWebviewWindow({
        label: PREVIEW_WINDOW_LABEL,
        url: previewWindowUrl(window.location.href, s.sessionId ?? "local", s.connectionId),
        title: "Tarnix — Simulator preview",
        width: 440,
        height: 900,
        minWidth: 340,
        minHeight: 480,
        resizable: true,
        center: true,
      });
    } catch (err) {
      s.set({ status: `the preview window could not be opened: ${err instanceof Error ? err.message : String(err)}` });
      showToast("The simulator preview window could not be opened", "error");
    }
  };
  const stop = async () => {
    await stream.stop();
    s.set({ activeViewerId: null, attachedViewerId: null, selectedDevice: null, status: "stopped" });
  };
  const pointer = (action: "down" | "move" | "up") => (e: React.PointerEvent<HTMLCanvasElement>) => {
    if (!viewer || !running || !view.info) return;
    if (action === "down") {
      e.currentTarget.setPointerCapture?.(e.pointerId);
      e.currentTarget.focus();
      pressed.current = true;
    } else if (!pressed.current) return;
    if (action === "up") pressed.current = false;
    const pt = stream.toVideoCoords(
      e.clientX,
      e.clientY,
      pictureRect(e.currentTarget.getBoundingClientRect(), box?.frame ?? 0),
    );
    if (pt) void stream.sendTouch(action, pt).catch(() => {});
  };
  const action = (a: "home" | "rotate" | "lock") =>
    stream.deviceAction(a).catch((err) => showToast(String(err instanceof Error ? err.message : err), "error"));
  const screenshot = async () => {
    s.set({ status: "capturing screenshot…" });
    try {
      setShot(await stream.captureScreenshot());
      s.set({ status: null });
    } catch (err) {
      s.set({ status: null });
      showToast(String(err instanceof Error ? err.message : err), "error");
    }
  };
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
    <div className="vk-tool vk-sim" data-testid="sim-preview" dir="ltr">
      <div className="vk-view-head">
        <h2 className="vk-panel-title">Simulator preview</h2>
        <span className="vk-tool-muted">{p?.uname}</span>
        <span className="vk-header-fill" />
        {!separateWindow && (
          <button
            type="button"
            className="vk-button"
            disabled={running || !s.connectionId}
            onClick={() => void openWindow()}
            title="Open the simulator preview in its own window"
            aria-label="Open the simulator preview in its own window"
            data-testid="sim-window"
          >
            ⤢
          </button>
        )}
      </div>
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
      <div className="vk-tool-scroll">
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
        {s.status && (
          <div className="vk-tool-muted" data-testid="sim-status">
            {s.status}
          </div>
        )}
        {view.stage && (
          <div className="vk-tool-muted" data-testid="sim-stage">
            {view.stage}
          </div>
        )}
        {view.error && (
          <div className="vk-tool-error" data-testid="sim-error">
            {view.error}
          </div>
        )}
        {running && !viewer ? (
          <div className="vk-empty-state">Streaming in the other Simulator preview panel.</div>
        ) : (
          <div className="vk-sim-stage" ref={stage} hidden={!running}>
            <canvas
              ref={canvas}
              tabIndex={0}
              className="vk-sim-canvas"
              style={box ? { width: box.width, height: box.height, padding: box.frame } : undefined}
              onPointerDown={pointer("down")}
              onPointerMove={pointer("move")}
              onPointerUp={pointer("up")}
              onKeyDown={(e) => stream.handleKeyDown(e)}
              data-testid="sim-canvas"
            />
          </div>
        )}
        {running && viewer && (
          <div className="vk-tool-row">
            <button type="button" className="vk-button" onClick={() => void action("home")}>
              Home
            </button>
            <button type="button" className="vk-button" onClick={() => void action("rotate")}>
              Rotate
            </button>
            <button type="button" className="vk-button" onClick={() => void screenshot()}>
              Screenshot
            </button>
            <button type="button" className="vk-button" onClick={() => void action("lock")}>
              Lock
            </button>
            <button type="button" className="vk-button" onClick={() => void stop()} data-testid="sim-stop">
              {" "}
              Stop
            </button>
          </div>
        )}
        {shot && (
          <button type="button" className="vk-sim-shot" onClick={() => setShot(null)} title="tap to close">
            <img src={shot} alt="device screenshot" />
          </button>
        )}
        {view.info && (
          <div className="vk-tool-muted" data-testid="sim-info">
            {[
              view.info.platform === "ios" ? "iOS" : "Android",
              view.info.deviceName || "device",
              view.info.codec || "--",
              view.info.codecString || "--",
              `${view.info.width}×${view.info.height}`,
              `${view.fps} fps`,
            ].join(" · ")}
            {view.info.serverPath ? (view.info.serverUploaded ? " · server uploaded" : " · server cached") : ""}
          </div>
        )}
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
            One tap starts a device with these settings (1280 px / 4 Mbps / 30 fps by default). On iOS, max size becomes
            the idb capture scale and max fps the capture rate; bit rate has no idb equivalent. The iOS path rides a
            remote tunnel and therefore starts at 720 px / 20 fps until a value is set here.
          </div>
          {running && (
            <div className="vk-tool-muted">
              The settings are locked while a preview runs: a running stream keeps the values it was started with. Stop
              the preview to change them.
            </div>
          )}
          <div className="vk-tool-muted">adb on the host: {s.adbPath ?? "resolved on demand"}</div>
          <div className="vk-tool-muted">idb on the host: {s.idbPath ?? "resolved on demand"}</div>
        </details>
        {!running && (p?.devices ?? []).some((d) => d.ready) && (
          <div className="vk-tool-muted"> Tap a device to start</div>
        )}
      </div>
    </div>
  );
}
