// The worker that reads the test host's socket for the page (see socketRelay.ts).
import { type FromSocket, SocketRelay, type ToSocket } from "./socketRelay";

const scope = self as unknown as {
  postMessage(message: FromSocket, transfer: ArrayBuffer[]): void;
  onmessage: ((ev: MessageEvent<ToSocket>) => void) | null;
};
const relay = new SocketRelay(
  (url) => new WebSocket(url),
  (message, transfer) => scope.postMessage(message, transfer),
);
scope.onmessage = (ev) => relay.receive(ev.data);
