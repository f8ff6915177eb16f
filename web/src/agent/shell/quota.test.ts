import { describe, expect, it } from "vitest";
import { type QuotaInfo, quotaAgent, quotaBadge, resetIn } from "./quota";

const NOW = Date.parse("2026-06-15T12:00:00Z");
const at = (s: number) => new Date(NOW + s * 1000).toISOString();
const texts = {
  fiveHour: "5h",
  weekly: "Weekly",
  resetsIn: (t: string) => `Resets in ${t}`,
  resetSoon: "Refreshing soon",
};

describe("which agent the badge is for", () => {
  it.each([
    [{ activeId: null, agentType: "claude", sessions: [] }, "antigravity"],
    [{ activeId: "cli:1", agentType: "antigravity", sessions: [{ id: "cli:1", agent: "claude" }] }, "claude"],
    [{ activeId: "task:1", agentType: "codex", sessions: [{ id: "task:1" }] }, "codex"],
    [{ activeId: "task:1", agentType: null, sessions: [] }, "antigravity"],
  ])("%j: %s", (feed, agent) => {
    expect(quotaAgent(feed)).toBe(agent);
  });
});

describe("reset texts", () => {
  it.each([
    [86_400 + 3 * 3600 + 120, "1d 3h"],
    [2 * 3600 + 5 * 60 + 30, "2h 5m"],
    [59 * 60 + 59, "59m"],
    [30, "0m"],
    [0, null],
    [-5, null],
  ])("%i s ahead: %s", (seconds, text) => {
    expect(resetIn(at(seconds), NOW)).toBe(text);
  });
});

describe("badge", () => {
  it("takes the Gemini group's lowest bucket and lists every group in the tooltip", () => {
    const quota: QuotaInfo = {
      groups: [
        { name: "Claude", buckets: [{ window: "5h", remaining_fraction: 0.05 }] },
        {
          name: "Gemini Pro",
          buckets: [
            { window: "5h", remaining_fraction: 0.456, reset_time: at(2 * 3600 + 60) },
            { window: "7d", remaining_fraction: 0.9, reset_time: at(-1) },
          ],
        },
      ],
    };
    expect(quotaBadge(quota, NOW, texts)).toEqual({
      label: "46%",
      color: "#f59e0b",
      tooltip: "Claude: 5h: 5%\nGemini Pro: 5h: 46% (Resets in 2h 1m), Weekly: 90% (Refreshing soon)",
    });
  });

  it.each([
    [0.199, "20%", "#ef4444"],
    [0.2, "20%", "#f59e0b"],
    [0.499, "50%", "#f59e0b"],
    [0.5, "50%", "#10b981"],
  ])("without a Gemini group the first one counts: %s gives %s in %s", (f, label, color) => {
    const badge = quotaBadge(
      {
        groups: [
          { name: "Other", buckets: [{ window: "5h", remaining_fraction: f }] },
          { name: "Second", buckets: [{ remaining_fraction: 0 }] },
        ],
      },
      NOW,
      texts,
    );
    expect([badge?.label, badge?.color]).toEqual([label, color]);
  });

  it.each([[null], [{}], [{ groups: [] }], [{ groups: [{ name: "g", buckets: [] }] }]])(
    "%j shows no badge",
    (quota) => {
      expect(quotaBadge(quota as QuotaInfo | null, NOW, texts)).toBeNull();
    },
  );
});
