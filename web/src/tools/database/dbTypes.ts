// The database console's types and connection records, and what a connection string says.

export interface DbTypeDef {
  value: string;
  label: string;
  port: number;
}

export const DB_TYPES: readonly DbTypeDef[] = [
  { value: "postgresql", label: "PostgreSQL", port: 5432 },
  { value: "mysql", label: "MySQL", port: 3306 },
  { value: "mariadb", label: "MariaDB", port: 3306 },
  { value: "mongodb", label: "MongoDB", port: 27017 },
  { value: "sqlite", label: "SQLite", port: 0 },
  { value: "oracle", label: "Oracle", port: 1521 },
  { value: "sqlserver", label: "SQL Server", port: 1433 },
  { value: "cockroachdb", label: "CockroachDB", port: 26257 },
  { value: "duckdb", label: "DuckDB", port: 0 },
  { value: "clickhouse", label: "ClickHouse", port: 8123 },
  { value: "cassandra", label: "Cassandra", port: 9042 },
  { value: "redis", label: "Redis", port: 6379 },
  { value: "firebird", label: "Firebird", port: 3050 },
  { value: "snowflake", label: "Snowflake", port: 443 },
  { value: "bigquery", label: "BigQuery", port: 443 },
  { value: "redshift", label: "Redshift", port: 5439 },
];

export function defaultPort(type: string): number {
  return DB_TYPES.find((t) => t.value === type)?.port ?? 0;
}

export interface DbConnection {
  id: string;
  name: string;
  db_type: string;
  host: string;
  port: number;
  username: string;
  password: string;
  database: string;
  useConnectionString: boolean;
  connectionString: string;
}

// The type a connection string names, first match; otherwise the chosen type.
export function detectType(connectionString: string, chosen: string): string {
  const s = connectionString.trim().toLowerCase();
  if (s.startsWith("mongodb://") || s.startsWith("mongodb+srv://")) return "mongodb";
  if (s.startsWith("postgresql://") || s.startsWith("postgres://")) return "postgresql";
  if (s.startsWith("mysql://") || s.startsWith("mariadb://")) return "mysql";
  if (s.startsWith("redis://") || s.startsWith("rediss://")) return "redis";
  if (s.startsWith("sqlite://") || s.endsWith(".db") || s.endsWith(".sqlite")) return "sqlite";
  if (s.startsWith("clickhouse://")) return "clickhouse";
  if (s.startsWith("cockroachdb://")) return "cockroachdb";
  if (s.startsWith("oracle://") || s.startsWith("sqlserver://")) return s.includes("oracle") ? "oracle" : "sqlserver";
  return chosen;
}

// The two secrets of a connection, kept in the credential store under one key a connection.
export interface DbSecrets {
  password: string;
  connectionString: string;
}

export function credentialKey(id: string): string {
  return `dbConnection:${id}`;
}

export function encodeSecrets(s: DbSecrets): string {
  return JSON.stringify({ password: s.password, connectionString: s.connectionString });
}

export function decodeSecrets(text: string | null): DbSecrets {
  if (!text) return { password: "", connectionString: "" };
  try {
    const v = JSON.parse(text) as Partial<DbSecrets>;
    return {
      password: typeof v.password === "string" ? v.password : "",
      connectionString: typeof v.connectionString === "string" ? v.connectionString : "",
    };
  } catch {
    return { password: "", connectionString: "" };
  }
}

const str = (v: unknown): string => (typeof v === "string" ? v : "");

export function normalizeConnection(raw: Record<string, unknown>): DbConnection {
  return {
    id: str(raw.id),
    name: str(raw.name),
    db_type: str(raw.db_type) || "postgresql",
    host: str(raw.host),
    port: Number(raw.port) || 0,
    username: str(raw.username),
    password: str(raw.password),
    database: str(raw.database),
    useConnectionString: raw.useConnectionString === true,
    connectionString: str(raw.connectionString),
  };
}

// What `dbConnections` keeps of a connection: no password, and in the string mode neither the
// string nor the database field that repeats it.
export function storedForm(c: DbConnection): DbConnection {
  return {
    ...c,
    password: "",
    connectionString: "",
    database: c.useConnectionString ? "" : c.database,
  };
}

// The secrets a stored row still carries (an older release kept them in the row).
export function legacySecrets(c: DbConnection): DbSecrets | null {
  const connectionString = c.connectionString || (c.useConnectionString ? c.database : "");
  if (!c.password && !connectionString) return null;
  return { password: c.password, connectionString };
}

// A connection with its secrets put back, ready for the core.
export function withSecrets(c: DbConnection, s: DbSecrets): DbConnection {
  if (c.useConnectionString) {
    const cs = s.connectionString || c.connectionString || c.database;
    return { ...c, connectionString: cs, database: cs, password: "" };
  }
  return { ...c, password: s.password || c.password };
}

// The line under a connection's name: a SQLite database is its file, a server its address.
export function connectionSummary(c: DbConnection, stringLabel: string, localLabel: string): string {
  if (c.useConnectionString) return `${c.db_type} · ${stringLabel}`;
  if (c.db_type === "sqlite") return `${c.db_type} · ${c.database || localLabel}`;
  return `${c.db_type} · ${c.host || localLabel}:${c.port || "-"}`;
}

// The arguments of db_connect, db_test_connection: the string mode sends no host, port, user or
// password, and the string as the database.
export function coreFields(c: DbConnection): {
  dbType: string;
  host: string;
  port: number;
  username: string;
  password: string;
  database: string;
} {
  if (c.useConnectionString) {
    return {
      dbType: detectType(c.connectionString, c.db_type),
      host: "",
      port: 0,
      username: "",
      password: "",
      database: c.connectionString,
    };
  }
  return {
    dbType: c.db_type,
    host: c.host,
    port: c.port,
    username: c.username,
    password: c.password,
    database: c.database,
  };
}
