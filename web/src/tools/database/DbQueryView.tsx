// The query view in the centre: an editor, Run, and the result as a table, a list or JSON.
import { useCallback, useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import "../tools.css";
import "./database.css";
import { invoke } from "../../frame/bridge";
import { confirm } from "../../frame/platform";
import { translateSqlToMongo } from "./mongoTranslate";
import {
  affectedCount,
  cellView,
  defaultQuery,
  deleteStatement,
  dialectOf,
  insertTemplate,
  jsonLooking,
  LIST_ROWS,
  preparedQuery,
  prettyJson,
  rowActionTable,
  rowsAsObjects,
  TABLE_ROWS,
  tableOfQuery,
  updateStatement,
} from "./statements";
import { useDbViewStore } from "./dbViewStore";

interface QueryResult {
  columns: string[];
  rows: string[][];
  row_count: number;
  error: string | null;
}

type Display = "table" | "list" | "json";
const errorText = (err: unknown) => String(err instanceof Error ? err.message : err);

function JsonTree({ value, label }: { value: unknown; label?: string }) {
  const [open, setOpen] = useState(true);
  if (value === null || typeof value !== "object") {
    return (
      <div className="vk-db-tree-leaf">
        {label !== undefined && <span className="vk-db-key">{label}: </span>}
        <span>{JSON.stringify(value)}</span>
      </div>
    );
  }
  const entries = Array.isArray(value)
    ? value.map((v, i) => [String(i), v] as const)
    : Object.entries(value as Record<string, unknown>);
  return (
    <div className="vk-db-tree">
      <button type="button" className="vk-db-tree-head" onClick={() => setOpen(!open)} aria-expanded={open}>
        {open ? "▾" : "▸"} {label !== undefined && <span className="vk-db-key">{label}: </span>}
        {Array.isArray(value) ? `Array (${value.length})` : "Object"}
      </button>
      {open && (
        <div className="vk-db-tree-body">
          {entries.map(([k, v]) => (
            <JsonTree key={k} label={k} value={v} />
          ))}
        </div>
      )}
    </div>
  );
}

export function DbQueryView() {
  const { t } = useTranslation();
  const target = useDbViewStore((s) => s.target);
  const [query, setQuery] = useState("");
  const [folded, setFolded] = useState(false);
  const [running, setRunning] = useState(false);
  const [result, setResult] = useState<QueryResult | null>(null);
  const [display, setDisplay] = useState<Display>("table");
  const [popup, setPopup] = useState<string | null>(null);
  const editor = useRef<HTMLTextAreaElement>(null);
  const dialect = dialectOf(target?.db_type ?? "");
  const lastSeq = useRef(0);

  const run = useCallback(
    async (given?: string) => {
      if (!target) return;
      const { sent, shown } = preparedQuery(dialect, given ?? query, translateSqlToMongo);
      if (sent === "") return;
      if (dialect === "mongo" && shown !== (given ?? query).trim()) setQuery(shown);
      setRunning(true);
      try {
        const answer = await invoke<QueryResult>("db_query", {
          connId: target.connId,
          query: sent,
          database: dialect === "mongo" ? target.database || null : null,
        });
        setResult(answer);
      } catch (err) {
        setResult({ columns: [], rows: [], row_count: 0, error: errorText(err) });
      } finally {
        setRunning(false);
      }
    },
    [target, dialect, query],
  );

  // A newly opened table runs its first query with the editor folded.
  useEffect(() => {
    if (!target || target.seq === lastSeq.current) return;
    lastSeq.current = target.seq;
    setResult(null);
    if (target.table) {
      const q = defaultQuery(dialect, target.table);
      setQuery(q);
      setFolded(true);
      void run(q);
    } else {
      setFolded(false);
    }
  }, [target, dialect, run]);

  if (!target) return <div className="vk-empty-state">{t("database:writeOrSelect")}</div>;
  const table = tableOfQuery(query) ?? target.table ?? rowActionTable(query);
  const affected = result && !result.error ? affectedCount(result) : null;
  const columns = affected === null ? (result?.columns ?? []) : [];
  const putInEditor = (text: string) => {
    setQuery(text);
    setFolded(false);
    requestAnimationFrame(() => editor.current?.focus());
  };
  const onDelete = async (row: string[]) => {
    const statement = deleteStatement(dialect, table, columns, row);
    setQuery(statement);
    if (
      !(await confirm(t("database:confirmDelete", { statement }), {
        title: t("common:delete"),
        okLabel: t("common:delete"),
        cancelLabel: t("common:cancel"),
        kind: "warning",
      }))
    )
      return;
    await run(statement);
  };

  return (
    <div className="vk-view vk-fade vk-tool vk-tool-wide vk-db-query" data-testid="view-database-query">
      <div className="vk-view-head">
        <h1 className="vk-tool-name">{target.name}</h1>
        <span className="vk-tool-muted" dir="ltr">
          {target.db_type} / {target.database}
        </span>
        <span className="vk-header-fill" />
        {columns.length > 0 && (
          <>
            {(["table", "list", "json"] as const).map((d) => (
              <button
                key={d}
                type="button"
                className={`vk-button${display === d ? " vk-button-primary" : ""}`}
                aria-pressed={display === d}
                onClick={() => setDisplay(d)}
                data-testid={`db-display-${d}`}
              >
                {t(`database:display_${d}`)}
              </button>
            ))}
            <button
              type="button"
              className="vk-button"
              onClick={() => putInEditor(insertTemplate(dialect, table, columns))}
              data-testid="db-add"
            >
              {t("database:add")}
            </button>
          </>
        )}
      </div>
      <div className="vk-tool-card">
        {folded ? (
          <div className="vk-tool-row">
            <span className="vk-tool-muted">{t("database:queryLine")}</span>
            <code className="vk-db-folded" dir="ltr" data-testid="db-folded-query">
              {query}
            </code>
            <button type="button" className="vk-button" onClick={() => putInEditor(query)}>
              {t("common:edit")}
            </button>
          </div>
        ) : (
          <>
            <textarea
              ref={editor}
              dir="ltr"
              className="vk-db-editor"
              placeholder={t("database:query")}
              value={query}
              onChange={(e) => setQuery(e.target.value)}
              onKeyDown={(e) => {
                if (e.key === "Enter" && (e.metaKey || e.ctrlKey)) {
                  e.preventDefault();
                  void run();
                }
              }}
              data-testid="db-editor"
            />
            <div className="vk-tool-row">
              <button
                type="button"
                className="vk-button vk-button-primary"
                disabled={running}
                onClick={() => void run()}
                data-testid="db-run"
              >
                {running ? t("database:running") : t("database:run")}
              </button>
              <button type="button" className="vk-button" onClick={() => setFolded(true)}>
                {t("common:close")}
              </button>
            </div>
          </>
        )}
      </div>
      <div className="vk-tool-scroll vk-db-result" data-testid="db-result">
        {running ? (
          <div className="vk-tool-muted">{t("database:runningQuery")}</div>
        ) : !result ? (
          <div className="vk-empty-state">{t("database:writeOrSelect")}</div>
        ) : result.error ? (
          <pre className="vk-tool-error vk-mono" data-testid="db-error">
            {result.error}
          </pre>
        ) : affected !== null || columns.length === 0 ? (
          <div data-testid="db-affected">{t("database:rowsAffected", { n: affected ?? result.row_count })}</div>
        ) : display === "table" ? (
          <table className="vk-db-table-view" data-testid="db-table-view">
            <thead>
              <tr>
                <th>#</th>
                {columns.map((c, i) => (
                  <th key={i}>{c}</th>
                ))}
                <th>{t("database:actions")}</th>
              </tr>
            </thead>
            <tbody>
              {result.rows.slice(0, TABLE_ROWS).map((row, r) => (
                <tr key={r} data-testid="db-row">
                  <td>{r + 1}</td>
                  {columns.map((_, i) => {
                    const cell = cellView(row[i] ?? "");
                    return (
                      <td key={i}>
                        {cell.kind === "json" ? (
                          <button
                            type="button"
                            className="vk-db-json-cell"
                            title={t("database:clickToExpand")}
                            onClick={() => setPopup(cell.value)}
                          >
                            {cell.label}
                          </button>
                        ) : cell.kind === "cut" ? (
                          <span title={cell.full}>{cell.text}</span>
                        ) : (
                          cell.text
                        )}
                      </td>
                    );
                  })}
                  <td className="vk-db-actions">
                    <button
                      type="button"
                      className="vk-button"
                      onClick={() => putInEditor(updateStatement(dialect, table, columns, row))}
                      data-testid="db-row-edit"
                    >
                      {t("common:edit")}
                    </button>
                    <button
                      type="button"
                      className="vk-button"
                      onClick={() => void onDelete(row)}
                      data-testid="db-row-delete"
                    >
                      {t("common:delete")}
                    </button>
                  </td>
                </tr>
              ))}
            </tbody>
          </table>
        ) : display === "list" ? (
          <div data-testid="db-list-view">
            {rowsAsObjects(columns, result.rows, LIST_ROWS).map((obj, r) => (
              <div key={r} className="vk-tool-card" data-testid="db-list-card">
                <strong>#{r + 1}</strong>
                {Object.entries(obj).map(([k, v]) => {
                  const tree = jsonLooking(v);
                  return (
                    <div key={k} className="vk-db-list-field">
                      <span className="vk-db-key">{k}:</span>{" "}
                      {tree !== undefined ? <JsonTree value={tree} /> : <span className="vk-tool-text">{v}</span>}
                    </div>
                  );
                })}
              </div>
            ))}
          </div>
        ) : (
          <pre className="vk-tool-log" dir="ltr" data-testid="db-json-view">
            {JSON.stringify(rowsAsObjects(columns, result.rows, LIST_ROWS), null, 2)}
          </pre>
        )}
      </div>
      {popup !== null && (
        <div className="vk-db-popup" role="dialog" aria-label={t("database:json")}>
          <div className="vk-tool-row">
            <strong>{t("database:json")}</strong>
            <span className="vk-header-fill" />
            <button type="button" className="vk-button" onClick={() => setPopup(null)} aria-label={t("common:close")}>
              ✕
            </button>
          </div>
          <pre className="vk-tool-log" dir="ltr">
            {prettyJson(popup)}
          </pre>
        </div>
      )}
    </div>
  );
}
