// The split panes of one tab: a tree of containers (children side by side, "v", or stacked, "h")
// whose leaves are terminal panes. Sizes are percents of the container, one per child.

export interface PaneLeaf {
  kind: "leaf";
  id: string;
  // The tab whose terminal the leaf shows; absent for a session opened inside the pane.
  tabId?: string;
  cwd?: string;
  command?: string;
  commandArgs?: string[];
  originalTitle?: string;
  customTitle?: string;
  // A new pane that waits for the user's choice.
  pending?: boolean;
}

export interface PaneContainer {
  kind: "container";
  id: string;
  dir: "v" | "h";
  children: PaneNode[];
  sizes: number[];
}

export type PaneNode = PaneLeaf | PaneContainer;
export type Side = "left" | "right" | "above" | "below";

export const MAX_LEAVES = 9;

export function defaultTree(tabId: string): PaneLeaf {
  return { kind: "leaf", id: `${tabId}-main`, tabId };
}

export function newLeafId(tabId: string, now = Date.now(), random = Math.random): string {
  let suffix = "";
  for (let i = 0; i < 6; i++) suffix += Math.floor(random() * 36).toString(36);
  return `${tabId}-${now}-${suffix}`;
}

export function leaves(node: PaneNode): PaneLeaf[] {
  return node.kind === "leaf" ? [node] : node.children.flatMap(leaves);
}

export function findLeaf(node: PaneNode, id: string): PaneLeaf | undefined {
  return leaves(node).find((l) => l.id === id);
}

// The smallest share a divider drag leaves to either neighbour.
export function minShare(leafCount: number): number {
  return Math.max(8, Math.min(20, Math.floor(100 / (2 * Math.max(1, leafCount)))));
}

const equalSizes = (n: number) => Array.from({ length: n }, () => 100 / n);

function mapNode(
  node: PaneNode,
  fn: (n: PaneNode, parent: PaneContainer | null) => PaneNode | undefined,
  parent: PaneContainer | null = null,
): PaneNode {
  const replaced = fn(node, parent);
  if (replaced !== undefined) return replaced;
  if (node.kind === "leaf") return node;
  return { ...node, children: node.children.map((c) => mapNode(c, fn, node)) };
}

export interface TabBasics {
  id: string;
  cwd?: string;
  command?: string;
}

// Splits beside a leaf. Inside a container of the same direction the new leaf joins it and every
// child gets the same share; otherwise the leaf and the new one share a new container 50/50.
export function splitLeaf(
  tree: PaneNode,
  leafId: string,
  side: Side,
  fresh: PaneLeaf,
  containerId: string,
  tab: TabBasics,
): PaneNode {
  if (leaves(tree).length >= MAX_LEAVES) return tree;
  const dir = side === "left" || side === "right" ? "v" : "h";
  const before = side === "left" || side === "above";
  return mapNode(tree, (node, parent) => {
    if (node.kind === "container" && node.dir === dir) {
      const i = node.children.findIndex((c) => c.kind === "leaf" && c.id === leafId);
      if (i >= 0) {
        const children = [...node.children];
        children.splice(before ? i : i + 1, 0, fresh);
        return { ...node, children, sizes: equalSizes(children.length) };
      }
    }
    if (node.kind === "leaf" && node.id === leafId && !(parent && parent.dir === dir)) {
      // The tab's own terminal stays with the leaf that showed it.
      const kept: PaneLeaf =
        node.tabId === undefined && node.cwd === undefined && !node.pending
          ? { ...node, tabId: tab.id, cwd: tab.cwd, command: tab.command }
          : node;
      return {
        kind: "container",
        id: containerId,
        dir,
        children: before ? [fresh, kept] : [kept, fresh],
        sizes: [50, 50],
      };
    }
    return undefined;
  });
}

// Splits around the whole tab: the new leaf above or below everything there is.
export function splitRoot(tree: PaneNode, side: "above" | "below", fresh: PaneLeaf, containerId: string): PaneNode {
  if (leaves(tree).length >= MAX_LEAVES) return tree;
  return {
    kind: "container",
    id: containerId,
    dir: "h",
    children: side === "above" ? [fresh, tree] : [tree, fresh],
    sizes: [50, 50],
  };
}

// Removes a leaf; the other children keep their sizes, and a container left with one child gives
// way to it. Answers null when the leaf was the last one.
export function removeLeaf(tree: PaneNode, leafId: string): PaneNode | null {
  if (tree.kind === "leaf") return tree.id === leafId ? null : tree;
  const children: PaneNode[] = [];
  const sizes: number[] = [];
  tree.children.forEach((child, i) => {
    const next = removeLeaf(child, leafId);
    if (next) {
      children.push(next);
      sizes.push(tree.sizes[i]);
    }
  });
  if (children.length === 0) return null;
  if (children.length === 1) return children[0];
  return { ...tree, children, sizes };
}

export function updateLeaf(
  tree: PaneNode,
  leafId: string,
  patch: Partial<Omit<PaneLeaf, "kind" | "id">> & { id?: string },
): PaneNode {
  return mapNode(tree, (node) => (node.kind === "leaf" && node.id === leafId ? { ...node, ...patch } : undefined));
}

// Moves the divider after child `index` by `delta` percent, each neighbour kept within
// [min, 100 - min].
export function resizeDivider(
  tree: PaneNode,
  containerId: string,
  index: number,
  delta: number,
  min: number,
): PaneNode {
  return mapNode(tree, (node) => {
    if (node.kind !== "container" || node.id !== containerId || index < 0 || index + 1 >= node.sizes.length)
      return undefined;
    const a = node.sizes[index];
    const b = node.sizes[index + 1];
    const lo = Math.max(min - a, b - (100 - min));
    const hi = Math.min(100 - min - a, b - min);
    const d = lo > hi ? 0 : Math.min(hi, Math.max(lo, delta));
    const sizes = [...node.sizes];
    sizes[index] = a + d;
    sizes[index + 1] = b - d;
    return { ...node, sizes };
  });
}

// The title of a tab with several panes, from the panes' names: one distinct name "<name> ×<n>",
// two "<a>, <b>", more "<a>, <b> +<rest>"; null when no pane has a name.
export function mergedTitle(names: (string | null | undefined)[], leafCount: number): string | null {
  const distinct = [...new Set(names.filter((n): n is string => !!n))];
  if (distinct.length === 0) return null;
  if (distinct.length === 1) return `${distinct[0]} ×${leafCount}`;
  if (distinct.length === 2) return `${distinct[0]}, ${distinct[1]}`;
  return `${distinct[0]}, ${distinct[1]} +${distinct.length - 2}`;
}

// The pane count a tab shows beside its title, or null where the title ends with it already (one
// distinct name "<name> ×<n>", or no names: "Merge Tabs (<n>)") or the tab has one pane.
export function paneCountBadge(title: string, panes: number): string | null {
  if (panes < 2 || title.endsWith(` ×${panes}`) || title.endsWith(`(${panes})`)) return null;
  return `(${panes})`;
}

// The terminal a leaf shows: the tab it points at while that tab exists, else its own session
// (a leaf opened with a session of its own, or a tab moved into it); null for a pane that still
// waits for a choice.
export function leafTerminal(leaf: PaneLeaf, tabIds: ReadonlySet<string>): string | null {
  if (leaf.pending) return null;
  if (leaf.tabId) return tabIds.has(leaf.tabId) ? leaf.tabId : null;
  return leaf.cwd !== undefined ? leaf.id : null;
}

// Every terminal some pane of some tab shows; a tab without a tree shows itself.
export function shownTerminals(tabIds: readonly string[], trees: Readonly<Record<string, PaneNode>>): Set<string> {
  const ids = new Set(tabIds);
  const shown = new Set<string>();
  for (const id of tabIds) {
    for (const leaf of leaves(trees[id] ?? defaultTree(id))) {
      const terminal = leafTerminal(leaf, ids);
      if (terminal) shown.add(terminal);
    }
  }
  return shown;
}

// The leaf that takes the room of a leaf being closed: the nearest leaf of the sibling before it,
// else of the sibling after it. Null for the only leaf or an unknown one.
export function successorLeaf(tree: PaneNode, leafId: string): PaneLeaf | null {
  if (tree.kind === "leaf") return null;
  const i = tree.children.findIndex((c) => c.kind === "leaf" && c.id === leafId);
  if (i >= 0) {
    if (tree.children.length < 2) return null;
    const before = i > 0 ? leaves(tree.children[i - 1]).at(-1) : undefined;
    return before ?? leaves(tree.children[i + 1])[0] ?? null;
  }
  for (const child of tree.children) {
    const found = successorLeaf(child, leafId);
    if (found) return found;
  }
  return null;
}

// The terminal of a tab that should have the keyboard: the one that had it last, while a pane
// still shows it, else the first pane's terminal.
export function focusTarget(tree: PaneNode, tabIds: ReadonlySet<string>, lastFocused?: string): string | null {
  const shown = leaves(tree)
    .map((l) => leafTerminal(l, tabIds))
    .filter((id): id is string => id !== null);
  if (lastFocused && shown.includes(lastFocused)) return lastFocused;
  return shown[0] ?? null;
}
