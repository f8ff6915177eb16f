// An OpenCode store in a HOME, with the tables of its first generation as the fixture that lays
// out OpenCode's own schema has them (tests/fixtures/agent_home/opencode-store.sql, which the C++
// history tests load too): the browser tests read the schema there rather than write it again.
import { execFileSync } from "node:child_process";
import { mkdirSync, readFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const STORE_SQL = resolve(dirname(fileURLToPath(import.meta.url)), "../fixtures/agent_home/opencode-store.sql");
const FIRST_GENERATION = ["session", "message", "part"];

// The fixture's CREATE TABLE statements of the tables named, each made safe to run again.
function schema(tables) {
  const statements = new Map();
  for (const m of readFileSync(STORE_SQL, "utf8").matchAll(/^CREATE TABLE (\w+) (\(.*\);)$/gm)) statements.set(m[1], `CREATE TABLE IF NOT EXISTS ${m[1]} ${m[2]}`);
  return tables.map((t) => {
    if (!statements.has(t)) throw new Error(`${STORE_SQL} has no table ${t}`);
    return statements.get(t);
  });
}

// `home`'s ~/.local/share/opencode/opencode.db with the first generation's tables and the rows
// given (SQL text); a second call adds rows to the same store.
export function opencodeStore(home, rows) {
  const dir = join(home, ".local/share/opencode");
  mkdirSync(dir, { recursive: true });
  const db = join(dir, "opencode.db");
  execFileSync("sqlite3", [db, `${schema(FIRST_GENERATION).join("\n")}\n${rows}`], { timeout: 10000 });
  return db;
}
