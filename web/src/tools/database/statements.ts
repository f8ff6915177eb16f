// The statements the query view writes: a table's first query and the row actions' forms. Names
// are quoted identifiers of the connection's dialect and values literals of it, so neither a
// quote nor a backslash in them changes what the statement does.
import { collectionRef } from "./mongoTranslate";

export type Dialect = "postgres" | "mysql" | "sqlite" | "mongo" | "other";

export function dialectOf(dbType: string): Dialect {
  switch (dbType) {
    case "postgresql":
    case "postgres":
    case "cockroachdb":
    case "redshift":
      return "postgres";
    case "mysql":
    case "mariadb":
      return "mysql";
    case "sqlite":
      return "sqlite";
    case "mongodb":
      return "mongo";
    default:
      return "other";
  }
}

export function quoteIdent(d: Dialect, name: string): string {
  if (d === "mysql") return "`" + name.replace(/`/g, "``") + "`";
  return '"' + name.replace(/"/g, '""') + '"';
}

// MySQL reads a backslash in a string as an escape (unless NO_BACKSLASH_ESCAPES), so it is
// doubled there too.
export function sqlLiteral(d: Dialect, value: string): string {
  let v = value.replace(/'/g, "''");
  if (d === "mysql") v = v.replace(/\\/g, "\\\\");
  return `'${v}'`;
}

export function defaultQuery(d: Dialect, table: string): string {
  if (d === "mongo") return `${collectionRef(table)}.find().limit(100).toArray()`;
  return `SELECT * FROM ${quoteIdent(d, table)} LIMIT 100`;
}

// The table a query is about: "FROM name" (quoted or not), else db.name or db["name"].
export function tableOfQuery(query: string): string | null {
  let m = /\bfrom\s+"((?:[^"]|"")+)"/i.exec(query);
  if (m) return m[1].replace(/""/g, '"');
  m = /\bfrom\s+`((?:[^`]|``)+)`/i.exec(query);
  if (m) return m[1].replace(/``/g, "`");
  m = /\bdb\[("(?:[^"\\]|\\.)*")\]/.exec(query);
  if (m) {
    try {
      return JSON.parse(m[1]) as string;
    } catch {
      // fall through
    }
  }
  m = /\bdb\[(?:'([^']*)')\]/.exec(query);
  if (m) return m[1];
  m = /\bfrom\s+([\w.$-]+)/i.exec(query);
  if (m) return m[1];
  m = /\bdb\.([\w$]+)/.exec(query);
  if (m) return m[1];
  return null;
}

export function rowActionTable(query: string): string {
  return tableOfQuery(query) ?? "collection";
}

export function insertTemplate(d: Dialect, table: string, columns: string[]): string {
  if (d === "mongo") {
    const doc: Record<string, string> = {};
    for (const c of columns) doc[c] = "value";
    return `${collectionRef(table)}.insertOne(${JSON.stringify(doc, null, 2)})`;
  }
  const cols = columns.map((c) => quoteIdent(d, c)).join(", ");
  const vals = columns.map(() => "'value'").join(", ");
  return `INSERT INTO ${quoteIdent(d, table)} (${cols}) VALUES (${vals});`;
}

export function updateStatement(d: Dialect, table: string, columns: string[], row: string[]): string {
  if (d === "mongo") {
    const all: Record<string, string> = {};
    columns.forEach((c, i) => (all[c] = row[i] ?? ""));
    return `${collectionRef(table)}.updateMany(${JSON.stringify({ [columns[0]]: row[0] ?? "" })}, { $set: ${JSON.stringify(all)} })`;
  }
  const sets = columns.map((c, i) => `${quoteIdent(d, c)}=${sqlLiteral(d, row[i] ?? "")}`).join(", ");
  return `UPDATE ${quoteIdent(d, table)} SET ${sets} WHERE ${quoteIdent(d, columns[0])}=${sqlLiteral(d, row[0] ?? "")};`;
}

export function deleteStatement(d: Dialect, table: string, columns: string[], row: string[]): string {
  if (d === "mongo") return `${collectionRef(table)}.deleteMany(${JSON.stringify({ [columns[0]]: row[0] ?? "" })})`;
  return `DELETE FROM ${quoteIdent(d, table)} WHERE ${quoteIdent(d, columns[0])}=${sqlLiteral(d, row[0] ?? "")}`;
}

// What Run sends: trimmed, translated for MongoDB, without trailing semicolons.
export function preparedQuery(
  d: Dialect,
  query: string,
  translate: (q: string) => string,
): { sent: string; shown: string } {
  const typed = query.trim();
  const shown = d === "mongo" ? translate(typed) : typed;
  // The core wraps a MongoDB statement in a call: a line comment (the projection hint) would
  // swallow its closing parenthesis, so comment lines are not sent.
  const body =
    d === "mongo"
      ? shown
          .split("\n")
          .filter((l) => !l.trim().startsWith("//"))
          .join("\n")
      : shown;
  return { sent: body.trim().replace(/(\s*;)+\s*$/, ""), shown };
}

export const TABLE_ROWS = 500;
export const LIST_ROWS = 200;

export type CellView =
  | { kind: "json"; label: "{...}" | "[...]"; value: string }
  | { kind: "cut"; text: string; full: string }
  | { kind: "plain"; text: string };

export function cellView(value: string): CellView {
  const t = value.trim();
  if (t.length > 60 && ((t.startsWith("{") && t.endsWith("}")) || (t.startsWith("[") && t.endsWith("]")))) {
    return { kind: "json", label: t.startsWith("{") ? "{...}" : "[...]", value };
  }
  if (value.length > 100) return { kind: "cut", text: value.slice(0, 100) + "...", full: value };
  return { kind: "plain", text: value };
}

export function prettyJson(value: string): string {
  try {
    return JSON.stringify(JSON.parse(value), null, 2);
  } catch {
    return value;
  }
}

export function rowsAsObjects(columns: string[], rows: string[][], max = LIST_ROWS): Record<string, string>[] {
  return rows.slice(0, max).map((r) => Object.fromEntries(columns.map((c, i) => [c, r[i] ?? ""])));
}

// A value that reads as a JSON object or array, for the list's folding tree.
export function jsonLooking(value: string): unknown | undefined {
  const t = value.trim();
  if (!((t.startsWith("{") && t.endsWith("}")) || (t.startsWith("[") && t.endsWith("]")))) return undefined;
  try {
    return JSON.parse(t);
  } catch {
    return undefined;
  }
}

// The core answers a statement without rows as one "affected_rows" cell; an empty column list
// means the same.
export function affectedCount(r: { columns: string[]; rows: string[][]; row_count: number }): number | null {
  if (r.columns.length === 0) return r.row_count;
  if (r.columns.length === 1 && r.columns[0] === "affected_rows" && r.rows.length === 1) {
    const n = Number(r.rows[0][0]);
    return Number.isFinite(n) ? n : null;
  }
  return null;
}
