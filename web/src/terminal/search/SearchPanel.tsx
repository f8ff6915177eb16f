// The "search" left panel: file contents under a local folder or a folder on an SSH host, and
// file names from the core's index for local folders.
import { useEffect, useMemo, useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import "../ssh/ssh.css";
import { invoke } from "../../frame/bridge";
import { loadSetting, parseJsonArray } from "../../frame/settings";
import { WINDOW_EVENTS } from "../../frame/windowEvents";
import { useExplorerRoot, type FileEntry } from "../../services/explorerRoot";
import { openAtLine, openRemote } from "../editorStore";
import { onWorkspacesChanged } from "../../services/workspaces";
import { loadConnections } from "../../services/sshConnections";
import type { SavedConnection } from "../../services/sshConnections";
import { useTabStore } from "../../services/tabStore";
import {
  filterFilenames,
  groupHits,
  scopeChoices,
  SKIPPED_FOLDERS,
  splitOnQuery,
  sshScopeTabs,
  statusLine,
  trimSlashes,
  workspaceFolders,
  type FileGroup,
  type ScopeTab,
  type SearchHit,
  type SshTarget,
} from "./searchModel";
import { useSearchStore } from "./searchStore";

type SearchStore = ReturnType<typeof useSearchStore.getState>;

const DEBOUNCE_MS = 400;
const MIN_QUERY = 2;

function Marked({ text, query, matchCase }: { text: string; query: string; matchCase: boolean }) {
  const parts = splitOnQuery(text, query, matchCase);
  const out: ReactNode[] = parts.map((p, i) =>
    i % 2 === 1 ? (
      <mark key={i} className="vk-search-mark">
        {p}
      </mark>
    ) : (
      p
    ),
  );
  return <>{out}</>;
}

// The saved connection an SSH target stands for, for the editor's remote open.
function remoteConnection(t: SshTarget, saved: SavedConnection[]) {
  const c = saved.find((x) => x.host === t.host && x.port === t.port && x.username === t.username);
  return {
    id: c?.id ?? 0,
    name: c?.name ?? t.label,
    host: t.host,
    port: t.port,
    username: t.username,
    passphrase: t.password,
    keyPath: t.keyPath,
    authType: t.authType,
  };
}

// The scopes follow the workspaces and hosts saved while the panel is open.
function useScopeSources() {
  const [folders, setFolders] = useState<string[]>([]);
  const [saved, setSaved] = useState<SavedConnection[]>([]);
  useEffect(() => {
    void loadSetting("workspaces", parseJsonArray, []).then((w) => setFolders(workspaceFolders(w)));
    const readConnections = () =>
      loadConnections()
        .then(setSaved)
        .catch(() => setSaved([]));
    void readConnections();
    const offWorkspaces = onWorkspacesChanged((list) => setFolders(workspaceFolders(list)));
    window.addEventListener(WINDOW_EVENTS.sshConnectionsChanged, readConnections);
    return () => {
      offWorkspaces();
      window.removeEventListener(WINDOW_EVENTS.sshConnectionsChanged, readConnections);
    };
  }, []);
  return { folders, saved };
}

// The folders right under a local scope's root, for the sub-folder picker.
function useSubDirs(scopeKind: string, localRoot: string) {
  const [subDirs, setSubDirs] = useState<string[]>([]);
  useEffect(() => {
    if (scopeKind !== "local" || !localRoot) {
      setSubDirs([]);
      return;
    }
    let live = true;
    invoke<FileEntry[]>("read_dir", { path: localRoot, recursive: false })
      .then((entries) => {
        if (!live) return;
        setSubDirs(
          entries
            .filter((e) => e.is_dir && !SKIPPED_FOLDERS.has(e.name))
            .map((e) => e.name)
            .sort(),
        );
      })
      .catch(() => live && setSubDirs([]));
    return () => {
      live = false;
    };
  }, [scopeKind, localRoot]);
  return subDirs;
}

export function SearchPanel() {
  const { t } = useTranslation();
  const s = useSearchStore();
  const explorerRoot = useExplorerRoot((x) => x.root);
  const tabs = useTabStore((x) => x.tabs);
  const sshInfo = useTabStore((x) => x.sshConnections);
  const { folders, saved } = useScopeSources();

  // The explorer's root is the default local scope; its file names are indexed once it is known.
  useEffect(() => {
    if (!explorerRoot) return;
    useSearchStore.getState().setSearchPath(explorerRoot);
    void useSearchStore.getState().indexFilenames();
  }, [explorerRoot]);

  const localRoot = s.localRoot || s.searchPath;
  const subDirs = useSubDirs(s.scopeKind, localRoot);
  const [sshChoice, setSshChoice] = useState("");
  const [closed, setClosed] = useState<Set<string>>(new Set());

  const scopeTabs: ScopeTab[] = useMemo(() => sshScopeTabs(tabs, sshInfo), [tabs, sshInfo]);
  const choices = useMemo(
    () => scopeChoices(explorerRoot, folders, scopeTabs, saved),
    [explorerRoot, folders, scopeTabs, saved],
  );
  const currentChoice = s.scopeKind === "ssh" ? sshChoice : s.localRoot ? `ws:${trimSlashes(s.localRoot)}` : "root";

  // Any change of what is searched runs the search a moment after the last change.
  useEffect(() => {
    if (s.query.length < MIN_QUERY) return;
    const timer = setTimeout(() => {
      const store = useSearchStore.getState();
      void store.search();
      if (store.scopeKind === "local") void store.searchFilenames();
    }, DEBOUNCE_MS);
    return () => clearTimeout(timer);
  }, [
    s.query,
    s.matchCase,
    s.wholeWord,
    s.useRegex,
    s.filesToInclude,
    s.filesToExclude,
    s.subDir,
    s.scopeKind,
    s.localRoot,
    s.sshTarget,
  ]);

  const runNow = () => {
    const store = useSearchStore.getState();
    void store.search();
    if (store.scopeKind === "local") void store.searchFilenames();
  };

  const pickScope = (key: string) => {
    const choice = choices.find((c) => c.key === key);
    if (!choice) return;
    if (choice.ssh) {
      setSshChoice(key);
      useSearchStore.getState().setScopeSsh(choice.ssh);
    } else {
      useSearchStore.getState().setScopeLocal(choice.root ?? null);
    }
  };

  const openHit = (hit: SearchHit) => {
    if (s.scopeKind === "ssh" && s.sshTarget) void openRemote(remoteConnection(s.sshTarget, saved), hit.path, hit.line);
    else void openAtLine(hit.path, hit.line).catch((err) => console.warn("open failed", err));
  };

  const groups = useMemo(() => groupHits(s.results, s.searchedRoot), [s.results, s.searchedRoot]);
  const names = useMemo(
    () => filterFilenames(s.filenameResults, s.filesToInclude, s.filesToExclude),
    [s.filenameResults, s.filesToInclude, s.filesToExclude],
  );
  const status = statusLine({
    searching: s.searching,
    query: s.query,
    hits: s.results.length,
    files: groups.length,
    truncated: s.truncated,
    error: s.error,
  });
  // Every file of a new answer starts open.
  useEffect(() => setClosed(new Set()), [s.results]);
  const toggle = (key: string) =>
    setClosed((o) => {
      const n = new Set(o);
      if (n.has(key)) n.delete(key);
      else n.add(key);
      return n;
    });

  return (
    <div className="vk-panel-frame vk-search-panel" data-testid="search-panel">
      <div className="vk-panel-head">
        <span className="vk-panel-title">{t("sidebar:search", "Search")}</span>
        <span className="vk-grow" />
        {s.query && (
          <button
            type="button"
            className="vk-icon-button"
            aria-label={t("search:clear", "Clear results")}
            title={t("search:clear", "Clear results")}
            onClick={() => s.clearResults()}
          >
            ×
          </button>
        )}
      </div>
      <div className="vk-search-form">
        <select
          className="vk-select"
          aria-label={t("search:scope", "Search in")}
          value={currentChoice}
          onChange={(e) => pickScope(e.target.value)}
        >
          {choices.map((c) => (
            <option key={c.key} value={c.key}>
              {c.text}
            </option>
          ))}
        </select>
        {s.scopeKind === "local" && localRoot && (
          <select
            className="vk-select"
            aria-label={t("search:subFolder", "Folder")}
            value={s.subDir}
            onChange={(e) => s.setSubDir(e.target.value)}
          >
            <option value="">{t("search:allFolders", "All folders")}</option>
            {subDirs.map((d) => (
              <option key={d} value={d}>{`${d}/`}</option>
            ))}
          </select>
        )}
        <div className="vk-search-query">
          <input
            className="vk-input vk-grow"
            type="search"
            dir="auto"
            placeholder={t("search:placeholder", "Search files...")}
            value={s.query}
            onChange={(e) => s.setQuery(e.target.value)}
            onKeyDown={(e) => e.key === "Enter" && runNow()}
            data-testid="search-query"
          />
          <button
            type="button"
            className={s.matchCase ? "vk-icon-button active" : "vk-icon-button"}
            aria-pressed={s.matchCase}
            title={t("search:matchCase", "Match Case")}
            onClick={() => s.toggleMatchCase()}
          >
            Aa
          </button>
          <button
            type="button"
            className={s.wholeWord ? "vk-icon-button active" : "vk-icon-button"}
            aria-pressed={s.wholeWord}
            title={t("search:wholeWord", "Whole Word")}
            onClick={() => s.toggleWholeWord()}
          >
            ab
          </button>
          <button
            type="button"
            className={s.useRegex ? "vk-icon-button active" : "vk-icon-button"}
            aria-pressed={s.useRegex}
            title={t("search:regex", "Regex")}
            onClick={() => s.toggleUseRegex()}
          >
            .*
          </button>
        </div>
        <input
          className="vk-input"
          dir="ltr"
          placeholder={t("search:include", "include (*.ts)")}
          value={s.filesToInclude}
          onChange={(e) => s.setFilesToInclude(e.target.value)}
        />
        <input
          className="vk-input"
          dir="ltr"
          placeholder={t("search:exclude", "exclude")}
          value={s.filesToExclude}
          onChange={(e) => s.setFilesToExclude(e.target.value)}
        />
      </div>
      <StatusText status={status} query={s.query} />
      <div className="vk-search-results">
        {s.scopeKind === "local" && s.query.trim().length >= MIN_QUERY && (
          <FileNames s={s} names={names} localRoot={localRoot} />
        )}
        <HitTree
          groups={groups}
          query={s.query}
          matchCase={s.matchCase}
          closed={closed}
          onToggle={toggle}
          onOpen={openHit}
        />
      </div>
    </div>
  );
}

function StatusText({ status, query }: { status: ReturnType<typeof statusLine>; query: string }) {
  const { t } = useTranslation();
  return status.key === "error" ? (
    <div className="vk-search-status vk-search-error" role="alert" data-testid="search-status">
      {t("search:failed", "Search failed")}
      <pre className="vk-search-error-text" dir="ltr">
        {status.text}
      </pre>
    </div>
  ) : (
    <div className="vk-search-status" role="status" dir="auto" data-testid="search-status">
      {status.key === "searching"
        ? t("search:searching", "Searching...")
        : status.key === "typeAtLeast"
          ? t("search:typeAtLeast", "Type at least 2 characters to search")
          : status.key === "results"
            ? t(status.truncated ? "search:resultsInFilesTruncated" : "search:resultsInFiles", {
                count: status.hits,
                files: t("search:fileCount", { count: status.files }),
              })
            : query.length >= MIN_QUERY
              ? t("common:noResults", "No results")
              : null}
    </div>
  );
}

// The file names under a local scope that match the query, a page at a time as the list scrolls.
function FileNames({ s, names, localRoot }: { s: SearchStore; names: string[]; localRoot: string }) {
  const { t } = useTranslation();
  return s.indexingFilenames ? (
    <div className="vk-ssh-hint">{t("search:indexing", "Indexing filenames...")}</div>
  ) : (
    names.length > 0 && (
      <div className="vk-search-names" data-testid="search-filenames">
        <div className="vk-dialog-label">{t("search:fileNameCount", { count: names.length })}</div>
        <ul
          className="vk-search-name-list"
          onScroll={(e) => {
            const el = e.currentTarget;
            if (el.scrollTop + el.clientHeight >= el.scrollHeight - 8) s.increaseFilenameLimit();
          }}
        >
          {names.slice(0, s.filenameLimit).map((n) => (
            <li key={n}>
              <button
                type="button"
                className="vk-search-row"
                dir="ltr"
                onClick={() => void openAtLine(`${trimSlashes(localRoot)}/${n}`, 1).catch(() => {})}
              >
                <Marked text={n} query={s.query} matchCase={s.matchCase} />
              </button>
            </li>
          ))}
          {names.length > s.filenameLimit && (
            <li className="vk-ssh-hint">{t("search:scrollForMore", "Scroll for more...")}</li>
          )}
        </ul>
      </div>
    )
  );
}

// The hits by file, each file folding its lines.
function HitTree({
  groups,
  query,
  matchCase,
  closed,
  onToggle,
  onOpen,
}: {
  groups: FileGroup[];
  query: string;
  matchCase: boolean;
  closed: Set<string>;
  onToggle(key: string): void;
  onOpen(hit: SearchHit): void;
}) {
  return (
    <ul className="vk-search-tree" data-testid="search-hits">
      {groups.map((f) => {
        const open = !closed.has(f.path);
        return (
          <li key={f.path}>
            <button
              type="button"
              className="vk-search-row vk-search-file"
              aria-expanded={open}
              onClick={() => onToggle(f.path)}
              title={f.path}
            >
              <span aria-hidden="true" className="vk-search-caret">
                {open ? "▾" : "▸"}
              </span>
              <span className="vk-grow vk-search-path" dir="ltr">
                <Marked text={f.relative} query={query} matchCase={matchCase} />
              </span>
              <span className="vk-search-count">{f.hits.length}</span>
            </button>
            {open && (
              <ul>
                {f.hits.map((h, i) => (
                  <li key={`${h.line}:${h.column}:${i}`}>
                    <button type="button" className="vk-search-row vk-search-hit" dir="ltr" onClick={() => onOpen(h)}>
                      <span className="vk-search-line">{h.line}</span>
                      <span className="vk-grow vk-search-text">
                        <Marked text={h.content} query={query} matchCase={matchCase} />
                      </span>
                    </button>
                  </li>
                ))}
              </ul>
            )}
          </li>
        );
      })}
    </ul>
  );
}
