// New or edited database connection, with its connection test.
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { invoke } from "../../frame/bridge";
import { Modal } from "../../ui/Modal";
import { coreFields, DB_TYPES, defaultPort, detectType, type DbConnection } from "./dbTypes";

const errorText = (err: unknown) => String(err instanceof Error ? err.message : err);

export function blankConnection(now = Date.now()): DbConnection {
  return {
    id: `db-${now}`,
    name: "",
    db_type: "postgresql",
    host: "localhost",
    port: 5432,
    username: "",
    password: "",
    database: "",
    useConnectionString: false,
    connectionString: "",
  };
}

export function DbConnectionDialog({
  initial,
  editing,
  onSave,
  onClose,
}: {
  initial: DbConnection;
  editing: boolean;
  onSave(c: DbConnection): void;
  onClose(): void;
}) {
  const { t } = useTranslation();
  const [c, setC] = useState<DbConnection>(initial);
  const [testing, setTesting] = useState(false);
  const [outcome, setOutcome] = useState<{ ok: boolean; text: string } | null>(null);
  const patch = (p: Partial<DbConnection>) => setC((old) => ({ ...old, ...p }));
  const sqlite = c.db_type === "sqlite";

  const setString = (s: string) => {
    const type = detectType(s, c.db_type);
    if (type !== c.db_type) patch({ connectionString: s, db_type: type, port: defaultPort(type) });
    else patch({ connectionString: s });
  };
  const test = async () => {
    setTesting(true);
    setOutcome(null);
    try {
      const answer = await invoke<string>("db_test_connection", { ...coreFields(c) });
      setOutcome({ ok: true, text: String(answer) });
    } catch (err) {
      setOutcome({ ok: false, text: errorText(err) });
    } finally {
      setTesting(false);
    }
  };
  const valid =
    c.name.trim() !== "" && (c.useConnectionString ? c.connectionString.trim() !== "" : c.database.trim() !== "");
  const save = () => {
    if (!valid) return;
    onSave(
      c.useConnectionString
        ? { ...c, host: "", port: 0, username: "", password: "", database: c.connectionString }
        : sqlite
          ? { ...c, host: "", port: 0, username: "", password: "" }
          : c,
    );
  };
  return (
    <Modal
      open
      title={editing ? t("database:editConnection") : t("database:newConnectionTitle")}
      onClose={onClose}
      width={480}
      testId="db-connection-dialog"
      actions={
        <>
          <button
            type="button"
            className="vk-button"
            onClick={() => void test()}
            disabled={testing}
            data-testid="db-test"
          >
            {testing ? t("database:testing") : t("database:testConnection")}
          </button>
          <button
            type="button"
            className="vk-button vk-button-primary"
            onClick={save}
            disabled={!valid}
            data-testid="db-save"
          >
            {editing ? t("database:update") : t("common:save")}
          </button>
        </>
      }
    >
      <form
        className="vk-tool-card"
        onSubmit={(e) => {
          e.preventDefault();
          save();
        }}
      >
        <label className="vk-tool-field">
          {t("database:connectionName")}
          <input
            autoFocus
            required
            value={c.name}
            placeholder="My Database"
            onChange={(e) => patch({ name: e.target.value })}
            data-testid="db-name"
          />
        </label>
        <label className="vk-tool-field">
          {t("database:databaseType")}
          <select
            value={c.db_type}
            onChange={(e) => patch({ db_type: e.target.value, port: defaultPort(e.target.value) })}
            data-testid="db-type"
          >
            {DB_TYPES.map((d) => (
              <option key={d.value} value={d.value}>
                {d.label}
              </option>
            ))}
          </select>
        </label>
        <div className="vk-tool-field" role="radiogroup" aria-label={t("database:connectionMethod")}>
          {t("database:connectionMethod")}
          <div className="vk-tool-row">
            <label>
              <input
                type="radio"
                checked={!c.useConnectionString}
                onChange={() => patch({ useConnectionString: false })}
              />{" "}
              {t("database:hostPort")}
            </label>
            <label>
              <input
                type="radio"
                checked={c.useConnectionString}
                onChange={() => patch({ useConnectionString: true })}
                data-testid="db-mode-string"
              />{" "}
              {t("database:connectionStringMode")}
            </label>
          </div>
        </div>
        {c.useConnectionString ? (
          <label className="vk-tool-field">
            {t("database:connectionString")}
            <input
              required
              dir="ltr"
              className="vk-mono"
              value={c.connectionString}
              placeholder="mongodb://user:password@localhost:27017/mydb"
              onChange={(e) => setString(e.target.value)}
              data-testid="db-string"
            />
          </label>
        ) : (
          <>
            {!sqlite && (
              <>
                <label className="vk-tool-field">
                  {t("common:host")}
                  <input
                    dir="ltr"
                    value={c.host}
                    onChange={(e) => patch({ host: e.target.value })}
                    data-testid="db-host"
                  />
                </label>
                <label className="vk-tool-field">
                  {t("common:port")}
                  <input
                    dir="ltr"
                    inputMode="numeric"
                    value={String(c.port)}
                    onChange={(e) => patch({ port: Number(e.target.value.replace(/\D/g, "")) || 0 })}
                    data-testid="db-port"
                  />
                </label>
                <label className="vk-tool-field">
                  {t("common:username")}
                  <input
                    dir="ltr"
                    value={c.username}
                    placeholder="root"
                    onChange={(e) => patch({ username: e.target.value })}
                    data-testid="db-user"
                  />
                </label>
                <label className="vk-tool-field">
                  {t("common:password")}
                  <input
                    type="password"
                    value={c.password}
                    onChange={(e) => patch({ password: e.target.value })}
                    data-testid="db-password"
                  />
                </label>
              </>
            )}
            <label className="vk-tool-field">
              {t("database:databasePath")}
              <input
                dir="ltr"
                required
                value={c.database}
                placeholder={sqlite ? "/path/to/database.db" : "mydb"}
                onChange={(e) => patch({ database: e.target.value })}
                data-testid="db-database"
              />
            </label>
          </>
        )}
        {outcome && (
          <div className={outcome.ok ? "vk-db-ok" : "vk-tool-error"} data-testid="db-test-outcome">
            {outcome.text}
          </div>
        )}
        <button type="submit" hidden />
      </form>
    </Modal>
  );
}
