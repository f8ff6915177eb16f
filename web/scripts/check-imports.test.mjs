// The import check against two small trees: one with each fault it must find, one it must pass.
// Run by CTest (web_imports_check): node --test web/scripts/check-imports.test.mjs
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { dirname, join } from "node:path";
import { test } from "node:test";
import { fileURLToPath } from "node:url";
import { checkImports } from "./check-imports.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const script = join(here, "check-imports.mjs");
const fixtures = join(here, "..", "..", "tests", "fixtures", "web-imports");
const wrong = join(fixtures, "wrong", "src");
const clean = join(fixtures, "clean", "src");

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
