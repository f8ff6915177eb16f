import { describe, expect, it } from "vitest";
import { BATCH_CHUNK_CHARS, BATCH_FLUSH_AT_CHARS, OutputBatcher } from "./outputBatcher";

// A widget that records writes, and a scheduler whose frames the test runs by hand.
function rig() {
  const writes: string[] = [];
  let frames: (() => void)[] = [];
  const batcher = new OutputBatcher({
    write: (text, done) => {
      writes.push(text);
      done();
    },
    schedule: (fn) => {
      frames.push(fn);
      return () => (frames = frames.filter((f) => f !== fn));
    },
  });
  const frame = () => {
    const now = frames;
    frames = [];
    now.forEach((f) => f());
  };
  return { batcher, writes, frame, scheduled: () => frames.length };
}

describe("OutputBatcher", () => {
  it("writes nothing until the frame, then small pushes together in one write", () => {
    const r = rig();
    r.batcher.push("ab");
    r.batcher.push("");
    r.batcher.push("cd");
    expect(r.writes).toEqual([]);
    expect(r.scheduled()).toBe(1);
    r.frame();
    expect(r.writes).toEqual(["abcd"]);
    expect(r.scheduled()).toBe(0);
  });

  it("drains a 1 MB burst in 8,192-character steps, one per frame, in order", () => {
    const r = rig();
    const burst = Array.from({ length: 1_000_000 }, (_, i) => String.fromCharCode(97 + (i % 26))).join("");
    for (let i = 0; i < burst.length; i += 100_000) r.batcher.push(burst.slice(i, i + 100_000));
    // Each push past the threshold writes one chunk at once.
    const immediate = r.writes.length;
    expect(immediate).toBeGreaterThan(0);
    let frames = 0;
    while (r.scheduled() > 0) {
      const before = r.writes.length;
      r.frame();
      frames++;
      expect(r.writes.length - before).toBe(1);
    }
    expect(r.writes.every((w) => w.length <= BATCH_CHUNK_CHARS)).toBe(true);
    expect(r.writes.join("")).toBe(burst);
    expect(frames + immediate).toBe(Math.ceil(burst.length / BATCH_CHUNK_CHARS));
  });

  it("flushes at once when the backlog reaches the threshold", () => {
    const r = rig();
    r.batcher.push("x".repeat(BATCH_FLUSH_AT_CHARS - 1));
    expect(r.writes).toEqual([]);
    r.batcher.push("y");
    expect(r.writes).toHaveLength(1);
    expect(r.writes[0]).toHaveLength(BATCH_CHUNK_CHARS);
  });

  it("writes at most one more chunk after disposal and ignores later pushes", () => {
    const r = rig();
    r.batcher.push("z".repeat(3 * BATCH_CHUNK_CHARS));
    r.batcher.dispose();
    r.batcher.push("late");
    r.frame();
    expect(r.writes).toEqual(["z".repeat(BATCH_CHUNK_CHARS)]);
    expect(r.scheduled()).toBe(0);
  });
});
