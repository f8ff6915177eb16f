// A 100,000-row SELECT in the database console: from Run until the table is drawn (its first
// 500 rows in the DOM and the next frame painted), against `psql --csv -c … >/dev/null` of the
// same statement on the same server. Reported per run: both times and their ratio, and, to tell
// the core and the socket from the view, the page's own db_query call of the statement alone. The page is
// driven through a bare DevTools pipe (cdp_pipe.mjs), so no protocol copy of the answer is made.
//
//   node bench_db_console.mjs <velkor-testhost> <web folder> [runs]
import { spawnSync } from "node:child_process";

import { Session } from "./harness.mjs";
import { benchArguments, median } from "./bench_stats.mjs";
import { barePage } from "./cdp_pipe.mjs";
import { startDbServers } from "./db_servers.mjs";

const { runs: RUNS, options } = benchArguments("bench_db_console.mjs", 5);
const ROWS = 100_000;
const SQL = "SELECT * FROM bench_rows ORDER BY id";

const session = new Session(options);
try {
  const db = await startDbServers(session);
  if (!db.postgres.port) throw new Error(`no PostgreSQL: ${db.postgres.error}`);
  db.pg(`DROP TABLE IF EXISTS bench_rows; CREATE TABLE bench_rows (id int, name text, note text, amount numeric);
         INSERT INTO bench_rows SELECT i, 'name ' || i, repeat('x', 40), i * 1.5 FROM generate_series(1, ${ROWS}) i;`);
  const host = await session.startHost();
  const page = await barePage(session, host.url("/"));
  await page.waitForFunction(() => typeof window.__VLKR__ === "object" && !!document.querySelector("[data-testid=layout][data-ready=true]"));
  // A connection opened through the panel's own path: saved, then its card clicked.
  await page.evaluate(
    async ([port, user, password]) => {
      const b = window.__VLKR__;
      const id = `db-bench`;
      await b.invoke("save_credential", { key: `dbConnection:${id}`, secret: JSON.stringify({ password, connectionString: "" }) });
      const row = { id, name: "bench", db_type: "postgresql", host: "127.0.0.1", port, username: user, password: "", database: "shop", useConnectionString: false, connectionString: "" };
      await b.invoke("save_setting", { key: "dbConnections", value: JSON.stringify([row]) });
    },
    [db.postgres.port, db.user, db.password],
  );
  await page.evaluate(() => void location.reload());
  await page.waitForFunction(() => typeof window.__VLKR__ === "object" && !!document.querySelector("[data-testid=layout][data-ready=true]"));
  await page.evaluate(() => void document.querySelector("[data-testid=activity-bar] [data-panel=database]").click());
  await page.waitForFunction(() => !!document.querySelector("[data-testid=db-card] .vk-db-card-main"));
  await page.evaluate(() => void document.querySelector("[data-testid=db-card] .vk-db-card-main").click());
  await page.waitForFunction(() => !!document.querySelector("[data-testid=db-editor]"));

  const runTimed = () =>
    page.evaluate(
      (sql) =>
        new Promise((resolve, reject) => {
          const editor = document.querySelector("[data-testid=db-editor]");
          const set = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value").set;
          set.call(editor, sql);
          editor.dispatchEvent(new Event("input", { bubbles: true }));
          // The previous table goes first, so the wait sees this run's.
          const view = document.querySelector("[data-testid=view-database-query]");
          requestAnimationFrame(() => {
            const start = performance.now();
            document.querySelector("[data-testid=db-run]").click();
            const deadline = start + 120000;
            const check = () => {
              const rows = view.querySelectorAll("[data-testid=db-row]").length;
              const running = !!document.querySelector("[data-testid=db-run]")?.disabled;
              if (rows === 500 && !running) requestAnimationFrame(() => resolve(performance.now() - start));
              else if (performance.now() > deadline) reject(new Error(`no table: ${rows} rows`));
              else requestAnimationFrame(check);
            };
            requestAnimationFrame(check);
          });
        }),
      SQL,
    );
  const psqlTimed = () => {
    const t = performance.now();
    const r = spawnSync("sh", ["-c", `psql -X -w -h 127.0.0.1 -p ${db.postgres.port} -U ${db.user} -d shop --csv -c "${SQL}" >/dev/null`], {
      env: { ...process.env, PGPASSWORD: db.password },
    });
    if (r.status !== 0) throw new Error(`psql failed: ${r.stderr}`);
    return performance.now() - t;
  };
  const invokeTimed = () =>
    page.evaluate(async (sql) => {
      const t = performance.now();
      const r = await window.__VLKR__.invoke("db_query", { connId: "db-bench", query: sql, database: null });
      if (r.rows.length !== 100000) throw new Error(`rows ${r.rows.length}`);
      return performance.now() - t;
    }, SQL);
  await runTimed(); // warm-up: the first run loads the table's pages into the server's cache
  psqlTimed();
  const pageMs = [];
  const cliMs = [];
  const callMs = [];
  for (let i = 0; i < RUNS; i++) {
    pageMs.push(await runTimed());
    cliMs.push(psqlTimed());
    callMs.push(await invokeTimed());
    console.log(`run ${i + 1}: console ${pageMs[i].toFixed(0)} ms, psql --csv ${cliMs[i].toFixed(0)} ms, ratio ${(pageMs[i] / cliMs[i]).toFixed(2)}; db_query call alone ${callMs[i].toFixed(0)} ms`);
  }
  console.log(`db console 100,000-row SELECT, Run to table drawn: median ${median(pageMs).toFixed(0)} ms; psql --csv >/dev/null: median ${median(cliMs).toFixed(0)} ms; ratio ${(median(pageMs) / median(cliMs)).toFixed(2)}; the db_query call alone: median ${median(callMs).toFixed(0)} ms`);
} finally {
  await session.close();
}
