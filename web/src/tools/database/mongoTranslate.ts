// Simple SQL statements written as mongosh calls, for MongoDB connections. Every name and value
// is written as a JSON text, so a quote in it stays inside its string.

type Filter = Record<string, unknown>;

function unquote(v: string): string {
  const t = v.trim();
  if (t.length >= 2 && ((t.startsWith("'") && t.endsWith("'")) || (t.startsWith('"') && t.endsWith('"'))))
    return t.slice(1, -1);
  return t;
}

function valueOf(v: string): unknown {
  const raw = v.trim();
  const quoted = raw.length >= 2 && /^(['"]).*\1$/s.test(raw);
  const t = unquote(raw);
  if (!quoted && t !== "" && /^-?\d+(\.\d+)?$/.test(t)) return Number(t);
  return t;
}

export function collectionRef(name: string): string {
  return `db[${JSON.stringify(name)}]`;
}

function likeToRegex(v: string): string {
  return v.replace(/%/g, ".*?").replace(/_/g, ".");
}

export function parseConditions(where: string | undefined): Filter {
  const filter: Filter = {};
  if (!where) return filter;
  for (const part of where.split(/\s+and\s+/i)) {
    const c = part.trim();
    let m: RegExpMatchArray | null;
    if ((m = /^([\w.$]+)\s*=\s*(.+)$/s.exec(c))) filter[m[1]] = valueOf(m[2]);
    else if ((m = /^([\w.$]+)\s*>\s*(.+)$/s.exec(c))) filter[m[1]] = { $gt: valueOf(m[2]) };
    else if ((m = /^([\w.$]+)\s*<\s*(.+)$/s.exec(c))) filter[m[1]] = { $lt: valueOf(m[2]) };
    else if ((m = /^([\w.$]+)\s+like\s+(.+)$/is.exec(c))) filter[m[1]] = { $regex: likeToRegex(unquote(m[2])) };
    else if ((m = /^([\w.$]+)\s*!=\s*(.+)$/s.exec(c))) filter[m[1]] = { $ne: valueOf(m[2]) };
  }
  return filter;
}

const compact = (v: unknown) => JSON.stringify(v);
const pretty = (v: unknown) => JSON.stringify(v, null, 2);

function splitList(s: string): string[] {
  const out: string[] = [];
  let cur = "";
  let quote: string | null = null;
  for (const ch of s) {
    if (quote) {
      cur += ch;
      if (ch === quote) quote = null;
    } else if (ch === "'" || ch === '"') {
      quote = ch;
      cur += ch;
    } else if (ch === ",") {
      out.push(cur);
      cur = "";
    } else cur += ch;
  }
  out.push(cur);
  return out.map((x) => x.trim());
}

// Anything not matched passes unchanged.
export function translateSqlToMongo(query: string): string {
  const q = query.trim().replace(/;+\s*$/, "");
  let m: RegExpMatchArray | null;
  if (
    (m = /^select\s+(.+?)\s+from\s+([\w.$-]+)(?:\s+limit\s+(\d+))?(?:\s+offset\s+(\d+))?(?:\s+where\s+(.+))?$/is.exec(
      q,
    ))
  ) {
    const [, fields, coll, limit, offset, where] = m;
    let out = `${collectionRef(coll)}.find(${compact(parseConditions(where))})`;
    if (limit) out += `.limit(${limit})`;
    if (offset) out += `.skip(${offset})`;
    out += ".toArray()";
    const f = fields.trim();
    if (f !== "*" && /^[\w.$]+$/.test(f)) out += `\n// Add projection: .project({ ${f}: 1, _id: 0 })`;
    return out;
  }
  if ((m = /^insert\s+into\s+([\w.$-]+)\s*\(([^)]*)\)\s*values\s*\((.*)\)$/is.exec(q))) {
    const [, coll, cols, vals] = m;
    const names = splitList(cols);
    const values = splitList(vals);
    const doc: Record<string, unknown> = {};
    names.forEach((n, i) => {
      doc[n] = unquote(values[i] ?? "");
    });
    return `${collectionRef(coll)}.insertOne(${pretty(doc)})`;
  }
  if ((m = /^update\s+([\w.$-]+)\s+set\s+(.+?)(?:\s+where\s+(.+))?$/is.exec(q))) {
    const [, coll, sets, where] = m;
    const doc: Record<string, unknown> = {};
    for (const a of splitList(sets)) {
      const eq = a.indexOf("=");
      if (eq < 0) continue;
      doc[a.slice(0, eq).trim()] = unquote(a.slice(eq + 1));
    }
    return `${collectionRef(coll)}.updateMany(${compact(parseConditions(where))}, { $set: ${compact(doc)} })`;
  }
  if ((m = /^delete\s+from\s+([\w.$-]+)(?:\s+where\s+(.+))?$/is.exec(q))) {
    const [, coll, where] = m;
    return `${collectionRef(coll)}.deleteMany(${compact(parseConditions(where))})`;
  }
  return query;
}
