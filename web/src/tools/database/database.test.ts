import { describe, expect, it } from "vitest";
import {
  connectionSummary,
  coreFields,
  decodeSecrets,
  detectType,
  legacySecrets,
  storedForm,
  withSecrets,
  type DbConnection,
} from "./dbTypes";
import { parseConditions, translateSqlToMongo } from "./mongoTranslate";
import {
  affectedCount,
  cellView,
  defaultQuery,
  deleteStatement,
  dialectOf,
  insertTemplate,
  preparedQuery,
  quoteIdent,
  sqlLiteral,
  tableOfQuery,
  updateStatement,
} from "./statements";

const conn = (p: Partial<DbConnection>): DbConnection => ({
  id: "db-1",
  name: "n",
  db_type: "postgresql",
  host: "h",
  port: 5432,
  username: "u",
  password: "",
  database: "d",
  useConnectionString: false,
  connectionString: "",
  ...p,
});

describe("connection strings", () => {
  it.each([
    ["postgres://vk:pw@127.0.0.1/shop", "mysql", "postgresql"],
    ["POSTGRESQL://x", "mysql", "postgresql"],
    ["mongodb+srv://c.example/db", "postgresql", "mongodb"],
    ["mariadb://x", "postgresql", "mysql"],
    ["/data/x.sqlite", "postgresql", "sqlite"],
    ["/data/x.db", "mysql", "sqlite"],
    ["rediss://x", "postgresql", "redis"],
    ["oracle://db", "postgresql", "oracle"],
    ["sqlserver://db", "postgresql", "sqlserver"],
    ["sqlserver://oracle-host", "postgresql", "oracle"],
    ["host=db user=x", "mariadb", "mariadb"],
  ])("%s with %s chosen is %s", (s, chosen, type) => {
    expect(detectType(s, chosen)).toBe(type);
  });

  it("keeps no secret in the stored row, and the string mode neither string nor its copy in database", () => {
    const byString = conn({
      useConnectionString: true,
      connectionString: "postgres://a:b@h/d",
      database: "postgres://a:b@h/d",
      host: "",
      port: 0,
    });
    expect(JSON.stringify(storedForm(byString))).not.toContain("a:b");
    expect(storedForm(conn({ password: "s3cret" })).password).toBe("");
    expect(storedForm(conn({ password: "s3cret" })).database).toBe("d");
    // An older row's secrets are found wherever it kept them, and put back for the core.
    expect(legacySecrets(byString)).toEqual({ password: "", connectionString: "postgres://a:b@h/d" });
    expect(legacySecrets(conn({}))).toBeNull();
    const back = withSecrets(storedForm(byString), { password: "", connectionString: "postgres://a:b@h/d" });
    expect(coreFields(back)).toEqual({
      dbType: "postgresql",
      host: "",
      port: 0,
      username: "",
      password: "",
      database: "postgres://a:b@h/d",
    });
    expect(withSecrets(storedForm(conn({ password: "p" })), { password: "p", connectionString: "" }).password).toBe(
      "p",
    );
    expect(decodeSecrets("not json")).toEqual({ password: "", connectionString: "" });
  });
});

describe("SQL to MongoDB", () => {
  it.each([
    [
      "SELECT name FROM users WHERE age > 30",
      'db["users"].find({"age":{"$gt":30}}).toArray()\n// Add projection: .project({ name: 1, _id: 0 })',
    ],
    ["select * from users limit 5 offset 10;", 'db["users"].find({}).limit(5).skip(10).toArray()'],
    [
      "SELECT * FROM users WHERE name = 'Ann' and n < 3 AND s != \"x\"",
      'db["users"].find({"name":"Ann","n":{"$lt":3},"s":{"$ne":"x"}}).toArray()',
    ],
    ["SELECT * FROM users WHERE name LIKE 'a%b_'", 'db["users"].find({"name":{"$regex":"a.*?b."}}).toArray()'],
    ["SELECT * FROM users WHERE code = '42'", 'db["users"].find({"code":"42"}).toArray()'],
    ["DELETE FROM users WHERE id = 7", 'db["users"].deleteMany({"id":7})'],
    ["UPDATE users SET a=1, b='x=y' WHERE id = 2", 'db["users"].updateMany({"id":2}, { $set: {"a":"1","b":"x=y"} })'],
    [
      "INSERT INTO users (a, b, c) VALUES ('x, y', 2)",
      'db["users"].insertOne({\n  "a": "x, y",\n  "b": "2",\n  "c": ""\n})',
    ],
    ["db.users.find({})", "db.users.find({})"],
  ])("%s", (sql, mongo) => {
    expect(translateSqlToMongo(sql)).toBe(mongo);
  });

  it("ignores conditions it cannot read", () => {
    expect(parseConditions("a = 1 AND weird(b) AND c > 2")).toEqual({ a: 1, c: { $gt: 2 } });
  });
});

describe("statements", () => {
  const cols = ["Name", "v"];
  it.each([
    ["postgresql", "Order Items", 'SELECT * FROM "Order Items" LIMIT 100'],
    ["sqlite", 'we"ird', 'SELECT * FROM "we""ird" LIMIT 100'],
    ["mariadb", "a`b", "SELECT * FROM `a``b` LIMIT 100"],
    ["mongodb", 'x"y', 'db["x\\"y"].find().limit(100).toArray()'],
  ])("%s opens %s with its quoted name", (type, table, q) => {
    expect(defaultQuery(dialectOf(type), table)).toBe(q);
    expect(tableOfQuery(q)).toBe(table);
  });

  it.each([
    ["postgresql", "O'Neil", `DELETE FROM "T" WHERE "Name"='O''Neil'`],
    ["sqlite", "a\\b", `DELETE FROM "T" WHERE "Name"='a\\b'`],
    ["mysql", "\\' OR 1=1 -- ", "DELETE FROM `T` WHERE `Name`='\\\\'' OR 1=1 -- '"],
    ["mongodb", '"}); quit(); ({"', 'db["T"].deleteMany({"Name":"\\"}); quit(); ({\\""})'],
  ])("%s deletes by a literal: %s", (type, value, statement) => {
    expect(deleteStatement(dialectOf(type), "T", cols, [value, "1"])).toBe(statement);
  });

  it("writes the insert template and the update with quoted columns", () => {
    const pg = dialectOf("postgresql");
    expect(insertTemplate(pg, "T", cols)).toBe(`INSERT INTO "T" ("Name", "v") VALUES ('value', 'value');`);
    expect(updateStatement(pg, "T", cols, ["O'Neil", "2"])).toBe(
      `UPDATE "T" SET "Name"='O''Neil', "v"='2' WHERE "Name"='O''Neil';`,
    );
    const mg = dialectOf("mongodb");
    expect(insertTemplate(mg, "users", cols)).toBe('db["users"].insertOne({\n  "Name": "value",\n  "v": "value"\n})');
    expect(updateStatement(mg, "users", cols, ['a"b', "2"])).toBe(
      'db["users"].updateMany({"Name":"a\\"b"}, { $set: {"Name":"a\\"b","v":"2"} })',
    );
  });

  it("quotes and literals", () => {
    expect(quoteIdent("postgres", 'a"b')).toBe('"a""b"');
    expect(quoteIdent("mysql", "a`b")).toBe("`a``b`");
    expect(sqlLiteral("postgres", "a\\b'")).toBe("'a\\b'''");
    expect(sqlLiteral("mysql", "a\\b'")).toBe("'a\\\\b'''");
  });

  it.each([
    ["FROM users", "users"],
    ['select * from "Order Items" where x', "Order Items"],
    ["db.users.find()", "users"],
    ['db["my coll"].find()', "my coll"],
    ["SHOW TABLES", null],
  ])("the table of %s is %s", (q, table) => {
    expect(tableOfQuery(q)).toBe(table);
  });

  it("sends a trimmed query without trailing semicolons, translated for MongoDB", () => {
    expect(preparedQuery("postgres", "  SELECT 1 ;; ", translateSqlToMongo)).toEqual({
      sent: "SELECT 1",
      shown: "SELECT 1 ;;",
    });
    expect(preparedQuery("mongo", "DELETE FROM u WHERE a = 1;", translateSqlToMongo).sent).toBe(
      'db["u"].deleteMany({"a":1})',
    );
    const select = preparedQuery("mongo", "SELECT name FROM users WHERE age > 30", translateSqlToMongo);
    expect(select.shown).toContain("// Add projection");
    expect(select.sent).toBe('db["users"].find({"age":{"$gt":30}}).toArray()');
  });

  it("reads the affected count in both of the core's forms", () => {
    expect(affectedCount({ columns: ["affected_rows"], rows: [["3"]], row_count: 1 })).toBe(3);
    expect(affectedCount({ columns: [], rows: [], row_count: 2 })).toBe(2);
    expect(affectedCount({ columns: ["affected_rows"], rows: [["1"], ["2"]], row_count: 2 })).toBeNull();
    expect(affectedCount({ columns: ["n"], rows: [["1"]], row_count: 1 })).toBeNull();
  });

  it.each([
    ["{" + '"a":1,'.repeat(12) + '"b":2}', "json"],
    ["[" + "1,".repeat(40) + "1]", "json"],
    ["{short: 1}", "plain"],
    ["x".repeat(101), "cut"],
    ["x".repeat(100), "plain"],
  ])("cell %#", (v, kind) => {
    const c = cellView(v);
    expect(c.kind).toBe(kind);
    if (c.kind === "cut") expect(c.text).toBe("x".repeat(100) + "...");
  });
});

describe("connectionSummary", () => {
  it.each([
    [{ db_type: "sqlite", host: "", port: 0, database: "/home/me/shop.db" }, "sqlite · /home/me/shop.db"],
    [{ db_type: "sqlite", host: "", port: 0, database: "" }, "sqlite · local"],
    [{ db_type: "postgresql", host: "db.example", port: 5432 }, "postgresql · db.example:5432"],
    [{ db_type: "mysql", host: "", port: 0 }, "mysql · local:-"],
    [{ db_type: "postgresql", useConnectionString: true, connectionString: "postgres://x" }, "postgresql · URI"],
  ] as [Partial<DbConnection>, string][])("%o reads %s", (p, line) => {
    expect(connectionSummary(conn(p), "URI", "local")).toBe(line);
  });
});
