// One git panel's state and actions. The core's commands, the saved connections and the lists
// come in `GitPanelDeps`, so the tests drive the panel without a core.
import { createStore, type StoreApi } from "zustand";
import type { SavedConnection } from "../../services/sshConnections";
import {
  type AgentGitRepo,
  keptSelection,
  localCommitArgs,
  type PanelChange,
  type PanelStatus,
  type RemoteStatusAnswer,
  statusFromRemote,
  withoutIgnored,
} from "./gitPanelModel";

export const STATUS_INTERVAL_MS = 20_000;

export interface GitPanelDeps {
  invoke<T>(cmd: string, args: Record<string, unknown>): Promise<T>;
  loadConnections(): Promise<SavedConnection[]>;
  // The repositories to offer, read afresh on each load.
  loadRepos(connections: SavedConnection[]): Promise<AgentGitRepo[]>;
  remoteCredentials(c: SavedConnection): { password: string | null; keyPath: string | null };
}

export interface GitPanelState {
  repos: AgentGitRepo[];
  repo: AgentGitRepo | null;
  status: PanelStatus | null;
  changes: PanelChange[];
  selectedPath: string | null;
  message: string;
  busy: boolean;
  loading: boolean;
  error: string;
  filter: string;
  connections: SavedConnection[];
}

export type GitAction =
  "stage" | "unstage" | "stageAll" | "unstageAll" | "commit" | "commitPush" | "pull" | "push" | "sync";

export interface GitPanel {
  store: StoreApi<GitPanelState>;
  loadRepos(): Promise<void>;
  choose(repo: AgentGitRepo | null, clearFile?: boolean): void;
  refresh(): Promise<void>;
  select(path: string | null): void;
  run(action: GitAction, paths?: string[]): Promise<void>;
}

const text = (err: unknown) => (err instanceof Error ? err.message : String(err ?? ""));

export function createGitPanel(deps: GitPanelDeps): GitPanel {
  const store = createStore<GitPanelState>()(() => ({
    repos: [],
    repo: null,
    status: null,
    changes: [],
    selectedPath: null,
    message: "",
    busy: false,
    loading: false,
    error: "",
    filter: "",
    connections: [],
  }));
  const get = store.getState;
  const set = store.setState;
  // A status read answers for the repository it was asked for; a later choice makes it stale.
  let statusRun = 0;
  // Whether the shown error is the status read's own: only then does a good read clear it, so an
  // action's failure stays until the next action even while the timer reads the status.
  let statusError = false;

  const connectionOf = (repo: AgentGitRepo): SavedConnection => {
    const c = get().connections.find((x) => x.id === repo.sshConnId);
    if (!c) throw new Error("SSH connection not found");
    return c;
  };
  const remoteArgs = (repo: AgentGitRepo, extra: Record<string, unknown> = {}) => {
    const c = connectionOf(repo);
    return {
      host: c.host,
      port: c.port || 22,
      username: c.username,
      repoPath: repo.path,
      ...deps.remoteCredentials(c),
      ...extra,
    };
  };

  const loadDiff = async (repo: AgentGitRepo, path: string) => {
    if (repo.mode !== "ssh" || repo.sshConnId === undefined) return;
    const change = get().changes.find((c) => c.path === path);
    if (!change || change.diff) return;
    try {
      const diff = await deps.invoke<string>("remote_git_diff", remoteArgs(repo, { filePath: path }));
      if (get().repo?.key !== repo.key) return;
      set({
        changes: get().changes.map((c) => (c.path === path ? { ...c, diff: typeof diff === "string" ? diff : "" } : c)),
      });
    } catch (err) {
      if (get().repo?.key === repo.key) set({ error: text(err) });
    }
  };

  const refresh = async () => {
    const repo = get().repo;
    if (!repo) return;
    const run = ++statusRun;
    set({ loading: true });
    try {
      let status: PanelStatus;
      let changes: PanelChange[];
      if (repo.mode === "ssh" && repo.sshConnId !== undefined) {
        const c = connectionOf(repo);
        const answer = await deps.invoke<RemoteStatusAnswer>("remote_git_status", {
          host: c.host,
          port: c.port || 22,
          username: c.username,
          sshConnectionId: repo.sshConnId,
          sshConnectionName: c.name ?? "",
          repoPath: repo.path,
          ...deps.remoteCredentials(c),
        });
        ({ status, changes } = statusFromRemote(answer, repo));
        // Diffs already read stay while the file is still changed.
        const before = new Map(get().repo?.key === repo.key ? get().changes.map((x) => [x.path, x.diff]) : []);
        changes = changes.map((x) => ({ ...x, diff: before.get(x.path) }));
      } else {
        const [st, ch] = await Promise.all([
          deps.invoke<PanelStatus>("git_status", { dir: repo.path }),
          deps.invoke<PanelChange[]>("git_changes", { dir: repo.path }),
        ]);
        status = { ...st, files: withoutIgnored(st.files ?? []) };
        changes = withoutIgnored(Array.isArray(ch) ? ch : []);
      }
      if (run !== statusRun) return;
      const selectedPath = keptSelection(get().selectedPath, status.files);
      set({ status, changes, selectedPath, ...(statusError ? { error: "" } : {}) });
      statusError = false;
      if (selectedPath) void loadDiff(repo, selectedPath);
    } catch (err) {
      if (run !== statusRun) return;
      statusError = true;
      set({ error: text(err), status: null, changes: [] });
    } finally {
      if (run === statusRun) set({ loading: false });
    }
  };

  const choose = (repo: AgentGitRepo | null, clearFile = false) => {
    const same = get().repo?.key === repo?.key;
    if (!same) statusError = false;
    set({
      repo,
      ...(clearFile || !same ? { selectedPath: null } : {}),
      ...(same ? {} : { status: null, changes: [], error: "" }),
    });
    void refresh();
  };

  const loadRepos = async () => {
    let connections: SavedConnection[] = [];
    try {
      connections = await deps.loadConnections();
    } catch {
      connections = [];
    }
    set({ connections });
    // A host repository chosen before the connections were known is read again now.
    if (get().repo?.mode === "ssh" && get().status === null) void refresh();
    const repos = await deps.loadRepos(connections).catch(() => [] as AgentGitRepo[]);
    set({ repos });
    if (!get().repo && repos.length > 0) choose(repos[0]);
  };

  const select = (path: string | null) => {
    set({ selectedPath: path });
    const repo = get().repo;
    if (repo && path) void loadDiff(repo, path);
  };

  const act = async (repo: AgentGitRepo, action: GitAction, paths: string[]) => {
    const local = repo.mode === "local" || repo.sshConnId === undefined;
    const files = get().status?.files ?? [];
    const dir = repo.path;
    switch (action) {
      case "stage":
      case "stageAll":
        if (local) await deps.invoke("git_add", { dir, paths: action === "stage" ? paths : files.map((f) => f.path) });
        return;
      case "unstage":
      case "unstageAll":
        if (local)
          await deps.invoke("git_unstage", {
            dir,
            paths: action === "unstage" ? paths : files.filter((f) => f.staged).map((f) => f.path),
          });
        return;
      case "commit":
      case "commitPush": {
        const message = get().message;
        if (!message.trim()) return;
        if (local) {
          const r = await deps.invoke<{ success?: boolean; output?: string }>(
            "git_commit",
            localCommitArgs(dir, message, files),
          );
          if (!r || r.success === false) throw new Error(r?.output || "Commit failed");
          set({ message: "" });
          if (action === "commitPush") await deps.invoke("git_push", { dir });
        } else {
          await deps.invoke("remote_git_commit", remoteArgs(repo, { message }));
          set({ message: "" });
          if (action === "commitPush") await deps.invoke("remote_git_push", remoteArgs(repo));
        }
        return;
      }
      case "pull":
      case "push":
      case "sync":
        if (local) await deps.invoke(`git_${action}`, { dir });
        else await deps.invoke(`remote_git_${action}`, remoteArgs(repo));
        return;
    }
  };

  const run = async (action: GitAction, paths: string[] = []) => {
    const repo = get().repo;
    if (!repo || get().busy) return;
    statusError = false;
    set({ busy: true, error: "" });
    let failure = "";
    try {
      await act(repo, action, paths);
    } catch (err) {
      failure = text(err);
    }
    await refresh();
    set({ busy: false, ...(failure ? { error: failure } : {}) });
  };

  return { store, loadRepos, choose, refresh, select, run };
}
