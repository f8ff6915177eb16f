import { describe, expect, it } from "vitest";
import { childChip, childPollDelay, childRail, childStatus, childTitle } from "./children";

const NOW = 1_800_000_000_000;
const child = (id: string, agoSeconds: number, extra = {}) => ({
  id,
  title: `${id} (@explore subagent)`,
  updated_at: NOW / 1000 - agoSeconds,
  agent: "explore",
  ...extra,
});

describe("an OpenCode session's children", () => {
  it.each([
    ["updated 50 s ago runs", child("a", 50), "running"],
    ["updated 95 s ago is done", child("b", 95), "done"],
    ["archived and old is cancelled", child("c", 200, { archived: true }), "cancelled"],
  ])("%s", (_, c, want) => {
    expect(childStatus(c, NOW)).toBe(want);
  });

  it("keeps a running child out of the rail and shows its chip only while the parent runs", () => {
    const list = [child("run50", 50), child("old", 300), child("older", 400)];
    expect(childRail(list, null, NOW).map((c) => c.id)).toEqual(["old", "older"]);
    expect(childChip(list, null, false, NOW)).toBeNull();
    expect(childChip(list, null, true, NOW)?.id).toBe("run50");
    // Fresh under 45 s it shows without the parent's turn.
    expect(childChip([child("fresh", 20)], null, false, NOW)?.id).toBe("fresh");
    // The open child is neither listed nor chipped.
    expect(childRail(list, "old", NOW).map((c) => c.id)).toEqual(["older"]);
    expect(childChip(list, "run50", true, NOW)).toBeNull();
  });

  it("removes subagent mentions from titles and cuts them to 60 characters", () => {
    expect(childTitle("Look around (@explore subagent)")).toBe("Look around");
    expect(childTitle("x".repeat(80))).toHaveLength(60);
  });

  it("polls every 2 s while something runs, else every 10 s", () => {
    expect(childPollDelay(true, [], NOW)).toBe(2000);
    expect(childPollDelay(false, [child("a", 50)], NOW)).toBe(2000);
    expect(childPollDelay(false, [child("a", 120)], NOW)).toBe(10_000);
  });
});
