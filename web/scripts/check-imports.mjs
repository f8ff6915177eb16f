// The layers of the interface's sources (docs/DESIGN.md, "Layout and layers"): every folder of
// src/ imports only the folders below it, a feature imports another only where the table of
// compositions below writes it, and no file comes back to itself through its imports.
// Every relative import counts: static, dynamic (`import()`), type-only and re-exports. Run by
// `npm run build` and by CTest (web_imports):
//   node scripts/check-imports.mjs [src folder]
// Prints each upward import, each unwritten import between peers, each composition no import uses
// and each circle, and fails when there is one.
import { existsSync, readdirSync, readFileSync, statSync } from "node:fs";
import { dirname, join, relative, resolve, sep } from "node:path";
import { fileURLToPath } from "node:url";
import ts from "typescript";

// Bottom to top; folders on one line are peers and do not import each other but where a line of
// COMPOSITIONS writes it. The features are one line. The files at the root of src/ (the entry
// script) are the top.
export const LAYERS = [
  ["frame"],
  ["testSupport"],
  ["services"],
  ["i18n", "theme"],
  ["ui"],
  ["panel", "terminal", "tools", "settings", "mcp", "agent"],
  ["layout"],
];

// Where one feature composes another, hosting another's view (or a part of it) in its own: the
// only imports between peers the check lets through. One line each, `<from> -> <to>: <why>`, where
// <from> is the importing file or a folder ending in "/", and <to> the imported file or folder; a
// line no import uses is a fault too. A file several features share is no composition: it goes
// down to services/ or ui/.
export const COMPOSITIONS = parseCompositions(`
settings/SettingsView.tsx -> panel/AdvancedTab.tsx: the settings view's Advanced tab
settings/SettingsView.tsx -> panel/ControlPlaneTab.tsx: the settings view's Control Plane tab
settings/SettingsView.tsx -> panel/account/OstraAccountTab.tsx: the settings view's account tab
agent/shell/ -> settings/SettingsView.tsx: agent mode shows the settings, as its content view and in a dialog
agent/shell/AgentContent.tsx -> panel/projects/ProjectsList.tsx: agent mode's content view shows the projects
agent/shell/AgentContent.tsx -> tools/ci/CiPanel.tsx: agent mode's content view shows the CI pipelines
agent/shell/AgentContent.tsx -> tools/preview/SimulatorPreviewPanel.tsx: its content view shows the device preview
agent/shell/AgentDialogHost.tsx -> mcp/McpPanel.tsx: agent mode's dialogs host the MCP panel
agent/shell/AgentDialogHost.tsx -> panel/RemoteAccessPanel.tsx: agent mode's dialogs host Remote Access
agent/shell/AgentDialogHost.tsx -> panel/scheduling/ScheduledTasksPanel.tsx: its dialogs host the scheduled tasks
agent/workspaces/WorkspacesDialog.tsx -> terminal/ssh/ConnectionDialog.tsx: the workspaces dialog adds an SSH host
# The explorer's folder picker stays beside its panel: taken down, it would move explorer.css
# later in the page's one style sheet, where later rules win.
agent/composer/useComposerFocus.ts -> terminal/explorer/ExplorerPanel.tsx: the composer's folder button opens the picker
tools/rundebug/RunDebugPanel.tsx -> terminal/explorer/ExplorerPanel.tsx: Run & Debug chooses its folder with it
`);

// `<from> -> <to>: <why>` lines, "#" comments and blank lines; a line of another shape throws.
export function parseCompositions(text) {
  const rows = [];
  for (const raw of text.split("\n")) {
    const line = raw.trim();
    if (!line || line.startsWith("#")) continue;
    const m = /^(\S+)\s+->\s+(\S+?):\s+(\S.*)$/.exec(line);
    if (!m) throw new Error(`check-imports: a composition is "<from> -> <to>: <why>", not "${line}"`);
    rows.push({ from: m[1], to: m[2], why: m[3] });
  }
  return rows;
}

// Only tests import the tests' fakes, and a test of any folder may.
const TEST_SUPPORT = "testSupport";
const isTest = (file) => /\.test\.tsx?$/.test(file);
const SOURCE = /\.(ts|tsx|mts)$/;

function listFiles(dir) {
  const out = [];
  const walk = (d) => {
    for (const name of readdirSync(d).sort()) {
      const p = join(d, name);
      if (statSync(p).isDirectory()) walk(p);
      else out.push(p);
    }
  };
  walk(dir);
  return out;
}

function resolveImport(from, spec) {
  const base = resolve(dirname(from), spec.replace(/\?.*$/, ""));
  for (const c of [base, `${base}.ts`, `${base}.tsx`, join(base, "index.ts"), join(base, "index.tsx")]) {
    if (existsSync(c) && statSync(c).isFile()) return c;
  }
  return null;
}

// The relative imports of each source file under `srcDir`, as paths relative to it ("/"-separated).
export function importGraph(srcDir) {
  const root = resolve(srcDir);
  const rel = (p) => relative(root, p).split(sep).join("/");
  const graph = new Map();
  const unresolved = [];
  for (const file of listFiles(root).filter((f) => SOURCE.test(f))) {
    const info = ts.preProcessFile(readFileSync(file, "utf8"), true, true);
    const targets = [];
    for (const { fileName } of info.importedFiles) {
      if (!fileName.startsWith(".")) continue;
      const target = resolveImport(file, fileName);
      if (!target) unresolved.push(`${rel(file)}: cannot resolve "${fileName}"`);
      else if (!rel(target).startsWith("..")) targets.push(rel(target));
      else unresolved.push(`${rel(file)}: "${fileName}" is outside the sources`);
    }
    graph.set(rel(file), [...new Set(targets)]);
  }
  return { graph, unresolved };
}

const folderOf = (file) => (file.includes("/") ? file.slice(0, file.indexOf("/")) : null);

function rankTable(layers) {
  const rank = new Map();
  layers.forEach((peers, i) => peers.forEach((folder) => rank.set(folder, i)));
  return rank;
}

const names = (pattern, file) => (pattern.endsWith("/") ? file.startsWith(pattern) : file === pattern);
const compositionOf = (compositions, file, target) =>
  compositions.find((c) => names(c.from, file) && names(c.to, target));

// Upward imports, imports between peers that no composition writes, folders without a layer, and
// compositions no import uses.
export function layerProblems(graph, layers = LAYERS, compositions = []) {
  const rank = rankTable(layers);
  const top = layers.length;
  const rankOf = (folder) => (folder === null ? top : rank.get(folder));
  const problems = [];
  const unknown = new Set();
  const used = new Set();
  for (const [file, targets] of graph) {
    const from = folderOf(file);
    if (from !== null && !rank.has(from)) unknown.add(from);
    for (const target of targets) {
      const to = folderOf(target);
      if (to === from) continue;
      if (to !== null && !rank.has(to)) {
        unknown.add(to);
        continue;
      }
      if (to === TEST_SUPPORT) {
        if (!isTest(file) && from !== TEST_SUPPORT) problems.push(`${file} imports ${target}: only tests import ${TEST_SUPPORT}/`);
        continue;
      }
      if (from !== null && !rank.has(from)) continue;
      const a = rankOf(from);
      const b = rankOf(to);
      if (b > a) problems.push(`${file} imports ${target}: ${to ?? "the root"} is above ${from ?? "the root"}`);
      else if (b === a) {
        const composition = compositionOf(compositions, file, target);
        if (composition) used.add(composition);
        else problems.push(`${file} imports ${target}: ${to} and ${from} are peers`);
      }
    }
  }
  for (const folder of [...unknown].sort()) problems.push(`${folder}/ has no layer in scripts/check-imports.mjs`);
  for (const c of compositions) {
    if (!used.has(c)) problems.push(`the composition ${c.from} -> ${c.to} is used by no import between peers`);
  }
  return problems;
}

// The strongly connected groups of files (Tarjan), each with one circle through it.
export function circles(graph) {
  let next = 0;
  const index = new Map();
  const low = new Map();
  const stack = [];
  const onStack = new Set();
  const groups = [];
  for (const start of graph.keys()) {
    if (index.has(start)) continue;
    const work = [[start, 0]];
    index.set(start, next);
    low.set(start, next++);
    stack.push(start);
    onStack.add(start);
    while (work.length) {
      const frame = work[work.length - 1];
      const [v, i] = frame;
      const targets = graph.get(v) ?? [];
      if (i < targets.length) {
        frame[1]++;
        const w = targets[i];
        if (!graph.has(w)) continue;
        if (!index.has(w)) {
          index.set(w, next);
          low.set(w, next++);
          stack.push(w);
          onStack.add(w);
          work.push([w, 0]);
        } else if (onStack.has(w)) low.set(v, Math.min(low.get(v), index.get(w)));
        continue;
      }
      work.pop();
      if (work.length) {
        const parent = work[work.length - 1][0];
        low.set(parent, Math.min(low.get(parent), low.get(v)));
      }
      if (low.get(v) !== index.get(v)) continue;
      const group = [];
      let w;
      do {
        w = stack.pop();
        onStack.delete(w);
        group.push(w);
      } while (w !== v);
      if (group.length > 1 || targets.includes(v)) groups.push(group.sort());
    }
  }
  return groups.map((group) => ({ files: group, circle: shortestCircle(graph, new Set(group), group[0]) }));
}

function shortestCircle(graph, members, start) {
  const from = new Map([[start, null]]);
  const queue = [start];
  while (queue.length) {
    const v = queue.shift();
    for (const w of graph.get(v) ?? []) {
      if (!members.has(w)) continue;
      if (w === start) {
        const path = [v];
        while (from.get(path[0]) !== null) path.unshift(from.get(path[0]));
        return [...path, start];
      }
      if (!from.has(w)) {
        from.set(w, v);
        queue.push(w);
      }
    }
  }
  return [start];
}

const PAGE_SRC = join(dirname(fileURLToPath(import.meta.url)), "..", "src");

// The compositions name the page's own files; another tree (a fixture) brings its own table.
const pageCompositions = (srcDir) => (resolve(srcDir) === resolve(PAGE_SRC) ? COMPOSITIONS : []);

export function checkImports(srcDir, layers = LAYERS, compositions = pageCompositions(srcDir)) {
  const { graph, unresolved } = importGraph(srcDir);
  const problems = [...unresolved, ...layerProblems(graph, layers, compositions)];
  for (const { files, circle } of circles(graph)) {
    problems.push(`import circle of ${files.length} files: ${circle.join(" -> ")}`);
  }
  return problems;
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const srcDir = process.argv[2] ?? PAGE_SRC;
  if (!existsSync(srcDir)) {
    console.error(`check-imports: no folder ${srcDir}`);
    process.exit(2);
  }
  const problems = checkImports(srcDir);
  for (const p of problems) console.error(p);
  if (problems.length) {
    const where = `the layers are in docs/DESIGN.md, "Layout and layers", the compositions in scripts/check-imports.mjs`;
    console.error(`check-imports: ${problems.length} problem(s); ${where}`);
    process.exit(1);
  }
}
