// The history and graph views' pure parts: dates, the search, diff rows and the lane layout.

export interface CommitEntry {
  hash: string;
  parents: string;
  author: string;
  email: string;
  date: string;
  message: string;
  refs: string;
}

export interface CommitFile {
  path: string;
  change_type: string;
  insertions: number;
  deletions: number;
}

export interface CommitDetail extends Omit<CommitEntry, "parents"> {
  files: CommitFile[];
}

// git's "2026-01-02 10:11:12 +0100" as a moment; null when it does not read as one.
export function parseGitDate(text: string): Date | null {
  const iso = text
    .trim()
    .replace(" ", "T")
    .replace(/\s*([+-]\d{2})(\d{2})$/, "$1:$2");
  const d = new Date(iso);
  return Number.isNaN(d.getTime()) ? null : d;
}

export type RelativeDate =
  | { key: "today" | "yesterday" }
  | { key: "daysAgo" | "weeksAgo" | "yearsAgo"; n: number }
  | { key: null; text: string };

const DAY_MS = 86_400_000;

export function relativeDate(text: string, now: Date): RelativeDate {
  const d = parseGitDate(text);
  if (!d) return { key: null, text };
  const days = Math.floor((now.getTime() - d.getTime()) / DAY_MS);
  if (days <= 0) return { key: "today" };
  if (days === 1) return { key: "yesterday" };
  if (days < 30) return { key: "daysAgo", n: days };
  if (days < 365) return { key: "weeksAgo", n: Math.floor(days / 7) };
  return { key: "yearsAgo", n: Math.floor(days / 365) };
}

export function matchesSearch(c: CommitEntry, query: string): boolean {
  const q = query.trim().toLowerCase();
  if (!q) return true;
  return c.message.toLowerCase().includes(q) || c.author.toLowerCase().includes(q) || c.hash.toLowerCase().includes(q);
}

export const refList = (refs: string) =>
  refs
    .split(", ")
    .map((r) => r.trim())
    .filter(Boolean);

export type DiffMarker = "@@" | "+" | "-" | " ";
export interface DiffRow {
  marker: DiffMarker;
  text: string;
}

// Only the file header before the first hunk is dropped: inside a hunk a removed "-- note"
// reads "--- note" and must stay a row.
export function diffRows(diff: string): DiffRow[] {
  const lines = diff.split("\n");
  if (lines.length > 0 && lines[lines.length - 1] === "") lines.pop();
  const first = lines.findIndex((l) => l.startsWith("@@"));
  if (first < 0) return [];
  return lines.slice(first).map((l) => {
    if (l.startsWith("@@")) return { marker: "@@", text: l };
    if (l.startsWith("+")) return { marker: "+", text: l.slice(1) };
    if (l.startsWith("-")) return { marker: "-", text: l.slice(1) };
    return { marker: " ", text: l.startsWith(" ") ? l.slice(1) : l };
  });
}

export const LANE_ZERO_COLOUR = "#98c379";
export const PALETTE = ["#e06c75", "#61afef", "#98c379", "#d19a66", "#c678dd", "#56b6c2", "#528bff", "#be5046"];
export const ROW_HEIGHT = 38;
export const LANE_WIDTH = 28;
export const PADDING = 20;

export const laneColour = (lane: number) => (lane === 0 ? LANE_ZERO_COLOUR : PALETTE[lane % PALETTE.length]);
export const nodeX = (lane: number) => PADDING + lane * LANE_WIDTH + LANE_WIDTH / 2;
export const nodeY = (row: number) => PADDING + row * ROW_HEIGHT + ROW_HEIGHT / 2;
export const graphWidth = (maxLane: number) => Math.max((maxLane + 1) * LANE_WIDTH + 40, 80);

export interface GraphNode {
  hash: string;
  message: string;
  author: string;
  date: string;
  refs: string;
  row: number;
  lane: number;
  colour: string;
  parents: string[];
}

export interface GraphEdge {
  fromX: number;
  fromY: number;
  toX: number;
  toY: number;
  colour: string;
}

export interface GraphLayout {
  nodes: GraphNode[];
  edges: GraphEdge[];
  maxLane: number;
}

// Commits newest first; each lane waits for one parent hash.
export function layoutGraph(commits: CommitEntry[]): GraphLayout {
  const waiting: (string | null)[] = [];
  const lowestFree = () => {
    const i = waiting.indexOf(null);
    return i < 0 ? waiting.length : i;
  };
  const nodes: GraphNode[] = [];
  let maxLane = 0;
  commits.forEach((c, row) => {
    let lane = waiting.indexOf(c.hash);
    if (lane >= 0) waiting[lane] = null;
    else lane = lowestFree();
    const parents = c.parents.split(/\s+/).filter(Boolean);
    parents.forEach((p, i) => {
      if (waiting.includes(p)) return;
      const at = i === 0 ? lane : lowestFree();
      waiting[at] = p;
    });
    maxLane = Math.max(maxLane, lane);
    nodes.push({
      hash: c.hash,
      message: c.message,
      author: c.author,
      date: c.date,
      refs: c.refs,
      row,
      lane,
      colour: laneColour(lane),
      parents,
    });
  });
  const byHash = new Map(nodes.map((n) => [n.hash, n]));
  const edges: GraphEdge[] = [];
  for (const n of nodes) {
    for (const p of n.parents) {
      const to = byHash.get(p);
      if (!to) continue;
      edges.push({
        fromX: nodeX(n.lane),
        fromY: nodeY(n.row),
        toX: nodeX(to.lane),
        toY: nodeY(to.row),
        colour: to.lane === n.lane ? n.colour : PALETTE[to.lane % PALETTE.length],
      });
    }
  }
  return { nodes, edges, maxLane };
}
