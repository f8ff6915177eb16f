import { describe, expect, it } from "vitest";
import {
  ageBucket,
  canRenameAndDelete,
  drawnRows,
  groupSessions,
  type GroupingInput,
  hasRowMenu,
  isSubagentSession,
  keptIds,
  putFirst,
  relativeAge,
  rovingTarget,
  rowMenuKeys,
  shownTitle,
  type SidebarSession,
  subagentName,
  tabbableRow,
} from "./sessions";

const NOW = Date.parse("2026-06-15T12:00:00Z");
const ago = (ms: number) => new Date(NOW - ms).toISOString();
const H = 3_600_000;

const s = (id: string, over: Partial<SidebarSession> = {}): SidebarSession => ({
  id,
  title: id,
  updatedAt: ago(H),
  running: false,
  ...over,
});

const group = (over: Partial<GroupingInput>) => {
  const { groups, hiddenSubagentCount } = groupSessions({
    sessions: [],
    activeId: null,
    search: "",
    hideSubagents: false,
    pinned: [],
    hidden: [],
    now: NOW,
    ...over,
  });
  return {
    shape: Object.fromEntries(groups.map((g) => [g.key, g.sessions.map((x) => x.id)])),
    order: groups.map((g) => g.key),
    hiddenSubagentCount,
    groups,
  };
};

describe("what an entry is", () => {
  it.each([
    [{ title: "plain", parent_id: "ses_1" }, true],
    [{ title: "Explore repo (@explore subagent)" }, true],
    [{ title: "x (@my_agent-2 subagent) y" }, true],
    [{ title: "x (@bad name subagent)" }, false],
    [{ title: "x", agent: "  SubAgent " }, true],
    [{ title: "x", agent: "claude", parent_id: "" }, false],
    [{ title: "x", parent_id: null }, false],
  ])("%j is a subagent session: %s", (fields, expected) => {
    expect(isSubagentSession(fields)).toBe(expected);
  });

  it("takes the subagent's name as a tag and drops it from the shown title", () => {
    expect(subagentName("Explore repo (@explore subagent)")).toBe("explore");
    expect(shownTitle("Explore repo (@explore subagent)")).toBe("Explore repo");
    expect(shownTitle("(@explore subagent)")).toBe("");
  });

  it.each([
    ["pdl:1", true, true],
    ["cli:abc", true, false],
    ["task:7", false, false],
    ["abc", false, false],
  ])("%s has a row menu: %s; rename and delete: %s", (id, menu, rename) => {
    expect(hasRowMenu(id)).toBe(menu);
    expect(canRenameAndDelete(id)).toBe(rename);
  });
});

describe("age", () => {
  it.each([
    [ago(0), "today", { unit: "now" }],
    [ago(59_000), "today", { unit: "now" }],
    [ago(61_000), "today", { unit: "m", n: 1 }],
    [ago(23 * H), "today", { unit: "h", n: 23 }],
    [ago(26 * H), "yesterday", { unit: "d", n: 1 }],
    [ago(48 * H), "thisWeek", { unit: "d", n: 2 }],
    [ago(6 * 24 * H + H), "thisWeek", { unit: "d", n: 6 }],
    [ago(7 * 24 * H), "older", { unit: "d", n: 7 }],
    [ago(-60_000), "older", null],
    [ago(731 * 24 * H), "older", null],
    ["not a date", "older", null],
    ["", "older", null],
  ])("%s falls under %s and shows %j", (updatedAt, bucket, age) => {
    expect(ageBucket(updatedAt, NOW)).toBe(bucket);
    expect(relativeAge(updatedAt, NOW)).toEqual(age);
  });
});

describe("grouping", () => {
  it("orders the groups pinned, by age, subagents, hidden subagents, hidden", () => {
    const r = group({
      sessions: [
        s("cli:old", { updatedAt: "garbage" }),
        s("cli:hid"),
        s("cli:sub", { parent_id: "p" }),
        s("cli:subhid", { parent_id: "p" }),
        s("cli:today"),
        s("cli:pin", { updatedAt: ago(30 * 24 * H) }),
        s("cli:week", { updatedAt: ago(3 * 24 * H) }),
        s("cli:yday", { updatedAt: ago(26 * H) }),
      ],
      pinned: ["cli:pin"],
      hidden: ["cli:hid", "cli:subhid"],
    });
    expect(r.order).toEqual([
      "pinned",
      "today",
      "yesterday",
      "thisWeek",
      "older",
      "subagents",
      "hiddenSubagents",
      "hidden",
    ]);
    expect(r.shape).toEqual({
      pinned: ["cli:pin"],
      today: ["cli:today"],
      yesterday: ["cli:yday"],
      thisWeek: ["cli:week"],
      older: ["cli:old"],
      subagents: ["cli:sub"],
      hiddenSubagents: ["cli:subhid"],
      hidden: ["cli:hid"],
    });
  });

  it.each<[string, Partial<GroupingInput>, Record<string, string[]>, number]>([
    [
      "a running subagent stays under subagents while the switch hides the others",
      {
        sessions: [s("cli:a", { parent_id: "p", running: true }), s("cli:b", { parent_id: "p" })],
        hideSubagents: true,
      },
      { subagents: ["cli:a"], hiddenSubagents: ["cli:b"] },
      1,
    ],
    [
      "the active subagent stays too, and hidden subagents come before the switched-off ones",
      {
        sessions: [s("cli:a", { parent_id: "p" }), s("cli:b", { parent_id: "p" }), s("cli:c", { parent_id: "p" })],
        activeId: "cli:a",
        hidden: ["cli:c"],
        hideSubagents: true,
      },
      { subagents: ["cli:a"], hiddenSubagents: ["cli:c", "cli:b"] },
      2,
    ],
    [
      "a pinned session that is hidden is under hidden, not pinned",
      { sessions: [s("pdl:1")], pinned: ["pdl:1"], hidden: ["pdl:1"] },
      { hidden: ["pdl:1"] },
      0,
    ],
    [
      "a hidden session that runs or is active is drawn in its place",
      { sessions: [s("cli:r", { running: true }), s("cli:act")], hidden: ["cli:r", "cli:act"], activeId: "cli:act" },
      { today: ["cli:r", "cli:act"] },
      0,
    ],
    [
      "searching filters by title and sets the switch aside",
      {
        sessions: [
          s("cli:a", { title: "Fix Login", parent_id: "p" }),
          s("cli:b", { title: "login page" }),
          s("cli:c", { title: "other" }),
        ],
        search: "  LOGIN ",
        hideSubagents: true,
      },
      { today: ["cli:b"], subagents: ["cli:a"] },
      0,
    ],
    [
      "pins of sessions not listed now draw nothing",
      { sessions: [s("cli:a")], pinned: ["cli:gone", "pdl:gone"], hidden: ["cli:other"] },
      { today: ["cli:a"] },
      0,
    ],
  ])("%s", (_, input, shape, count) => {
    const r = group(input);
    expect(r.shape).toEqual(shape);
    expect(r.hiddenSubagentCount).toBe(count);
  });

  it("keeps a folded group's rows out of the drawn order unless it holds the active or a running session", () => {
    const { groups } = group({
      sessions: [
        s("cli:a"),
        s("cli:b", { updatedAt: ago(26 * H) }),
        s("cli:c", { updatedAt: ago(26 * H), running: true }),
        s("cli:d", { updatedAt: "x" }),
      ],
    });
    const ids = (c: Record<string, boolean>) => drawnRows(groups, c).map((x) => x.id);
    expect(ids({})).toEqual(["cli:a", "cli:b", "cli:c", "cli:d"]);
    expect(ids({ today: true, older: true })).toEqual(["cli:b", "cli:c"]);
    expect(ids({ yesterday: true })).toEqual(["cli:a", "cli:b", "cli:c", "cli:d"]);
  });
});

describe("pins and hides", () => {
  it("puts the newest first and drops the oldest past 50", () => {
    let pins: string[] = [];
    for (let i = 1; i <= 51; i++) pins = putFirst(pins, `cli:${i}`);
    expect(pins).toHaveLength(50);
    expect(pins[0]).toBe("cli:51");
    expect(pins).not.toContain("cli:1");
    expect(putFirst(pins, "cli:30").slice(0, 2)).toEqual(["cli:30", "cli:51"]);
    expect(putFirst(pins, "cli:30")).toHaveLength(50);
  });

  it.each<[unknown, string[]]>([
    [
      ["cli:elsewhere", "pdl:9", "task:1", 4, "cli:elsewhere", "x"],
      ["cli:elsewhere", "pdl:9"],
    ],
    [Array.from({ length: 60 }, (_, i) => `pdl:${i}`), Array.from({ length: 50 }, (_, i) => `pdl:${i}`)],
    [{ a: 1 }, []],
    ["cli:1", []],
  ])("keeps of the stored list %j only the forms with a menu, listed now or not", (raw, kept) => {
    expect(keptIds(raw)).toEqual(kept);
  });
});

describe("keyboard", () => {
  const ids = ["a", "b", "c"];
  it.each([
    ["b", "ArrowDown", "c"],
    ["c", "ArrowDown", "c"],
    ["b", "ArrowUp", "a"],
    ["a", "ArrowUp", "a"],
    ["b", "Home", "a"],
    ["a", "End", "c"],
    [null, "ArrowDown", "a"],
    ["b", "Enter", null],
  ])("from %s, %s goes to %s", (from, key, to) => {
    expect(rovingTarget(ids, from, key)).toBe(to);
  });

  it.each([
    ["b", "c", "b"],
    [null, "c", "c"],
    ["gone", "also gone", "a"],
    [null, null, "a"],
  ])("with %s focused and %s active, row %s is tabbable", (focused, active, row) => {
    expect(tabbableRow(ids, focused, active)).toBe(row);
  });
});

describe("a row's menu", () => {
  it.each([
    [true, false, false, ["rename", "pin", "hide", "delete"]],
    [true, true, true, ["rename", "unpin", "unhide", "delete"]],
    [false, false, true, ["pin", "unhide"]],
    [false, true, false, ["unpin", "hide"]],
  ])("renamable %s, pinned %s, hidden %s: %j", (renamable, pinned, hidden, keys) =>
    expect(rowMenuKeys(renamable, pinned, hidden)).toEqual(keys),
  );
});
