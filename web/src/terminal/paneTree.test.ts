import { describe, expect, it } from "vitest";
import {
  defaultTree,
  leaves,
  MAX_LEAVES,
  mergedTitle,
  minShare,
  type PaneContainer,
  type PaneLeaf,
  type PaneNode,
  removeLeaf,
  resizeDivider,
  splitLeaf,
  splitRoot,
} from "./paneTree";

const tab = { id: "t1", cwd: "/src", command: "" };
let n = 0;
const fresh = (): PaneLeaf => ({ kind: "leaf", id: `p${++n}`, pending: true });
const shape = (node: PaneNode): unknown =>
  node.kind === "leaf" ? node.id : { [node.dir]: node.children.map(shape), sizes: node.sizes.map((s) => Math.round(s * 10) / 10) };

describe("splitting", () => {
  it("wraps a leaf in a new container 50/50, then joins a container of the same direction with equal shares", () => {
    let tree: PaneNode = defaultTree("t1");
    tree = splitLeaf(tree, "t1-main", "right", fresh(), "c1", tab);
    expect(shape(tree)).toEqual({ v: ["t1-main", "p1"], sizes: [50, 50] });
    tree = splitLeaf(tree, "t1-main", "right", fresh(), "c2", tab);
    expect(shape(tree)).toEqual({ v: ["t1-main", "p2", "p1"], sizes: [33.3, 33.3, 33.3] });
    tree = splitLeaf(tree, "p1", "below", fresh(), "c3", tab);
    expect(shape(tree)).toEqual({ v: ["t1-main", "p2", { h: ["p1", "p3"], sizes: [50, 50] }], sizes: [33.3, 33.3, 33.3] });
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

  const pair: PaneContainer = { kind: "container", id: "c", dir: "v", children: [defaultTree("a"), defaultTree("b")], sizes: [50, 50] };
  it.each([
    [10, [60, 40]],
    [45, [80, 20]],
    [-45, [20, 80]],
  ])("moving by %i gives %j, within the minimum of 20", (delta, sizes) => {
    expect((resizeDivider(pair, "c", 0, delta, 20) as PaneContainer).sizes).toEqual(sizes);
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
