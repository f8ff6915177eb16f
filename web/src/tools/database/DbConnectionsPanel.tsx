// The left panel "database": saved connections, the databases of the open one and its tables.
import { useCallback, useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import "../tools.css";
import "./database.css";
import { invoke } from "../../frame/bridge";
import { currentDeviceInfo } from "../../frame/device";
import { useUiStore } from "../../frame/uiStore";
import { leftPanelIsDrawer } from "../../services/panels";
import { DbConnectionDialog, blankConnection } from "./DbConnectionDialog";
import { deleteDbConnection, loadDbConnections, saveDbConnection, withStoredSecrets } from "./connections";
import { connectionSummary, coreFields, type DbConnection } from "./dbTypes";
import { useDbViewStore } from "./dbViewStore";

const errorText = (err: unknown) => String(err instanceof Error ? err.message : err);
export const MAX_TABLES = 20;

export function DbConnectionsPanel() {
  const { t } = useTranslation();
  const [list, setList] = useState<DbConnection[]>([]);
  const [dialog, setDialog] = useState<{ c: DbConnection; editing: boolean } | null>(null);
  const [active, setActive] = useState<{ connId: string; c: DbConnection } | null>(null);
  const [databases, setDatabases] = useState<string[]>([]);
  const [selectedDb, setSelectedDb] = useState<string | null>(null);
  const [tables, setTables] = useState<string[]>([]);

  useEffect(() => {
    void loadDbConnections().then(setList);
  }, []);

  const loadTables = useCallback(async (connId: string, database: string | null) => {
    try {
      const answer = await invoke<{ name: string }[]>("db_get_tables", { connId, database });
      setTables(answer.map((x) => x.name));
    } catch {
      // the list stays as it was
    }
  }, []);
  const loadDatabases = useCallback(
    async (connId: string) => {
      try {
        const dbs = await invoke<string[]>("db_get_databases", { connId });
        setDatabases(dbs);
        const first = dbs[0] ?? null;
        setSelectedDb(first);
        if (first !== null) await loadTables(connId, first);
      } catch {
        // the list stays as it was
      }
    },
    [loadTables],
  );

  const connect = async (saved: DbConnection) => {
    const c = await withStoredSecrets(saved);
    try {
      const connId = await invoke<string>("db_connect", {
        id: c.id,
        name: c.name,
        ...coreFields(c),
        dbType: c.db_type,
        useConnectionString: c.useConnectionString,
        connectionString: c.useConnectionString ? c.connectionString : null,
      });
      setActive({ connId, c: saved });
      setDatabases([]);
      setTables([]);
      useDbViewStore
        .getState()
        .open({ connId, name: c.name, db_type: c.db_type, database: c.useConnectionString ? "" : c.database });
      await loadDatabases(connId);
    } catch (err) {
      window.alert(`Connection failed: ${errorText(err)}`);
    }
  };
  const disconnect = async () => {
    if (!active) return;
    await invoke("db_disconnect", { connId: active.connId }).catch(() => {});
    setActive(null);
    setDatabases([]);
    setTables([]);
    setSelectedDb(null);
  };
  const openTable = (table: string) => {
    if (!active) return;
    const c = active.c;
    useDbViewStore
      .getState()
      .open({ connId: active.connId, name: c.name, db_type: c.db_type, database: selectedDb ?? c.database, table });
    // A drawer over the centre steps aside for the table it opened.
    if (leftPanelIsDrawer(currentDeviceInfo())) useUiStore.getState().setLeftPanelVisible(false);
  };
  const onSave = async (c: DbConnection) => {
    setDialog(null);
    try {
      setList(await saveDbConnection(list, c));
    } catch (err) {
      window.alert(errorText(err));
    }
  };
  const onDelete = async (c: DbConnection) => {
    if (active?.c.id === c.id) await disconnect();
    setList(await deleteDbConnection(list, c.id).catch(() => list.filter((x) => x.id !== c.id)));
  };
  const edit = async (c: DbConnection) => setDialog({ c: await withStoredSecrets(c), editing: true });

  return (
    <div className="vk-tool vk-db-panel" data-testid="db-panel">
      <div className="vk-view-head">
        <h2 className="vk-panel-title">{t("database:databaseManager")}</h2>
        <span className="vk-header-fill" />
        <button
          type="button"
          className="vk-button"
          onClick={() => setDialog({ c: blankConnection(), editing: false })}
          data-testid="db-new"
        >
          {t("ssh:newConnection")}
        </button>
      </div>
      <div className="vk-tool-scroll">
        {list.length === 0 && !dialog && (
          <div className="vk-empty-state" data-testid="db-empty">
            <div>{t("ssh:noSavedConnections")}</div>
            <div className="vk-tool-muted">{t("database:createToStart")}</div>
          </div>
        )}
        {list.map((c) => {
          const isActive = active?.c.id === c.id;
          return (
            <div
              key={c.id}
              className={`vk-tool-card vk-db-card${isActive ? " active" : ""}`}
              data-testid="db-card"
              data-name={c.name}
            >
              <button type="button" className="vk-db-card-main" onClick={() => void connect(c)}>
                <span className="vk-db-card-name">{c.name}</span>
                <span className="vk-tool-muted" dir="ltr">
                  {connectionSummary(c, t("database:connectionStringShort"), "local")}
                </span>
              </button>
              <div className="vk-tool-row">
                {isActive && (
                  <button type="button" className="vk-button" onClick={() => void disconnect()}>
                    {t("ftp:disconnect")}
                  </button>
                )}
                <button type="button" className="vk-button" onClick={() => void edit(c)}>
                  {t("common:edit")}
                </button>
                <button
                  type="button"
                  className="vk-button"
                  onClick={() => void onDelete(c)}
                  data-testid="db-delete-connection"
                >
                  {t("common:delete")}
                </button>
              </div>
            </div>
          );
        })}
        {active && (
          <div className="vk-tool-card" data-testid="db-databases">
            <div className="vk-tool-row">
              <strong>{t("database:databases")}</strong>
              <span className="vk-header-fill" />
              <button
                type="button"
                className="vk-button"
                aria-label={t("common:refresh")}
                onClick={() => void loadDatabases(active.connId)}
              >
                ⟳
              </button>
            </div>
            <select
              value={selectedDb ?? ""}
              onChange={(e) => {
                setSelectedDb(e.target.value);
                void loadTables(active.connId, e.target.value);
              }}
              data-testid="db-database-choice"
            >
              {databases.map((d) => (
                <option key={d} value={d}>
                  {d}
                </option>
              ))}
            </select>
            <strong>{t("database:tablesCount", { n: tables.length })}</strong>
            <ul className="vk-db-tables">
              {tables.slice(0, MAX_TABLES).map((name) => (
                <li key={name}>
                  <button type="button" className="vk-db-table" onClick={() => openTable(name)} data-testid="db-table">
                    {name}
                  </button>
                </li>
              ))}
            </ul>
          </div>
        )}
      </div>
      {dialog && (
        <DbConnectionDialog
          initial={dialog.c}
          editing={dialog.editing}
          onSave={(c) => void onSave(c)}
          onClose={() => setDialog(null)}
        />
      )}
    </div>
  );
}
