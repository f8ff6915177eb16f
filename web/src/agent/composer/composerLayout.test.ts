import { describe, expect, it } from "vitest";
import { composerLayout, headerModelChip, headerTitle } from "./composerLayout";

const base = { windowWidth: 1280, controlsWidth: 700, mobile: false, agent: "claude", variants: 0 };

describe("the composer at a given width", () => {
  it.each([
    [
      "a wide window",
      {},
      {
        agentChip: true,
        agentIconOnly: false,
        variantButton: true,
        modeToggle: true,
        autoApproveToggle: false,
        compact: false,
        more: ["mode", "repo"],
      },
    ],
    ["Antigravity", { agent: "antigravity" }, { autoApproveToggle: true }],
    [
      "Antigravity on a phone",
      { agent: "antigravity", mobile: true, windowWidth: 390, controlsWidth: 370 },
      { autoApproveToggle: false, modeToggle: false },
    ],
    // 480 px: the agent chip keeps only its icon and the efforts move into "More controls".
    [
      "480 px with efforts",
      { windowWidth: 480, controlsWidth: 460, variants: 3 },
      { agentChip: true, agentIconOnly: true, variantButton: false, more: ["mode", "repo", "variant"] },
    ],
    ["480 px without efforts", { windowWidth: 480, controlsWidth: 460 }, { more: ["mode", "repo"] }],
    [
      "481 px",
      { windowWidth: 481, controlsWidth: 460, variants: 3 },
      { agentIconOnly: false, variantButton: true, more: ["mode", "repo"] },
    ],
    // 340 px: the agent chip goes, its list is in "More controls"; the row is compact.
    [
      "340 px",
      { windowWidth: 340, controlsWidth: 320, variants: 2 },
      { agentChip: false, compact: true, modeToggle: false, more: ["mode", "repo", "agent", "variant"] },
    ],
    ["341 px", { windowWidth: 341, controlsWidth: 339 }, { agentChip: true, compact: true }],
    ["controls of 340 px", { controlsWidth: 340 }, { compact: false, modeToggle: true }],
    ["not yet measured", { controlsWidth: 0 }, { compact: false }],
  ])("%s", (_name, over, expected) => {
    expect(composerLayout({ ...base, ...over })).toMatchObject(expected);
  });
});

describe("the chat header", () => {
  it.each([
    [960, "m", true],
    [959, "m", false],
    [1280, "", false],
  ])("window %d, model %j: model chip %s", (windowWidth, model, shown) => {
    expect(headerModelChip({ windowWidth, model })).toBe(shown);
  });

  const entries = [
    { id: "task:1", title: "Fix the login (@explore subagent)", cliSessionId: "ses-a" },
    { id: "cli:ses-b", title: "", cliSessionId: "ses-b" },
    { id: "cli:ses-c", title: "Listed C", cliSessionId: "ses-c" },
  ];
  const listed = [
    { id: "ses-b", title: "From the store" },
    { id: "ses-d", title: "Only listed" },
  ];
  it.each([
    [null, ""],
    [{ key: "task:1", cliSessionId: "ses-a" }, "Fix the login"],
    // An entry without a title falls back to the listed session's.
    [{ key: "cli:ses-b", cliSessionId: null }, "From the store"],
    // A conversation held under its task key whose entry is listed under the session.
    [{ key: "task:2", cliSessionId: "ses-c" }, "Listed C"],
    [{ key: "cli:ses-d", cliSessionId: null }, "Only listed"],
    [{ key: "task:9", cliSessionId: null }, ""],
  ])("active %j: %j", (active, title) => {
    expect(headerTitle(entries, active, listed)).toBe(title);
  });
});
