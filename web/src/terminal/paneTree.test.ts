import { describe, expect, it } from "vitest";
import {
  defaultTree,
  focusTarget,
  leaves,
  leafTerminal,
  MAX_LEAVES,
  mergedTitle,
  paneCountBadge,
  minShare,
  type PaneContainer,
  type PaneLeaf,
  type PaneNode,
  removeLeaf,
  resizeDivider,
  shownTerminals,
  splitLeaf,
  splitRoot,
  successorLeaf,
} from "./paneTree";

const tab = { id: "t1", cwd: "/src", command: "" };
let n = 0;
const fresh = (): PaneLeaf => ({ kind: "leaf", id: `p${++n}`, pending: true });
const shape = (node: PaneNode): unknown =>
  node.kind === "leaf"
    ? node.id
    : { [node.dir]: node.children.map(shape), sizes: node.sizes.map((s) => Math.round(s * 10) / 10) };

describe("splitting", () => {
  it("wraps a leaf in a new container 50/50, then joins a container of the same direction with equal shares", () => {
    let tree: PaneNode = defaultTree("t1");
    tree = splitLeaf(tree, "t1-main", "right", fresh(), "c1", tab);
    expect(shape(tree)).toEqual({ v: ["t1-main", "p1"], sizes: [50, 50] });
    tree = splitLeaf(tree, "t1-main", "right", fresh(), "c2", tab);
    expect(shape(tree)).toEqual({ v: ["t1-main", "p2", "p1"], sizes: [33.3, 33.3, 33.3] });
    tree = splitLeaf(tree, "p1", "below", fresh(), "c3", tab);
    expect(shape(tree)).toEqual({
      v: ["t1-main", "p2", { h: ["p1", "p3"], sizes: [50, 50] }],
      sizes: [33.3, 33.3, 33.3],
    });
    tree = splitRoot(tree, "above", fresh(), "c4");
    expect((tree as PaneContainer).dir).toBe("h");
    expect(leaves(tree).map((l) => l.id)).toEqual(["p4", "t1-main", "p2", "p1", "p3"]);
  });

  it("refuses a split past the limit of 9 panes", () => {
    let tree: PaneNode = defaultTree("t1");
    for (let i = 1; i < MAX_LEAVES; i++) tree = splitLeaf(tree, "t1-main", "left", fresh(), `c${i}`, tab);
    expect(leaves(tree)).toHaveLength(MAX_LEAVES);
    expect(splitLeaf(tree, "t1-main", "left", fresh(), "cx", tab)).toBe(tree);
    expect(splitRoot(tree, "below", fresh(), "cy")).toBe(tree);
  });
});

describe("closing", () => {
  it("keeps the other panes' sizes when the middle one goes", () => {
    const tree: PaneContainer = {
      kind: "container",
      id: "c",
      dir: "v",
      children: [defaultTree("a"), defaultTree("b"), defaultTree("c")],
      sizes: [20, 50, 30],
    };
    expect(shape(removeLeaf(tree, "b-main")!)).toEqual({ v: ["a-main", "c-main"], sizes: [20, 30] });
  });

  it("lets a container left with one child give way to it, and answers null for the last pane", () => {
    let tree: PaneNode = splitLeaf(defaultTree("t1"), "t1-main", "right", fresh(), "c1", tab);
    const other = leaves(tree)[1].id;
    tree = splitLeaf(tree, other, "below", fresh(), "c2", tab);
    const inner = leaves(tree)[2].id;
    tree = removeLeaf(tree, inner)!;
    expect(shape(tree)).toEqual({ v: ["t1-main", other], sizes: [50, 50] });
    expect(removeLeaf(removeLeaf(tree, other)!, "t1-main")).toBeNull();
  });
});

describe("dividers", () => {
  it.each([
    [1, 20],
    [2, 20],
    [3, 16],
    [5, 10],
    [9, 8],
  ])("minimum share with %i panes is %i percent", (count, min) => {
    expect(minShare(count)).toBe(min);
  });

  const pair: PaneContainer = {
    kind: "container",
    id: "c",
    dir: "v",
    children: [defaultTree("a"), defaultTree("b")],
    sizes: [50, 50],
  };
  it.each([
    [10, [60, 40]],
    [45, [80, 20]],
    [-45, [20, 80]],
  ])("moving by %i gives %j, within the minimum of 20", (delta, sizes) => {
    expect((resizeDivider(pair, "c", 0, delta, 20) as PaneContainer).sizes).toEqual(sizes);
  });
});

describe("the pane count beside a tab's title", () => {
  it.each([
    ["bash ×3", 3, null],
    ["Claude Code, src", 2, "(2)"],
    ["Terminal 1", 1, null],
    ["build ×2", 3, "(3)"],
    ["Merge Tabs (2)", 2, null],
    ["دمج علامات التبويب (4)", 4, null],
  ])("%s with %i panes: %s", (title, panes, badge) => {
    expect(paneCountBadge(title, panes)).toBe(badge);
  });
});

describe("merged titles", () => {
  it.each([
    [["bash", "bash", "bash"], 3, "bash ×3"],
    [["Claude Code", "src"], 2, "Claude Code, src"],
    [["a", "b", "c", "d", "a"], 5, "a, b +2"],
    [[null, undefined, ""], 3, null],
  ])("%j over %i panes: %s", (names, count, title) => {
    expect(mergedTitle(names, count)).toBe(title);
  });
});

describe("which terminal a pane shows", () => {
  const tabs = new Set(["t1", "t2"]);
  const leaf = (extra: Partial<PaneLeaf>): PaneLeaf => ({ kind: "leaf", id: "l1", ...extra });
  it.each<[string, PaneLeaf, string | null]>([
    ["the tab it points at", leaf({ tabId: "t2" }), "t2"],
    ["nothing once that tab went", leaf({ tabId: "t9" }), null],
    ["its own session", leaf({ cwd: "~" }), "l1"],
    ["a tab moved into it, under the tab's id", leaf({ id: "t7", cwd: "/src", command: "vim" }), "t7"],
    ["nothing while it waits for a choice", leaf({ pending: true }), null],
  ])("%s", (_, l, id) => {
    expect(leafTerminal(l, tabs)).toBe(id);
  });

  it("keeps every shown terminal of every tab, and no other", () => {
    // t1 split: its own terminal, a new session and a pending pane; t2 has no tree; t3 was moved
    // into t1's pane and is gone from the bar.
    const tree: PaneNode = {
      kind: "container",
      id: "c",
      dir: "v",
      children: [
        { kind: "leaf", id: "t1-main", tabId: "t1", cwd: "/src" },
        { kind: "leaf", id: "t1-1-abcdef", cwd: "~" },
        { kind: "leaf", id: "t3", cwd: "~", command: "top" },
        { kind: "leaf", id: "t1-2-abcdef", pending: true },
      ],
      sizes: [25, 25, 25, 25],
    };
    expect([...shownTerminals(["t1", "t2"], { t1: tree })].sort()).toEqual(["t1", "t1-1-abcdef", "t2", "t3"]);
    // The tab's own pane closed: its terminal is no longer shown even though the tab remains.
    const rest = removeLeaf(tree, "t1-main")!;
    expect(shownTerminals(["t1"], { t1: rest }).has("t1")).toBe(false);
  });
});

describe("where the keyboard goes", () => {
  // v[a, h[b, c], d]
  const tree: PaneNode = {
    kind: "container",
    id: "c1",
    dir: "v",
    children: [
      defaultTree("a"),
      { kind: "container", id: "c2", dir: "h", children: [defaultTree("b"), defaultTree("c")], sizes: [50, 50] },
      defaultTree("d"),
    ],
    sizes: [30, 40, 30],
  };
  it.each<[string, string | null]>([
    ["a-main", "b-main"],
    ["b-main", "c-main"],
    ["c-main", "b-main"],
    ["d-main", "c-main"],
    ["x", null],
  ])("closing %s hands it to %s", (closed, next) => {
    expect(successorLeaf(tree, closed)?.id ?? null).toBe(next);
  });

  it("returns to the pane that had it last while it is still shown, else the first", () => {
    const ids = new Set(["a", "b", "c", "d"]);
    expect(focusTarget(tree, ids, "c")).toBe("c");
    expect(focusTarget(tree, ids, "gone")).toBe("a");
    expect(focusTarget(tree, ids)).toBe("a");
    expect(focusTarget({ kind: "leaf", id: "p", pending: true }, ids)).toBeNull();
  });
});
