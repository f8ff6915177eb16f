// The page-side bridge as one object on the window, the way every script of the page (and a
// browser driving the page) reaches the core without importing the frame's modules.
import { Channel, currentWindowLabel, emit, emitTo, invoke, listen, once } from "./bridge";

export interface PageBridge {
  invoke: typeof invoke;
  listen: typeof listen;
  once: typeof once;
  emit: typeof emit;
  emitTo: typeof emitTo;
  Channel: typeof Channel;
  label: () => string;
}

declare global {
  interface Window {
    __VLKR__?: PageBridge;
  }
}

export function installPageBridge(target: Window): void {
  target.__VLKR__ = Object.freeze({ invoke, listen, once, emit, emitTo, Channel, label: currentWindowLabel });
}
