import { Terminal } from "@xterm/xterm";
import { describe, expect, it } from "vitest";
import { writeTimed } from "./terminalWidget";

const line = (term: Terminal) => term.buffer.active.getLine(term.buffer.active.cursorY)?.translateToString(true);

describe("timed writes", () => {
  // `typed`: the widget was typed in before the write; `afterKey`: the pane says so.
  it.each([
    { name: "the echo of a key the pane saw is parsed inside the call", typed: true, afterKey: true, atOnce: true },
    { name: "output with no key before waits for the widget's own task", typed: false, afterKey: false, atOnce: false },
    {
      name: "after a key the pane did not see, the text still gets its own task",
      typed: true,
      afterKey: false,
      atOnce: false,
    },
  ])("$name", async ({ typed, afterKey, atOnce }) => {
    const term = new Terminal({ allowProposedApi: true });
    if (typed) term.input("k", true);
    let ms = -1;
    const finished = new Promise<void>((resolve) =>
      writeTimed(
        term,
        "echo",
        (spent) => {
          ms = spent;
          resolve();
        },
        afterKey,
      ),
    );
    expect(ms >= 0).toBe(atOnce);
    await finished;
    expect(line(term)).toBe("echo");
    expect(ms).toBeGreaterThanOrEqual(0);
    term.dispose();
  });
});
