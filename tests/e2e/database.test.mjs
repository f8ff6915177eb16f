// The database console against real PostgreSQL, MariaDB and sqlite3, and the recording mongosh:
// the dialog's type detection and test, secrets kept out of the settings and of argv, a table's
// first query, the displays' row limits, and row deletes that ask first and touch one row.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync, readdirSync, symlinkSync, writeFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { execFileSync } from "node:child_process";

import { tempDir } from "./harness.mjs";
import { routeCommands, waitFor } from "./routing.mjs";
import { startDbServers } from "./db_servers.mjs";
import { openLeftPanel, toolPage } from "./tool_fakes.mjs";

const FAKE_MONGOSH = resolve(dirname(fileURLToPath(import.meta.url)), "../fixtures/mongosh/mongosh");

async function dbPage(s, opts = {}) {
  const routes = { value: null };
  const { page, host, errors } = await toolPage(s, { ...opts, beforeReload: async (p) => (routes.value = await routeCommands(p)) });
  return { page, host, errors, routes };
}

// Every process's command line now, arguments joined by spaces.
function commandLines() {
  const out = [];
  for (const pid of readdirSync("/proc").filter((d) => /^\d+$/.test(d))) {
    try {
      out.push(readFileSync(`/proc/${pid}/cmdline`, "utf8").split("\0").join(" "));
    } catch {
      // gone meanwhile
    }
  }
  return out;
}

const panel = (page) => page.locator("[data-panel-content=database]");
const view = (page) => page.getByTestId("view-database-query");

async function newConnection(page, fill) {
  await panel(page).getByTestId("db-new").click();
  const dialog = page.getByTestId("db-connection-dialog");
  await dialog.waitFor();
  await fill(dialog);
  await dialog.getByTestId("db-save").click();
  await dialog.waitFor({ state: "detached" });
}

async function runQuery(page, sql) {
  const v = view(page);
  if (await v.getByTestId("db-folded-query").count()) await v.getByRole("button", { name: "Edit" }).first().click();
  await v.getByTestId("db-editor").fill(sql);
  await v.getByTestId("db-editor").press("Control+Enter");
}

const rowCount = (page) => view(page).getByTestId("db-row").count();

async function rowsOf(page, n) {
  await waitFor(async () => (await rowCount(page)) === n, `${n} rows`);
}

export const tests = [
  {
    name: "PostgreSQL by connection string: detected, tested, saved without secrets, tables, limits, and a delete that asks",
    async run(s) {
      const db = await startDbServers(s);
      assert.ok(db.postgres.port, db.postgres.error);
      db.pg(`DROP TABLE IF EXISTS "Order Items"; CREATE TABLE "Order Items" ("Name" text, n int);
             INSERT INTO "Order Items" SELECT 'item ' || i, i FROM generate_series(1, 798) i;
             INSERT INTO "Order Items" VALUES ('O''Neil', 900), ('O''Neil2', 901);`);
      const sqliteDir = tempDir("velkor-e2e-sqlite-");
      s.defer(() => execFileSync("rm", ["-rf", sqliteDir]));
      const sqliteFile = join(sqliteDir, "x.sqlite");
      execFileSync("sqlite3", [sqliteFile, "CREATE TABLE notes (id integer, body text); INSERT INTO notes VALUES (1, 'hello');"]);

      const { page, host, errors, routes } = await dbPage(s);
      await openLeftPanel(page, "database");
      await panel(page).getByTestId("db-empty").waitFor();
      const enc = encodeURIComponent(db.password);
      const uri = `postgres://${db.user}:${enc}@127.0.0.1:${db.postgres.port}/shop`;

      await newConnection(page, async (d) => {
        await d.getByTestId("db-name").fill("PG");
        await d.getByTestId("db-type").selectOption("mysql");
        await d.getByTestId("db-mode-string").check();
        await d.getByTestId("db-string").fill(uri);
        assert.equal(await d.getByTestId("db-type").inputValue(), "postgresql");
        await d.getByText("Host / Port").click();
        assert.equal(await d.getByTestId("db-port").inputValue(), "5432");
        await d.getByTestId("db-mode-string").check();
        assert.equal(await d.getByTestId("db-string").inputValue(), uri, "the typed string is kept");
        await d.getByTestId("db-string").fill(uri.replace(enc, "nope"));
        await d.getByTestId("db-test").click();
        await waitFor(async () => /password authentication failed/.test(await d.getByTestId("db-test-outcome").textContent().catch(() => "")), "psql's refusal");
        await d.getByTestId("db-string").fill(uri);
        await d.getByTestId("db-test").click();
        await waitFor(async () => (await d.getByTestId("db-test-outcome").textContent().catch(() => "")) === "Connection Success", "success");
      });
      await newConnection(page, async (d) => {
        await d.getByTestId("db-name").fill("Lite");
        await d.getByTestId("db-mode-string").check();
        await d.getByTestId("db-string").fill(sqliteFile);
        assert.equal(await d.getByTestId("db-type").inputValue(), "sqlite");
      });
      await waitFor(async () => (await panel(page).getByTestId("db-card").count()) === 2, "two cards");
      assert.match(await panel(page).getByTestId("db-card").first().textContent(), /postgresql · Connection String/);

      // Neither the password nor the string is in the settings file.
      const stored = [host.dbFile, `${host.dbFile}-wal`].filter(existsSync).map((f) => readFileSync(f).toString("latin1")).join("");
      for (const secret of [db.password, enc, "postgres://", sqliteFile]) assert.ok(!stored.includes(secret), `velkor.db holds ${secret}`);

      // A card connects; the first database's tables are listed; a table opens with its quoted name.
      await panel(page).getByTestId("db-card").first().locator(".vk-db-card-main").click();
      await view(page).waitFor();
      // The first database is chosen; the shop's tables are one choice away.
      await waitFor(async () => (await panel(page).locator("[data-testid=db-database-choice] option[value=shop]").count()) === 1, "the databases");
      await panel(page).getByTestId("db-database-choice").selectOption("shop");
      const table = panel(page).getByTestId("db-table").filter({ hasText: "Order Items" });
      await table.waitFor();
      await table.click();
      await waitFor(async () => (await view(page).getByTestId("db-folded-query").textContent().catch(() => "")) === 'SELECT * FROM "Order Items" LIMIT 100', "the first query");
      await rowsOf(page, 100);

      // 800 rows: 500 in the table, 200 in the list and in JSON.
      await runQuery(page, 'SELECT * FROM "Order Items" ORDER BY n;');
      await rowsOf(page, 500);
      await view(page).getByTestId("db-display-list").click();
      assert.equal(await view(page).getByTestId("db-list-card").count(), 200);
      await view(page).getByTestId("db-display-json").click();
      assert.equal(JSON.parse(await view(page).getByTestId("db-json-view").textContent()).length, 200);
      await view(page).getByTestId("db-display-table").click();

      // No command line shows the password while psql runs.
      await runQuery(page, "SELECT pg_sleep(1.5) AS s, 'marker-e2e-81' AS m");
      let sawClient = false;
      await waitFor(async () => {
        for (const l of commandLines()) {
          assert.ok(!l.includes(db.password) && !l.includes(enc), l);
          if (l.includes("marker-e2e-81")) sawClient = true;
        }
        return (await rowCount(page)) === 1;
      }, "the slow query");
      assert.ok(sawClient, "psql was seen running");

      // Delete asks with the statement; Cancel keeps the row, OK removes that row alone.
      await runQuery(page, `SELECT * FROM "Order Items" WHERE "Name" LIKE 'O%' ORDER BY n`);
      await rowsOf(page, 2);
      const oneil = view(page).getByTestId("db-row").filter({ hasText: "O'Neil" }).first();
      routes.value.answerDialogs("Cancel");
      await oneil.getByTestId("db-row-delete").click();
      await waitFor(() => routes.value.dialogs.length === 1, "the question");
      assert.match(routes.value.dialogs[0], /DELETE FROM "Order Items" WHERE "Name"='O''Neil'/);
      assert.equal(db.pg(`SELECT count(*) FROM "Order Items"`).trim(), "800");
      routes.value.answerDialogs("OK");
      await oneil.getByTestId("db-row-delete").click();
      await view(page).getByTestId("db-affected").waitFor();
      assert.equal(await view(page).getByTestId("db-affected").textContent(), "1 rows affected");
      assert.equal(db.pg(`SELECT string_agg("Name", ',') FROM "Order Items" WHERE "Name" LIKE 'O%'`).trim(), "O'Neil2");

      // The SQLite file opens from its card.
      await panel(page).getByTestId("db-card").nth(1).locator(".vk-db-card-main").click();
      await panel(page).getByTestId("db-table").filter({ hasText: "notes" }).click();
      await rowsOf(page, 1);
      assert.match(await view(page).getByTestId("db-row").first().textContent(), /hello/);

      // Deleting a connection deletes its credential.
      const before = await page.evaluate(() => window.__VLKR__.invoke("get_setting", { key: "dbConnections" }));
      const id = JSON.parse(before)[0].id;
      assert.ok(await page.evaluate((k) => window.__VLKR__.invoke("get_credential", { key: k }), `dbConnection:${id}`));
      await panel(page).getByTestId("db-card").first().getByTestId("db-delete-connection").click();
      await waitFor(async () => (await panel(page).getByTestId("db-card").count()) === 1, "one card left");
      assert.equal(await page.evaluate((k) => window.__VLKR__.invoke("get_credential", { key: k }), `dbConnection:${id}`), null);
      assert.deepEqual(errors, []);
    },
  },
  {
    name: "MariaDB cells show as stored and a row holding a quote and a backslash is deleted alone",
    async run(s) {
      const db = await startDbServers(s);
      assert.ok(db.mariadb.port, db.mariadb.error);
      db.my("CREATE DATABASE IF NOT EXISTS shop", null);
      db.my("DROP TABLE IF EXISTS esc; CREATE TABLE esc (v text, n int); INSERT INTO esc VALUES ('a\\\\b', 1), ('\\\\'' OR 1=1 -- ', 2), ('plain', 3);");
      const { page, routes } = await dbPage(s);
      await openLeftPanel(page, "database");
      await newConnection(page, async (d) => {
        await d.getByTestId("db-name").fill("Maria");
        await d.getByTestId("db-type").selectOption("mariadb");
        await d.getByTestId("db-host").fill("127.0.0.1");
        await d.getByTestId("db-port").fill(String(db.mariadb.port));
        await d.getByTestId("db-user").fill(db.user);
        await d.getByTestId("db-password").fill(db.password);
        await d.getByTestId("db-database").fill("shop");
      });
      await panel(page).getByTestId("db-card").locator(".vk-db-card-main").click();
      await panel(page).getByTestId("db-table").filter({ hasText: "esc" }).click();
      await rowsOf(page, 3);
      assert.equal(await view(page).getByTestId("db-folded-query").textContent(), "SELECT * FROM `esc` LIMIT 100");
      const cells = await view(page).locator("[data-testid=db-row] td:nth-child(2)").allTextContents();
      assert.deepEqual(cells, ["a\\b", "\\' OR 1=1 -- ", "plain"]);
      routes.value.answerDialogs("OK");
      await view(page).getByTestId("db-row").nth(1).getByTestId("db-row-delete").click();
      await view(page).getByTestId("db-affected").waitFor().catch(async (e) => {
        throw new Error(`${e.message}\n${await view(page).getByTestId("db-result").textContent()}\n${await view(page).getByTestId("db-editor").inputValue().catch(() => "")}`);
      });
      assert.equal(db.my("SELECT v FROM esc ORDER BY n"), "a\\\\b\nplain\n");
    },
  },
  {
    name: "MongoDB: SQL becomes a find with $gt and the projection hint, and a delete writes the value as a JSON string",
    async run(s) {
      const home = tempDir("velkor-e2e-mongo-home-");
      const state = tempDir("velkor-e2e-mongo-state-");
      s.defer(() => execFileSync("rm", ["-rf", home, state]));
      mkdirSync(join(home, ".local/bin"), { recursive: true });
      symlinkSync(FAKE_MONGOSH, join(home, ".local/bin/mongosh"));
      const evalOf = () => readFileSync(join(state, "argv"), "utf8").split("\0").filter((a) => a).at(-1);
      const tricky = '"}); quit(); ({"';
      writeFileSync(join(state, "stdout"), JSON.stringify([{ name: tricky }]) + "\n");
      const { page, routes } = await dbPage(s, { env: { HOME: home, VELKOR_FAKE_MONGOSH_STATE: state } });
      await openLeftPanel(page, "database");
      await newConnection(page, async (d) => {
        await d.getByTestId("db-name").fill("Mongo");
        await d.getByTestId("db-type").selectOption("mongodb");
        await d.getByTestId("db-host").fill("127.0.0.1");
        await d.getByTestId("db-database").fill("shop");
      });
      await panel(page).getByTestId("db-card").locator(".vk-db-card-main").click();
      await view(page).waitFor();
      await runQuery(page, "SELECT name FROM users WHERE age > 30");
      await rowsOf(page, 1);
      assert.equal(
        await view(page).getByTestId("db-editor").inputValue(),
        'db["users"].find({"age":{"$gt":30}}).toArray()\n// Add projection: .project({ name: 1, _id: 0 })',
      );
      assert.equal(evalOf(), 'db = connect(process.env.VELKOR_MONGO_URI); JSON.stringify(db["users"].find({"age":{"$gt":30}}).toArray())');
      routes.value.answerDialogs("OK");
      await view(page).getByTestId("db-row").first().getByTestId("db-row-delete").click();
      await waitFor(() => evalOf().includes("deleteMany"), "the delete");
      assert.equal(evalOf(), `db = connect(process.env.VELKOR_MONGO_URI); JSON.stringify(db["users"].deleteMany(${JSON.stringify({ name: tricky })}))`);
    },
  },
];
