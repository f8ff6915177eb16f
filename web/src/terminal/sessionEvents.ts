// The panes of a page hear a terminal event through one listener of the core, handed on by
// session id. The core sends each event once per listener, so a listener per pane would carry
// every pane's output to the page once for each open pane, and a flood in one pane would crowd
// out the others' echoes that many times over.
import { listen, type EventHandler, type UnlistenFn } from "../frame/bridge";

export type Listen = <T>(event: string, handler: EventHandler<T>) => Promise<UnlistenFn>;

interface Shared {
  bySession: Map<string, Set<(payload: unknown) => void>>;
  users: number;
  registered: Promise<UnlistenFn>;
  // Set once the registration went through.
  unlisten: UnlistenFn | null;
}

export class SessionEvents {
  private shared = new Map<string, Shared>();

  constructor(private readonly listenFn: Listen) {}

  // Calls `handler` with the payload of every `event` whose session_id is `sessionId`; resolves
  // once the core sends the event, with the function that stops it.
  async listen<T extends { session_id: string }>(
    event: string,
    sessionId: string,
    handler: (payload: T) => void,
  ): Promise<UnlistenFn> {
    let entry = this.shared.get(event);
    if (!entry) {
      const bySession = new Map<string, Set<(payload: unknown) => void>>();
      const registered = this.listenFn<{ session_id?: unknown }>(event, (e) => {
        const id = e.payload?.session_id;
        if (typeof id !== "string") return;
        bySession.get(id)?.forEach((h) => h(e.payload));
      });
      const created: Shared = { bySession, users: 0, registered, unlisten: null };
      entry = created;
      this.shared.set(event, created);
      // A failed registration is not kept: the next pane tries again.
      registered.then(
        (un) => (created.unlisten = un),
        () => {
          if (this.shared.get(event) === created) this.shared.delete(event);
        },
      );
    }
    const own = entry;
    const h = handler as (payload: unknown) => void;
    let set = own.bySession.get(sessionId);
    if (!set) own.bySession.set(sessionId, (set = new Set()));
    set.add(h);
    own.users++;
    let done = false;
    const leave = () => {
      if (done) return;
      done = true;
      set.delete(h);
      if (set.size === 0 && own.bySession.get(sessionId) === set) own.bySession.delete(sessionId);
      if (--own.users > 0) return;
      if (this.shared.get(event) === own) this.shared.delete(event);
      if (own.unlisten) own.unlisten();
      else own.registered.then((un) => un()).catch(() => {});
    };
    try {
      await own.registered;
    } catch (err) {
      leave();
      throw err;
    }
    return leave;
  }
}

// Terminal output reaches the page as bytes where its socket takes binary messages: 10 MB of a
// flood is then neither escaped by the core nor parsed again by the page.
const AS_BYTES: Record<string, string> = { "pty-output": "data" };

// The page's own, on the page's bridge.
export const sessionEvents = new SessionEvents((event, handler) =>
  listen(event, handler, AS_BYTES[event] !== undefined ? { bytes: AS_BYTES[event] } : {}),
);
