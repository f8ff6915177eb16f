// The panel's picture: one stream per panel, drawn on its canvas, attached to the preview the
// core announces as running unless another panel of the page already shows it.
import { useEffect, useMemo, useRef, useState } from "react";
import { Channel, currentWindowLabel, emit, invoke, listen } from "../../frame/bridge";
import { SIM_PREVIEW_STATE_EVENT } from "../../frame/windowEvents";
import { realClock } from "./previewFormat";
import { useSimPreviewStore } from "./simPreviewStore";
import { SimPreviewStream, type StreamView, type VideoDecoderLike } from "./SimPreviewStream";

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

// A separate window attaches at once to the session its address names.
export function usePreviewStream(viewerId: string, separateWindow: boolean) {
  const stream = useMemo(makeStream, []);
  const [view, setView] = useState<StreamView>({ info: null, running: false, error: null, stage: null, fps: 0 });
  const canvas = useRef<HTMLCanvasElement>(null);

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

  return { stream, view, canvas };
}

// The size of the stage the picture is fitted into, as the layout gives it.
export function useStageSize() {
  const stage = useRef<HTMLDivElement>(null);
  const [stageSize, setStageSize] = useState({ width: 360, height: 640 });
  useEffect(() => {
    const el = stage.current;
    if (!el || typeof ResizeObserver === "undefined") return;
    const ro = new ResizeObserver(() => setStageSize({ width: el.clientWidth, height: el.clientHeight }));
    ro.observe(el);
    return () => ro.disconnect();
  }, []);
  return { stage, stageSize };
}
