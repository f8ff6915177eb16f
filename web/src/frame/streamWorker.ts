// The worker that reads the GTK window's stream for the page (see streamRelay.ts). The stream
// ends with its document; a failed or ended read hands nothing more over (the host then sends
// as scripts).
import { type FromStream, StreamRelay, type ToStream } from "./streamRelay";

const scope = self as unknown as {
  postMessage(message: FromStream, transfer: ArrayBuffer[]): void;
  onmessage: ((ev: MessageEvent<ToStream>) => void) | null;
};
const relay = new StreamRelay((message, transfer) => scope.postMessage(message, transfer));

async function read(url: string): Promise<void> {
  const response = await fetch(url);
  if (!response.ok || !response.body) return;
  const reader = response.body.getReader();
  for (;;) {
    const { value, done } = await reader.read();
    if (done) return;
    relay.push(value);
  }
}

let opened = false;
scope.onmessage = (ev) => {
  const message = ev.data;
  if ("open" in message) {
    if (opened) return;
    opened = true;
    read(message.open).catch(() => {});
  } else {
    relay.took();
  }
};
