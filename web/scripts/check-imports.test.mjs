// The import check against small trees: one with each fault it must find, one it must pass, and one
// of features that import each other, some through written compositions.
// Run by CTest (web_imports_check): node --test web/scripts/check-imports.test.mjs
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { dirname, join } from "node:path";
import { test } from "node:test";
import { fileURLToPath } from "node:url";
import { checkImports, COMPOSITIONS, LAYERS, parseCompositions } from "./check-imports.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const script = join(here, "check-imports.mjs");
const fixtures = join(here, "..", "..", "tests", "fixtures", "web-imports");
const wrong = join(fixtures, "wrong", "src");
const clean = join(fixtures, "clean", "src");
const peers = join(fixtures, "peers", "src");

test("each fault of the wrong tree is named once", () => {
  assert.deepEqual(checkImports(wrong).sort(), [
    // up, from the ground to the shell
    "frame/bridge.ts imports layout/Shell.tsx: layout is above frame",
    // a circle across folders, and one inside a folder closed by a dynamic import
    "import circle of 2 files: frame/bridge.ts -> layout/Shell.tsx -> frame/bridge.ts",
    "import circle of 3 files: terminal/pane.ts -> terminal/tabs.ts -> terminal/session.ts -> terminal/pane.ts",
    // a source file taking the tests' fake (its test may), and a type-only import going up
    "services/store.ts imports terminal/pane.ts: terminal is above services",
    "services/store.ts imports testSupport/fake.ts: only tests import testSupport/",
    // a dynamic import going up
    "terminal/pane.ts imports layout/Shell.tsx: layout is above terminal",
    // peers
    "theme/colours.ts imports i18n/index.ts: i18n and theme are peers",
    // a folder the layers do not name, and an import that names no file
    "extra/ has no layer in scripts/check-imports.mjs",
    'extra/orphan.ts: cannot resolve "./absent"',
  ].sort());
});

test("a tree that keeps to the layers passes", () => {
  assert.deepEqual(checkImports(clean), []);
});

test("the command fails on the wrong tree, passes the clean one, and fails on a missing folder", () => {
  const run = (dir) => spawnSync(process.execPath, [script, dir], { encoding: "utf8", timeout: 60000 });
  const bad = run(wrong);
  assert.equal(bad.status, 1);
  assert.match(bad.stderr, /frame\/bridge\.ts imports layout\/Shell\.tsx/);
  assert.match(bad.stderr, /9 problem\(s\)/);
  const good = run(clean);
  assert.equal(good.status, 0, good.stderr);
  assert.equal(good.stderr, "");
  assert.equal(run(join(fixtures, "absent")).status, 2);
});

// The page's layers, with a table of compositions of its own for the peers tree.
const peersTable = parseCompositions(`
settings/SettingsView.tsx -> panel/AccountTab.tsx: the settings view shows the account tab
# folders on either side
agent/shell/ -> settings/SettingsView.tsx: the shell shows the settings
agent/shell/ -> tools/ci/: the shell shows the CI panel
mcp/McpPanel.tsx -> settings/SettingsView.tsx: a composition whose import went away
`);

test("a feature imports another only where a composition is written", () => {
  assert.deepEqual(checkImports(peers, LAYERS, peersTable).sort(), [
    // imports between features that no line writes, a value and a type
    "agent/chat/chat.ts imports tools/ci/CiPanel.tsx: tools and agent are peers",
    "terminal/git/repos.ts imports panel/AccountTab.tsx: panel and terminal are peers",
    // a line that lets nothing through
    "the composition mcp/McpPanel.tsx -> settings/SettingsView.tsx is used by no import between peers",
  ].sort());
  // Without the table every one of them is refused.
  assert.deepEqual(checkImports(peers, LAYERS, []).sort(), [
    "agent/chat/chat.ts imports tools/ci/CiPanel.tsx: tools and agent are peers",
    "agent/shell/Host.tsx imports settings/SettingsView.tsx: settings and agent are peers",
    "agent/shell/Host.tsx imports tools/ci/CiPanel.tsx: tools and agent are peers",
    "settings/SettingsView.tsx imports panel/AccountTab.tsx: panel and settings are peers",
    "terminal/git/repos.ts imports panel/AccountTab.tsx: panel and terminal are peers",
  ]);
});

test("the compositions are read line by line, with a reason each", () => {
  assert.deepEqual(peersTable[2], { from: "agent/shell/", to: "tools/ci/", why: "the shell shows the CI panel" });
  assert.ok(COMPOSITIONS.length > 0 && COMPOSITIONS.every((c) => c.why));
  assert.throws(() => parseCompositions("agent/shell/ -> settings/SettingsView.tsx"), /<from> -> <to>: <why>/);
});
