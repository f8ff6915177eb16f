// The device preview panel: a target machine, its devices, the live picture and its controls.
// Its texts are English as the preview's own (no translation keys).
import { useEffect, useMemo, useRef, useState } from "react";
import "../tools.css";
import "./preview.css";
import { createWebviewWindow } from "../../frame/platform";
import { showToast } from "../../frame/toastStore";
import { useUiStore } from "../../frame/uiStore";
import { groupDevices, pictureRect, streamInfoText, videoBox } from "./devices";
import { useSimPreviewStore } from "./simPreviewStore";
import { AdvancedSettings, DeviceControls, DeviceList, MachineCard } from "./SimulatorPreviewParts";
import { usePreviewStream, useStageSize } from "./usePreviewStream";

export const PREVIEW_WINDOW_LABEL = "velkor-sim-preview";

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
  const { stream, view, canvas } = usePreviewStream(viewerId, separateWindow);
  const [shot, setShot] = useState<string | null>(null);
  const pressed = useRef(false);

  useEffect(() => {
    if (active && !separateWindow) void useSimPreviewStore.getState().hydrate();
  }, [active, separateWindow]);

  const { stage, stageSize } = useStageSize();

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
      <MachineCard s={s} busy={busy} hidden={hidden} />
      <div className="vk-tool-scroll">
        <DeviceList
          s={s}
          probe={p}
          groups={groups}
          hidden={hidden}
          running={running}
          viewerId={viewerId}
          stream={stream}
        />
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
          <DeviceControls
            onAction={(a) => void action(a)}
            onScreenshot={() => void screenshot()}
            onStop={() => void stop()}
          />
        )}
        {shot && (
          <button type="button" className="vk-sim-shot" onClick={() => setShot(null)} title="tap to close">
            <img src={shot} alt="device screenshot" />
          </button>
        )}
        {view.info && (
          <div className="vk-tool-muted" data-testid="sim-info">
            {streamInfoText(view.info, view.fps)}
          </div>
        )}
        <AdvancedSettings s={s} running={running} />
        {!running && (p?.devices ?? []).some((d) => d.ready) && (
          <div className="vk-tool-muted"> Tap a device to start</div>
        )}
      </div>
    </div>
  );
}
