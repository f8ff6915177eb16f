import { describe, expect, it } from "vitest";
import { type CommitEntry, diffRows, layoutGraph, matchesSearch, relativeDate } from "./historyModel";

const commit = (hash: string, parents: string, message = hash): CommitEntry => ({
  hash,
  parents,
  author: "Ann",
  email: "a@x",
  date: "",
  message,
  refs: "",
});
const lanes = (commits: CommitEntry[]) => layoutGraph(commits).nodes.map((n) => [n.hash, n.lane]);

describe("lane layout", () => {
  it.each([
    [
      "linear",
      [commit("c", "b"), commit("b", "a"), commit("a", "")],
      [
        ["c", 0],
        ["b", 0],
        ["a", 0],
      ],
    ],
    [
      "a merge of a two-commit branch",
      [commit("m", "p b2"), commit("b2", "b1"), commit("b1", "p"), commit("p", "")],
      [
        ["m", 0],
        ["b2", 1],
        ["b1", 1],
        ["p", 0],
      ],
    ],
    [
      "two children of one parent",
      [commit("x", "p"), commit("y", "p"), commit("p", "")],
      [
        ["x", 0],
        ["y", 1],
        ["p", 0],
      ],
    ],
    [
      "octopus",
      [commit("o", "a b c"), commit("a", "r"), commit("b", "r"), commit("c", "r"), commit("r", "")],
      [
        ["o", 0],
        ["a", 0],
        ["b", 1],
        ["c", 2],
        ["r", 0],
      ],
    ],
  ])("%s", (_name, commits, expected) => {
    expect(lanes(commits)).toEqual(expected);
  });

  it("colours lane 0 green, others from the palette; edges to another lane take the parent lane's colour", () => {
    const g = layoutGraph([commit("m", "p b"), commit("b", "p"), commit("p", "")]);
    expect(g.nodes.map((n) => n.colour)).toEqual(["#98c379", "#61afef", "#98c379"]);
    expect(g.maxLane).toBe(1);
    // m -> p (same lane), m -> b (lane 1), b -> p (lane 0, palette entry 0)
    expect(g.edges.map((e) => [e.fromX, e.fromY, e.toX, e.toY, e.colour])).toEqual([
      [34, 39, 34, 115, "#98c379"],
      [34, 39, 62, 77, "#61afef"],
      [62, 77, 34, 115, "#e06c75"],
    ]);
  });
});

describe("relative dates", () => {
  const now = new Date("2026-06-30T12:00:00Z");
  const ago = (days: number) => {
    const d = new Date(now.getTime() - days * 86_400_000 - 3_600_000);
    const iso = d.toISOString();
    return `${iso.slice(0, 10)} ${iso.slice(11, 19)} +0000`;
  };
  it.each([
    [0, { key: "today" }],
    [1, { key: "yesterday" }],
    [29, { key: "daysAgo", n: 29 }],
    [30, { key: "weeksAgo", n: 4 }],
    [45, { key: "weeksAgo", n: 6 }],
    [364, { key: "weeksAgo", n: 52 }],
    [365, { key: "yearsAgo", n: 1 }],
  ])("%i days", (days, expected) => {
    expect(relativeDate(ago(days), now)).toEqual(expected);
  });
  it("reads the offset and shows an unparsable date as given", () => {
    expect(relativeDate("2026-06-30 01:30:00 +0200", now)).toEqual({ key: "today" });
    expect(relativeDate("2026-06-29 23:30:00 -0200", now)).toEqual({ key: "today" });
    expect(relativeDate("sometime", now)).toEqual({ key: null, text: "sometime" });
  });
});

describe("diff rows", () => {
  it("drops only the header before the first hunk", () => {
    const diff = [
      "diff --git a/n b/n",
      "index 1..2 100644",
      "--- a/n",
      "+++ b/n",
      "@@ -1,3 +1,3 @@",
      " keep",
      "--- note",
      "+++ plus",
      "-old",
      "+new",
      "",
    ].join("\n");
    expect(diffRows(diff)).toEqual([
      { marker: "@@", text: "@@ -1,3 +1,3 @@" },
      { marker: " ", text: "keep" },
      { marker: "-", text: "-- note" },
      { marker: "+", text: "++ plus" },
      { marker: "-", text: "old" },
      { marker: "+", text: "new" },
    ]);
  });
});

describe("search", () => {
  it.each([
    ["FIX", true],
    ["ann", true],
    ["ABC12", true],
    ["zzz", false],
    ["  ", true],
  ])("%j", (q, hit) => expect(matchesSearch({ ...commit("abc123def", ""), message: "Fix the build" }, q)).toBe(hit));
});
