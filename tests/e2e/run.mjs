// The browser suite: node run.mjs <velkor-testhost> <web folder> [name filter]
// A filter "!text" runs every test whose name does not hold the text.
// Runs every test of the *.test.mjs files next to this one, one after another, each bounded in
// time and with its own test host and browser, and exits non-zero when any failed.
import { readdirSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

import { Session, bounded, loadPlaywright } from "./harness.mjs";

const TEST_TIMEOUT_MS = 90000;

const [testhost, webDir, filter = ""] = process.argv.slice(2);
if (!testhost || !webDir) {
  console.error("usage: node run.mjs <velkor-testhost> <web folder> [name filter | !name filter]");
  process.exit(2);
}
// Without the interface's packages the suite cannot run: that is a failure, not a skip.
try {
  loadPlaywright(resolve(webDir));
} catch (err) {
  console.error(`Fatal: playwright-core is not installed in ${webDir}/node_modules (run npm ci there): ${err.message}`);
  process.exit(1);
}

const here = dirname(fileURLToPath(import.meta.url));
const files = readdirSync(here)
  .filter((f) => f.endsWith(".test.mjs"))
  .sort();

// One run of a test, with its own test host and browser: the error, or null.
async function runOnce(t, name) {
  const session = new Session({ testhost: resolve(testhost), webDir: resolve(webDir) });
  let error = null;
  try {
    await bounded(t.run(session), TEST_TIMEOUT_MS, name);
  } catch (err) {
    error = err;
  }
  try {
    await session.close();
  } catch (err) {
    error ??= err;
  }
  return error;
}

const stack = (error) => String(error.stack ?? error).replaceAll("\n", "\n  ");

// A test that fails runs once more from the start: on a loaded machine a browser can miss a
// deadline it meets otherwise. It counts as passed only when the second run passes, and it is
// named as unsteady, with the first run's error, in the log and again after the summary.
let failed = 0;
let ran = 0;
const failures = [];
const unsteady = [];
for (const file of files) {
  const { tests } = await import(pathToFileURL(join(here, file)).href);
  for (const t of tests) {
    const name = `${file.replace(/\.test\.mjs$/, "")} > ${t.name}`;
    if (filter.startsWith("!") ? name.includes(filter.slice(1)) : filter && !name.includes(filter)) continue;
    ran++;
    const started = Date.now();
    const first = await runOnce(t, name);
    if (!first) {
      console.log(`ok   ${name} (${Date.now() - started} ms)`);
      continue;
    }
    console.log(`UNSTEADY ${name}, run again (${Date.now() - started} ms)\n  ${stack(first)}`);
    const again = Date.now();
    const second = await runOnce(t, name);
    if (second) {
      failed++;
      failures.push(name);
      console.log(`FAIL ${name} (${Date.now() - again} ms)\n  ${stack(second)}`);
    } else {
      unsteady.push(name);
      console.log(`ok   ${name}, on the second run (${Date.now() - again} ms)`);
    }
  }
}
console.log(`\n${ran - failed} passed, ${failed} failed, ${unsteady.length} passed on a second run`);
// The names again at the end, where a log cut to its last lines still shows them.
for (const name of unsteady) console.log(`unsteady: ${name}`);
for (const name of failures) console.log(`failed: ${name}`);
if (ran === 0) {
  console.error("no test matched");
  process.exit(1);
}
process.exit(failed ? 1 : 0);
