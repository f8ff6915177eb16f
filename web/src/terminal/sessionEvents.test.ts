import { describe, expect, it } from "vitest";
import type { EventHandler } from "../frame/bridge";
import { SessionEvents } from "./sessionEvents";

// A core that records its listeners; `fail` makes the next registration fail.
function core() {
  const listeners = new Map<number, { event: string; handler: EventHandler }>();
  let next = 1;
  const c = {
    fail: false,
    registered: 0,
    listeners,
    send(event: string, payload: unknown) {
      for (const [id, l] of [...listeners]) if (l.event === event) l.handler({ event, id, payload });
    },
    events: new SessionEvents(async (event, handler) => {
      if (c.fail) {
        c.fail = false;
        throw new Error("refused");
      }
      const id = next++;
      c.registered++;
      listeners.set(id, { event, handler: handler as EventHandler });
      return () => listeners.delete(id);
    }),
  };
  return c;
}

describe("SessionEvents", () => {
  it("hears an event through one listener of the core, whatever the number of panes", async () => {
    const c = core();
    const got: string[] = [];
    const panes = ["t1", "t2", "t3"];
    const off = await Promise.all(
      panes.map((id) =>
        c.events.listen<{ session_id: string; data: string }>("pty-output", id, (p) => got.push(`${id}:${p.data}`)),
      ),
    );
    await c.events.listen("pty-exited", "t1", () => got.push("t1 exited"));
    expect(c.registered).toBe(2);
    c.send("pty-output", { session_id: "t2", data: "a" });
    c.send("pty-output", { session_id: "t9", data: "nobody's" });
    c.send("pty-output", { data: "no session" });
    c.send("pty-exited", { session_id: "t1" });
    c.send("pty-output", { session_id: "t1", data: "b" });
    expect(got).toEqual(["t2:a", "t1 exited", "t1:b"]);
    off.forEach((f) => f());
  });

  // Panes leave in any order; the core's listener goes with the last of them, and a pane that
  // comes later gets a new one.
  it.each([{ order: [0, 1, 2] }, { order: [2, 0, 1] }, { order: [1, 1, 2, 0] }])(
    "lets go of the core's listener with the last pane, leaving in order $order",
    async ({ order }) => {
      const c = core();
      const got: string[] = [];
      const ids = ["a", "b", "a"];
      const off = await Promise.all(ids.map((id, i) => c.events.listen("pty-output", id, () => got.push(`${i}`))));
      const left = new Set<number>();
      for (const i of order) {
        off[i]();
        left.add(i);
        got.length = 0;
        c.send("pty-output", { session_id: "a", data: "" });
        c.send("pty-output", { session_id: "b", data: "" });
        expect(got.sort()).toEqual([0, 1, 2].filter((j) => !left.has(j)).map(String));
        expect(c.listeners.size).toBe(left.size === 3 ? 0 : 1);
      }
      await c.events.listen("pty-output", "a", () => got.push("again"));
      expect(c.registered).toBe(2);
      c.send("pty-output", { session_id: "a", data: "" });
      expect(got.at(-1)).toBe("again");
    },
  );

  it("fails the panes whose registration failed and registers again for the next", async () => {
    const c = core();
    c.fail = true;
    await expect(c.events.listen("pty-output", "a", () => {})).rejects.toThrow("refused");
    const got: string[] = [];
    await c.events.listen<{ session_id: string; data: string }>("pty-output", "a", (p) => got.push(p.data));
    c.send("pty-output", { session_id: "a", data: "ok" });
    expect(got).toEqual(["ok"]);
    expect(c.listeners.size).toBe(1);
  });
});
