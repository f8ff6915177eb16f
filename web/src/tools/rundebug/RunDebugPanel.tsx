// The left panel "run-debug": configurations found in the project or on an SSH host, custom
// commands, favourites, start-up commands and extra arguments.
import { useEffect, useMemo, useState, type Dispatch, type ReactNode, type SetStateAction } from "react";
import { useTranslation } from "react-i18next";
import "../tools.css";
import "./rundebug.css";
import { invoke } from "../../frame/bridge";
import { loadSetting, saveSetting } from "../../frame/settings";
import { useExplorerRoot } from "../../services/explorerRoot";
import { pickExplorerRoot } from "../../terminal/explorer/ExplorerPanel";
import { loadConnections } from "../../services/sshConnections";
import {
  customCommand,
  displayLine,
  extraArgsFor,
  groupConfigs,
  matchesSearch,
  normalizeConfig,
  normalizeDashes,
  rootLabel,
  scanRemote,
  subtypeColor,
  withExtraArgs,
  withWatchConfigs,
  type RemoteEntry,
  type RunConfig,
  type TypeGroup,
} from "./runConfigs";
import { type RunConfigState, useRunConfigStore, type SourceMode } from "./runConfigStore";
import { runLocal, runOverSsh } from "./runner";

const parseJson = <T,>(t: string) => JSON.parse(t) as T;

function ConfigRow({
  c,
  extra,
  onRun,
  onSaveArgs,
}: {
  c: RunConfig;
  extra: string;
  onRun(): void;
  onSaveArgs(text: string): void;
}) {
  const { t } = useTranslation();
  const favorites = useRunConfigStore((s) => s.favorites);
  const startup = useRunConfigStore((s) => s.startupCmds);
  const running = useRunConfigStore((s) => s.runningId === c.id);
  const [editing, setEditing] = useState<string | null>(null);
  const fav = favorites.has(c.id);
  const onStartup = startup.has(c.id);
  const line = displayLine(c, extra);
  return (
    <div className="vk-rd-row" data-testid="rd-row" data-id={c.id} title={line}>
      <div className="vk-tool-row">
        <button
          type="button"
          className="vk-rd-icon"
          aria-pressed={fav}
          title={fav ? t("rundebug:removeFavorite") : t("rundebug:addFavorite")}
          aria-label={fav ? t("rundebug:removeFavorite") : t("rundebug:addFavorite")}
          onClick={() => useRunConfigStore.getState().toggleFavorite(c.id)}
        >
          {fav ? "★" : "☆"}
        </button>
        <button
          type="button"
          className="vk-rd-icon"
          aria-pressed={onStartup}
          title={onStartup ? t("rundebug:removeStartup") : t("rundebug:runOnStartup")}
          aria-label={onStartup ? t("rundebug:removeStartup") : t("rundebug:runOnStartup")}
          onClick={() => useRunConfigStore.getState().toggleStartup(c.id, rdPool())}
          data-testid="rd-startup"
        >
          {onStartup ? "⏻" : "○"}
        </button>
        <button
          type="button"
          className="vk-rd-icon"
          onClick={() => setEditing(editing === null ? extra : null)}
          data-testid="rd-args-toggle"
        >
          {editing !== null
            ? t("common:close")
            : extra
              ? t("rundebug:argsSet", { text: extra })
              : t("rundebug:addArguments")}
        </button>
        <span className="vk-tool-name" data-testid="rd-name">
          {c.name}
        </span>
        <span className="vk-tool-chip" style={{ color: subtypeColor(c.subType), borderColor: "currentColor" }}>
          {c.subType}
        </span>
        <button
          type="button"
          className="vk-button"
          disabled={running}
          title={t("rundebug:runHover", { line })}
          onClick={onRun}
          data-testid="rd-run"
        >
          {running ? <span className="vk-rd-spinner" aria-hidden /> : null}
          {t("rundebug:run")}
        </button>
      </div>
      <div className="vk-tool-muted" dir="ltr">
        {line}
      </div>
      <div className="vk-tool-muted" dir="ltr">
        {c.dirLabel}
      </div>
      {editing !== null && (
        <div className="vk-tool-row">
          <input
            autoFocus
            dir="ltr"
            className="vk-rd-args"
            placeholder={t("rundebug:arguments")}
            value={editing}
            onChange={(e) => setEditing(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Enter") {
                onSaveArgs(editing);
                setEditing(null);
              } else if (e.key === "Escape") {
                e.stopPropagation();
                setEditing(null);
              }
            }}
            data-testid="rd-args"
          />
          <button
            type="button"
            className="vk-button"
            onClick={() => {
              onSaveArgs(editing);
              setEditing(null);
            }}
          >
            OK
          </button>
        </div>
      )}
    </div>
  );
}

// The records a start-up entry is saved with: the listed configurations and the custom commands.
let currentPool: RunConfig[] = [];
function rdPool(): RunConfig[] {
  return currentPool;
}

export function RunDebugPanel() {
  const { t } = useTranslation();
  const s = useRunConfigStore();
  const root = useExplorerRoot((r) => r.root);
  const [search, setSearch] = useState("");
  const [custom, setCustom] = useState<RunConfig[]>([]);
  const [storedArgs, setStoredArgs] = useState<Record<string, string>>({});
  const [memoryArgs, setMemoryArgs] = useState<Record<string, string>>({});
  const [adding, setAdding] = useState<CustomDraft | null>(null);
  const [openTypes, setOpenTypes] = useState<Set<string>>(new Set());
  const [closedSubs, setClosedSubs] = useState<Set<string>>(new Set());

  useEffect(() => {
    void s.loadFavorites();
    void s.loadStartup();
    void loadSetting<Record<string, string>>("runConfigArgs", parseJson, {}).then(setStoredArgs);
    void loadSetting<unknown[]>("customRunCmds", parseJson, []).then((list) =>
      setCustom(
        Array.isArray(list)
          ? list.filter((x) => x && typeof x === "object").map((x) => normalizeConfig(x as Record<string, unknown>))
          : [],
      ),
    );
    void loadConnections()
      .then((l) => useRunConfigStore.getState().setSshConnections(l))
      .catch(() => {});
  }, []);

  useEffect(() => {
    if (s.sourceMode !== "ssh" && root) void useRunConfigStore.getState().detect(root);
  }, [s.sourceMode, root]);

  const configs = useMemo(() => withWatchConfigs(s.configs), [s.configs]);
  currentPool = [...configs, ...custom];
  const shown = configs.filter((c) => matchesSearch(c, search));
  const shownCustom = custom.filter((c) => matchesSearch(c, search));
  const favs = [...shown, ...shownCustom].filter((c) => s.favorites.has(c.id));
  const groups = groupConfigs(shown);
  const extraOf = (id: string) => extraArgsFor(id, memoryArgs, storedArgs);
  const saveArgs = (id: string, text: string) => {
    const value = normalizeDashes(text).trim();
    setMemoryArgs((m) => ({ ...m, [id]: value }));
    const next = withExtraArgs(storedArgs, id, text);
    setStoredArgs(next);
    saveSetting("runConfigArgs", next);
  };
  const selectedConn = s.sshConnections.find((c) => c.id === s.selectedSSHId) ?? null;
  const run = (c: RunConfig) => {
    if (s.sourceMode === "ssh" && selectedConn) void runOverSsh(selectedConn, c, extraOf(c.id));
    else runLocal(c, extraOf(c.id));
  };
  const scan = async () => {
    if (!selectedConn) return;
    const store = useRunConfigStore.getState();
    store.setLoading(true);
    store.setConfigs([]);
    store.clearError();
    const conn = selectedConn;
    const list = (path: string) =>
      invoke<RemoteEntry[]>("sftp_list_dir", {
        host: conn.host,
        port: conn.port || 22,
        username: conn.username,
        password: conn.authType === "key" ? null : conn.passphrase,
        keyPath: conn.authType === "password" ? null : conn.keyPath,
        path,
      });
    try {
      store.setConfigs(await scanRemote(s.selectedSSHPath || "/", list));
    } catch {
      store.setError(t("rundebug:scanFailed"));
    } finally {
      store.setLoading(false);
    }
  };
  const addCustom = () => {
    if (!adding) return;
    const c = customCommand(adding.name, adding.cwd, adding.command);
    if (!c) return;
    const next = [...custom, c];
    setCustom(next);
    saveSetting("customRunCmds", next);
    setAdding(null);
  };
  const row = (c: RunConfig) => (
    <ConfigRow
      key={c.id}
      c={c}
      extra={extraOf(c.id)}
      onRun={() => run(c)}
      onSaveArgs={(text) => saveArgs(c.id, text)}
    />
  );
  const total = shown.length + shownCustom.length;
  const rootName = rootLabel(root);

  return (
    <div className="vk-tool vk-rd-panel" data-testid="rd-panel">
      <div className="vk-view-head">
        <h2 className="vk-panel-title">{t("rundebug:run")}</h2>
        <span className="vk-header-fill" />
        <button
          type="button"
          className={`vk-button${s.loading ? " vk-rd-spinning" : ""}`}
          aria-label={t("common:refresh")}
          onClick={() => (s.sourceMode === "ssh" ? void scan() : root && void s.detect(root))}
          data-testid="rd-refresh"
        >
          ⟳
        </button>
      </div>
      <div className="vk-tool-card">
        <input
          type="search"
          placeholder={`${t("common:search")}...`}
          value={search}
          onChange={(e) => setSearch(e.target.value)}
          data-testid="rd-search"
        />
        <div className="vk-tool-row">
          <button
            type="button"
            className="vk-button"
            onClick={() => setAdding(adding ? null : { name: "", cwd: "~", command: "" })}
            data-testid="rd-custom"
          >
            {t("rundebug:customCommand")}
          </button>
          <div className="vk-tool-row" role="radiogroup">
            {(["explorer", "workspace", "ssh"] as SourceMode[]).map((m) => (
              <label key={m}>
                <input
                  type="radio"
                  name="rd-source"
                  checked={s.sourceMode === m}
                  onChange={() => s.setSourceMode(m)}
                  data-testid={`rd-mode-${m}`}
                />{" "}
                {t(`rundebug:mode_${m}`)}
              </label>
            ))}
          </div>
        </div>
        {adding && <CustomCommandForm adding={adding} onChange={setAdding} onAdd={addCustom} />}
        {s.sourceMode === "ssh" ? (
          <SshSource s={s} canScan={!!selectedConn && !s.loading} onScan={() => void scan()} />
        ) : (
          root && (
            <div className="vk-tool-muted" data-testid="rd-root">
              {rootName} · {total}
            </div>
          )
        )}
      </div>
      <div className="vk-tool-scroll">
        {s.error && (
          <div className="vk-tool-error" data-testid="rd-error">
            {s.error}
          </div>
        )}
        {s.loading ? (
          <div className="vk-tool-muted">{t("rundebug:scanningList")}</div>
        ) : total === 0 ? (
          <div className="vk-empty-state" data-testid="rd-empty">
            {search.trim() ? (
              t("rundebug:noMatching")
            ) : (
              <>
                <div>{t("rundebug:noneDetected")}</div>
                {s.sourceMode !== "ssh" && (
                  <button
                    type="button"
                    className="vk-button"
                    onClick={() => void pickExplorerRoot(t("rundebug:selectFolder"))}
                  >
                    {t("rundebug:selectFolder")}
                  </button>
                )}
              </>
            )}
          </div>
        ) : (
          <>
            {shownCustom.map(row)}
            {favs.length > 0 && (
              <div className="vk-rd-group" data-testid="rd-favorites">
                <div className="vk-rd-group-head">
                  ★ {t("sidebar:workspaces")} <span className="vk-tool-chip">{favs.length}</span>
                </div>
                {favs.map(row)}
              </div>
            )}
            <ConfigGroups
              groups={groups}
              openTypes={openTypes}
              closedSubs={closedSubs}
              setOpenTypes={setOpenTypes}
              setClosedSubs={setClosedSubs}
              row={row}
            />
          </>
        )}
      </div>
    </div>
  );
}

interface CustomDraft {
  name: string;
  cwd: string;
  command: string;
}

function CustomCommandForm({
  adding,
  onChange,
  onAdd,
}: {
  adding: CustomDraft;
  onChange(next: CustomDraft): void;
  onAdd(): void;
}) {
  const { t } = useTranslation();
  return (
    <form
      className="vk-tool-card"
      onSubmit={(e) => {
        e.preventDefault();
        onAdd();
      }}
    >
      <input
        autoFocus
        placeholder={t("common:name")}
        value={adding.name}
        onChange={(e) => onChange({ ...adding, name: e.target.value })}
        data-testid="rd-custom-name"
      />
      <input
        dir="ltr"
        placeholder="cwd"
        value={adding.cwd}
        onChange={(e) => onChange({ ...adding, cwd: e.target.value })}
        data-testid="rd-custom-cwd"
      />
      <input
        dir="ltr"
        placeholder={t("rundebug:command")}
        value={adding.command}
        onChange={(e) => onChange({ ...adding, command: e.target.value })}
        data-testid="rd-custom-command"
      />
      <button type="submit" className="vk-button" data-testid="rd-custom-add">
        {t("rundebug:add")}
      </button>
    </form>
  );
}

// The SSH host and the folder on it whose configurations a scan lists.
function SshSource({ s, canScan, onScan }: { s: RunConfigState; canScan: boolean; onScan(): void }) {
  const { t } = useTranslation();
  return (
    <div className="vk-tool-row">
      <select
        value={s.selectedSSHId ?? ""}
        onChange={(e) => {
          const c = s.sshConnections.find((x) => String(x.id) === e.target.value);
          s.selectSsh(c ? c.id : null, c?.defaultPath || "/");
        }}
        data-testid="rd-ssh-choice"
      >
        <option value="">{t("rundebug:selectSsh")}</option>
        {s.sshConnections.map((c) => (
          <option key={c.id} value={c.id}>
            {c.name} ({c.host})
          </option>
        ))}
      </select>
      <input
        dir="ltr"
        placeholder={t("rundebug:remotePath")}
        value={s.selectedSSHPath}
        onChange={(e) => s.setSshPath(e.target.value)}
        data-testid="rd-ssh-path"
      />
      <button type="button" className="vk-button" disabled={!canScan} onClick={onScan} data-testid="rd-scan">
        {t("common:scanning")}
      </button>
    </div>
  );
}

// The configurations by type, then by sub-type; a type opened shows each of its sub-types open.
function ConfigGroups({
  groups,
  openTypes,
  closedSubs,
  setOpenTypes,
  setClosedSubs,
  row,
}: {
  groups: TypeGroup[];
  openTypes: Set<string>;
  closedSubs: Set<string>;
  setOpenTypes(next: Set<string>): void;
  setClosedSubs: Dispatch<SetStateAction<Set<string>>>;
  row(c: RunConfig): ReactNode;
}) {
  return (
    <>
      {groups.map((g) => {
        const open = openTypes.has(g.type);
        return (
          <div key={g.type} className="vk-rd-group" data-testid="rd-group" data-type={g.type}>
            <button
              type="button"
              className="vk-rd-group-head"
              aria-expanded={open}
              style={{ color: g.color }}
              onClick={() => {
                const next = new Set(openTypes);
                if (open) next.delete(g.type);
                else {
                  next.add(g.type);
                  setClosedSubs((c) => new Set([...c].filter((k) => !k.startsWith(`${g.type}/`))));
                }
                setOpenTypes(next);
              }}
              data-testid="rd-group-head"
            >
              {open ? "▾" : "▸"} {g.label}{" "}
              <span className="vk-tool-chip" data-testid="rd-group-count">
                {g.count}
              </span>
            </button>
            {open &&
              g.subs.map((sub) => {
                const key = `${g.type}/${sub.sub}`;
                const subOpen = !closedSubs.has(key);
                return (
                  <div key={sub.sub} className="vk-rd-sub" data-testid="rd-sub" data-sub={sub.sub}>
                    <button
                      type="button"
                      className="vk-rd-sub-head"
                      aria-expanded={subOpen}
                      style={{ color: sub.color }}
                      onClick={() =>
                        setClosedSubs((c) => {
                          const n = new Set(c);
                          if (subOpen) n.add(key);
                          else n.delete(key);
                          return n;
                        })
                      }
                    >
                      {subOpen ? "▾" : "▸"} {sub.label} <span className="vk-tool-chip">{sub.configs.length}</span>
                    </button>
                    {subOpen && sub.configs.map(row)}
                  </div>
                );
              })}
          </div>
        );
      })}
    </>
  );
}
