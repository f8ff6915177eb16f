import { describe, expect, it } from "vitest";
import { quotaReader } from "./quotaCache";

describe("the shared quota answer", () => {
  it("asks once per agent within 60 s, again after it or when forced, and keeps a failure as null", async () => {
    let now = 0;
    const asked: string[] = [];
    let fail = false;
    const r = quotaReader(
      async (agent) => {
        asked.push(agent);
        if (fail) throw new Error("no");
        return { agent, updated_at: "", groups: [] };
      },
      () => now,
    );
    await Promise.all([r.read("antigravity"), r.read("Antigravity")]);
    now = 59_999;
    await r.read("antigravity");
    expect(asked).toEqual(["antigravity"]);
    now = 60_000;
    await r.read("antigravity");
    await r.read("antigravity", true);
    expect(asked).toHaveLength(3);
    fail = true;
    expect(await r.read("claude")).toBeNull();
    expect(await r.read("claude")).toBeNull();
    expect(asked).toEqual(["antigravity", "antigravity", "antigravity", "claude"]);
  });
});
