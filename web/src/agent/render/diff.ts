// Unified diffs as agents' edit tools and git print them, read into files of numbered lines.
import type { DiffFile, DiffLine } from "./types";

const HUNK = /^@@ -(\d+)(?:,(\d+))? \+(\d+)(?:,(\d+))? @@/;
const META = [
  "index ",
  "new file",
  "deleted file",
  "similarity index",
  "dissimilarity index",
  "rename ",
  "copy ",
  "old mode",
  "new mode",
  "\\ No newline",
];

const stripPrefix = (p: string) => (p.startsWith("a/") || p.startsWith("b/") ? p.slice(2) : p);
// "--- a/x\t2024-01-01 …": the date after a tab is not part of the path.
const headerPath = (line: string) => line.slice(4).split("\t")[0].trim();

function newFile(oldPath = "", newPath = ""): DiffFile {
  return { oldPath, newPath, isNew: false, isDelete: false, additions: 0, deletions: 0, lines: [], raw: [] };
}

export function parseUnifiedDiff(text: string): DiffFile[] {
  const files: DiffFile[] = [];
  let file: DiffFile | null = null;
  let oldNo = 0;
  let newNo = 0;
  // Lines the current hunk still owes; while either is left, a line is a hunk line whatever
  // it looks like ("-- x" is a removed "- x", not a file header).
  let oldLeft = 0;
  let newLeft = 0;
  let hunkSeen = false;
  const push = (line: DiffLine, raw: string) => {
    file!.lines.push(line);
    file!.raw.push(raw);
  };
  for (const rawLine of text.split("\n")) {
    const line = rawLine.endsWith("\r") ? rawLine.slice(0, -1) : rawLine;
    if (file && (oldLeft > 0 || newLeft > 0)) {
      const c = line[0];
      if (c === "+" && newLeft > 0) {
        newLeft--;
        file.additions++;
        push({ type: "add", text: line.slice(1), newNo: newNo++ }, line);
        continue;
      }
      if (c === "-" && oldLeft > 0) {
        oldLeft--;
        file.deletions++;
        push({ type: "del", text: line.slice(1), oldNo: oldNo++ }, line);
        continue;
      }
      if ((c === " " || line === "") && oldLeft > 0 && newLeft > 0) {
        oldLeft--;
        newLeft--;
        push({ type: "ctx", text: line.slice(1), oldNo: oldNo++, newNo: newNo++ }, line);
        continue;
      }
      if (line.startsWith("\\ No newline")) {
        push({ type: "meta", text: line }, line);
        continue;
      }
      // The hunk's counts were wrong: read this line afresh.
      oldLeft = newLeft = 0;
    }
    if (line.startsWith("diff --git ")) {
      const m = /^diff --git (?:"?a\/)?(.+?)"? (?:"?b\/)?(.+?)"?$/.exec(line);
      file = newFile(m ? m[1] : "", m ? m[2] : "");
      files.push(file);
      hunkSeen = false;
      file.raw.push(line);
      continue;
    }
    if (line.startsWith("--- ")) {
      // A header outside "diff --git" starts a file of its own when the current one has hunks.
      if (!file || hunkSeen) {
        file = newFile();
        files.push(file);
        hunkSeen = false;
      }
      const p = headerPath(line);
      if (p === "/dev/null") file.isNew = true;
      else file.oldPath = stripPrefix(p);
      file.raw.push(line);
      continue;
    }
    if (!file) continue;
    if (line.startsWith("+++ ")) {
      const p = headerPath(line);
      if (p === "/dev/null") file.isDelete = true;
      else file.newPath = stripPrefix(p);
      file.raw.push(line);
      continue;
    }
    const hunk = HUNK.exec(line);
    if (hunk) {
      oldNo = Number(hunk[1]);
      newNo = Number(hunk[3]);
      oldLeft = hunk[2] === undefined ? 1 : Number(hunk[2]);
      newLeft = hunk[4] === undefined ? 1 : Number(hunk[4]);
      hunkSeen = true;
      push({ type: "hunk", text: line }, line);
      continue;
    }
    if (META.some((m) => line.startsWith(m))) {
      if (line.startsWith("new file")) file.isNew = true;
      if (line.startsWith("deleted file")) file.isDelete = true;
      push({ type: "meta", text: line }, line);
      continue;
    }
    // Past a hunk's counts, lines are still read by their sign, as hand-written diffs come.
    if (line.startsWith("+")) {
      file.additions++;
      push({ type: "add", text: line.slice(1), newNo: newNo++ }, line);
    } else if (line.startsWith("-")) {
      file.deletions++;
      push({ type: "del", text: line.slice(1), oldNo: oldNo++ }, line);
    } else if (line.startsWith(" ") || line === "") {
      if (line === "" && file.lines.length === 0) continue;
      push({ type: "ctx", text: line.slice(1), oldNo: oldNo++, newNo: newNo++ }, line);
    }
  }
  // A trailing line break leaves one empty context line behind; it is not part of the diff.
  for (const f of files) {
    const last = f.lines[f.lines.length - 1];
    if (last && last.type === "ctx" && last.text === "" && f.raw[f.raw.length - 1] === "") {
      f.lines.pop();
      f.raw.pop();
    }
  }
  return files;
}

export const diffFilePath = (f: DiffFile) => f.newPath || f.oldPath;

export type DiffRow =
  { kind: "span"; line: DiffLine } | { kind: "pair"; left: DiffLine | null; right: DiffLine | null };

// Split view: deletions on the left beside additions on the right, row by row within each run
// of changes; context on both sides; hunk and meta lines across.
export function splitRows(lines: DiffLine[]): DiffRow[] {
  const rows: DiffRow[] = [];
  let dels: DiffLine[] = [];
  let adds: DiffLine[] = [];
  const flush = () => {
    for (let i = 0; i < Math.max(dels.length, adds.length); i++)
      rows.push({ kind: "pair", left: dels[i] ?? null, right: adds[i] ?? null });
    dels = [];
    adds = [];
  };
  for (const line of lines) {
    if (line.type === "del") dels.push(line);
    else if (line.type === "add") adds.push(line);
    else {
      flush();
      rows.push(line.type === "ctx" ? { kind: "pair", left: line, right: line } : { kind: "span", line });
    }
  }
  flush();
  return rows;
}

export const DIFF_ROW_PX = 17;
export const DIFF_WINDOW_ABOVE = 14;
export const DIFF_WINDOW_EXTRA = 28;
export const DIFF_WINDOWED_OVER = 500;
export const DIFF_FIRST_DRAW_MAX = 80;

export interface RowWindow {
  start: number;
  end: number;
}

// A diff of more than 500 line rows draws only the rows around the visible part.
export const isWindowed = (lineRows: number) => lineRows > DIFF_WINDOWED_OVER;

// Which of `total` rows to draw for a windowed view. Before the view has been measured
// (viewHeight null) at most 80 are drawn.
export function diffWindow(total: number, scrollTop: number, viewHeight: number | null): RowWindow {
  const top = Math.floor(Math.max(0, scrollTop) / DIFF_ROW_PX);
  const start = Math.min(Math.max(0, top - DIFF_WINDOW_ABOVE), total);
  const span = viewHeight === null ? DIFF_FIRST_DRAW_MAX : Math.ceil(viewHeight / DIFF_ROW_PX) + DIFF_WINDOW_EXTRA;
  return { start, end: Math.min(total, start + span) };
}

export function diffTotals(files: DiffFile[]): { additions: number; deletions: number } {
  return files.reduce((t, f) => ({ additions: t.additions + f.additions, deletions: t.deletions + f.deletions }), {
    additions: 0,
    deletions: 0,
  });
}
