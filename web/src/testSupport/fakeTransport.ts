// A transport for the Vitest suites: records what the page sends and lets a test answer it.
import { BridgeClient } from "../frame/bridge";
import type { IncomingMessage, Transport } from "../frame/transport";

export interface SentInvoke {
  t: "invoke";
  id: number;
  cmd: string;
  args: Record<string, unknown>;
}

// Answers an invoke at once: a value, or { error } for a rejection; undefined leaves it open.
export type Responder = (call: SentInvoke) => { value: unknown } | { error: string } | undefined;

export class FakeTransport implements Transport {
  sent: SentInvoke[] = [];
  private receiver: ((m: IncomingMessage) => void) | null = null;

  constructor(private responder?: Responder) {}

  send(text: string): void {
    const call = JSON.parse(text) as SentInvoke;
    this.sent.push(call);
    const answer = this.responder?.(call);
    if (!answer) return;
    // Answers come back later, as they would from the core.
    queueMicrotask(() => {
      if ("error" in answer) this.deliver({ t: "reply", id: call.id, ok: false, error: answer.error });
      else this.deliver({ t: "reply", id: call.id, ok: true, value: answer.value });
    });
  }

  setReceiver(receiver: (m: IncomingMessage) => void): void {
    this.receiver = receiver;
  }

  deliver(message: IncomingMessage): void {
    this.receiver?.(message);
  }

  calls(cmd: string): SentInvoke[] {
    return this.sent.filter((c) => c.cmd === cmd);
  }
}

export function fakeBridge(responder?: Responder): { transport: FakeTransport; client: BridgeClient } {
  const transport = new FakeTransport(responder);
  return { transport, client: new BridgeClient(transport) };
}
