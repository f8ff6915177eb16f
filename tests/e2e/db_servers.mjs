// The real PostgreSQL and MariaDB of tests/support/db_servers for a browser test, through its
// program (`velkor-db-servers`, beside velkor-testhost, or $VELKOR_DB_SERVERS): one JSON line
// with the ports, the servers stopped when its input closes. `pg` and `my` run SQL as the test
// account with the real clients, the password in their environment.
import { execFileSync, spawn } from "node:child_process";
import { existsSync } from "node:fs";
import { dirname, join } from "node:path";
import { createInterface } from "node:readline";

import { bounded } from "./harness.mjs";

export async function startDbServers(s) {
  const program = process.env.VELKOR_DB_SERVERS || join(dirname(s.options.testhost), "velkor-db-servers");
  if (!existsSync(program)) throw new Error(`${program} is missing: build the target velkor_db_servers_cli`);
  const child = spawn(program, [], { stdio: ["pipe", "pipe", "inherit"] });
  const exited = new Promise((r) => child.once("exit", r));
  s.defer(async () => {
    child.stdin.end();
    await bounded(exited, 30000, "db servers exit");
  });
  const lines = createInterface({ input: child.stdout });
  const first = await bounded(new Promise((r) => lines.once("line", r)), 120000, "db servers line");
  const info = JSON.parse(first);
  const env = { ...process.env, PGPASSWORD: info.password, MYSQL_PWD: info.password, PGCONNECT_TIMEOUT: "10" };
  return {
    ...info,
    pg(sql, db = "shop") {
      if (!info.postgres.port) throw new Error(`no PostgreSQL: ${info.postgres.error}`);
      return execFileSync("psql", ["-X", "-w", "-v", "ON_ERROR_STOP=1", "-h", "127.0.0.1", "-p", String(info.postgres.port), "-U", info.user, "-d", db, "-qAt", "-c", sql], { env, encoding: "utf8", timeout: 30000 });
    },
    my(sql, db = "shop") {
      if (!info.mariadb.port) throw new Error(`no MariaDB: ${info.mariadb.error}`);
      return execFileSync("mysql", ["-h", "127.0.0.1", "-P", String(info.mariadb.port), "-u", info.user, ...(db ? [`--database=${db}`] : []), "-B", "-N", "-e", sql], { env, encoding: "utf8", timeout: 30000 });
    },
  };
}
