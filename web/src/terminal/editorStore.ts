// The open files of the window and the operations on them. The editor view itself is the
// heaviest part of the interface, so it lives in its own chunk, fetched the first time the
// editor is shown; the explorer, the search panel and the git panel call the operations here.
import { lazy } from "react";
import { create } from "zustand";
import { invoke } from "../frame/bridge";
import { resolveDirectory } from "../frame/platform";
import { showToast } from "../frame/toastStore";
import { useUiStore } from "../frame/uiStore";
import { baseName, remoteCopyName } from "./editor/fileKinds";

export interface OpenFile {
  // an absolute local path; for a remote file the path of its local copy
  path: string;
  name: string;
  content: string;
  originalContent: string;
  modified: boolean;
  status?: string;
  originalGitContent?: string;
  // A change opened from the git panel is keyed by its repository-relative path; these say where
  // it lives, so that a save writes inside the repository and never beside the core.
  gitRepo?: string;
  gitConnectionId?: number;
  // Counts the loads of the entry's text from outside the editor: a new value makes the view
  // drop the file's editing state (and its undo history) and start from `content`.
  revision: number;
}

// The SSH connection a remote file came from, as `get_ssh_connections` lists it.
export interface RemoteConnection {
  id: number;
  name?: string;
  host: string;
  port: number;
  username: string;
  authType?: string;
  keyPath?: string | null;
  passphrase?: string | null;
}

export interface GotoRequest {
  line: number;
  ts: number;
}

interface RemoteOrigin {
  connection: RemoteConnection;
  remotePath: string;
}

interface EditorState {
  openFiles: OpenFile[];
  activePath: string | null;
  gotoRequest: GotoRequest | null;
  remoteFiles: Record<string, RemoteOrigin>;
  open(path: string): Promise<boolean>;
  edit(path: string): Promise<void>;
  openAtLine(path: string, line: number): Promise<void>;
  openRemote(connection: RemoteConnection, remotePath: string, line?: number): Promise<void>;
  change(path: string, text: string): void;
  close(path: string): void;
  closeOthers(path: string): void;
  closeAll(): void;
  setActive(path: string): void;
  save(path: string): Promise<void>;
  openChange(relativePath: string, status: string, repoDir: string, connectionId: number): Promise<void>;
}

// The login a remote command needs: the saved password for password connections, the key file
// for key connections, neither for the agent.
export function remoteCredentials(c: RemoteConnection): { password: string | null; keyPath: string | null } {
  const auth = c.authType || "password";
  return {
    password: auth === "password" ? (c.passphrase ?? null) : null,
    keyPath: auth === "key" ? (c.keyPath ?? null) : null,
  };
}

export function showEditorView(): void {
  const ui = useUiStore.getState();
  if (ui.viewMode !== "terminal") ui.setViewMode("terminal");
  if (ui.activePanel !== "editor") ui.setActivePanel("editor");
}

let revisions = 0;
const nextRevision = () => ++revisions;

// The most read_file gives the editor (the core's read cap).
const MAX_EDITOR_BYTES = 64 * 1024 * 1024;

export const useEditorStore = create<EditorState>()((set, get) => ({
  openFiles: [],
  activePath: null,
  gotoRequest: null,
  remoteFiles: {},

  async open(path) {
    if (get().openFiles.some((f) => f.path === path)) {
      set({ activePath: path });
      return true;
    }
    let content: string;
    try {
      content = await invoke<string>("read_file", { path });
    } catch (err) {
      // a file that is not UTF-8 text (a PNG) is not opened
      console.warn("read_file failed", path, err);
      return false;
    }
    set((s) =>
      s.openFiles.some((f) => f.path === path)
        ? { activePath: path }
        : {
            openFiles: [...s.openFiles, { path, name: baseName(path), content, originalContent: content, modified: false, revision: nextRevision() }],
            activePath: path,
          },
    );
    return true;
  },

  async edit(path) {
    if (await get().open(path)) showEditorView();
  },

  async openAtLine(path, line) {
    if (!(await get().open(path))) return;
    set({ gotoRequest: { line, ts: Date.now() } });
    showEditorView();
  },

  async openRemote(connection, remotePath, line) {
    try {
      const dir = await resolveDirectory("appData", "edit");
      const copy = `${dir}/${remoteCopyName(connection.id, remotePath)}`;
      const { password, keyPath } = remoteCredentials(connection);
      await invoke("sftp_download", {
        host: connection.host,
        port: connection.port,
        username: connection.username,
        remotePath,
        localPath: copy,
        password,
        keyPath,
        // No more than read_file opens: a larger file is refused before it is copied.
        maxBytes: MAX_EDITOR_BYTES,
      });
      const content = await invoke<string>("read_file", { path: copy });
      const name = `${baseName(remotePath)} (${connection.username}@${connection.host})`;
      set((s) => {
        const entry: OpenFile = { path: copy, name, content, originalContent: content, modified: false, revision: nextRevision() };
        const at = s.openFiles.findIndex((f) => f.path === copy);
        const openFiles = at >= 0 ? s.openFiles.map((f, i) => (i === at ? entry : f)) : [...s.openFiles, entry];
        return {
          openFiles,
          activePath: copy,
          remoteFiles: { ...s.remoteFiles, [copy]: { connection, remotePath } },
          gotoRequest: line && line > 0 ? { line, ts: Date.now() } : s.gotoRequest,
        };
      });
      showEditorView();
    } catch (err) {
      showToast(`Open failed: ${String(err)}`, "error");
    }
  },

  change(path, text) {
    set((s) => ({
      openFiles: s.openFiles.map((f) => (f.path === path ? { ...f, content: text, modified: text !== f.originalContent } : f)),
    }));
  },

  close(path) {
    set((s) => {
      const openFiles = s.openFiles.filter((f) => f.path !== path);
      const activePath = s.activePath === path ? (openFiles.at(-1)?.path ?? null) : s.activePath;
      return { openFiles, activePath };
    });
  },

  closeOthers(path) {
    set((s) => ({ openFiles: s.openFiles.filter((f) => f.path === path), activePath: path }));
  },

  closeAll() {
    set({ openFiles: [], activePath: null });
  },

  setActive(path) {
    set({ activePath: path });
  },

  async save(path) {
    const file = get().openFiles.find((f) => f.path === path);
    if (!file) return;
    const content = file.content;
    if (file.gitRepo !== undefined && (file.gitConnectionId ?? 0) > 0) {
      showToast("Saving a change of a repository on an SSH host is not supported here", "error");
      return;
    }
    const target = file.gitRepo !== undefined ? `${file.gitRepo.replace(/\/+$/, "")}/${path}` : path;
    try {
      await invoke("write_file", { path: target, content });
    } catch (err) {
      // the file stays modified
      console.warn("write_file failed", path, err);
      return;
    }
    set((s) => ({
      openFiles: s.openFiles.map((f) => (f.path === path ? { ...f, originalContent: content, modified: f.content !== content } : f)),
    }));
    const remote = get().remoteFiles[path];
    if (!remote) return;
    const { connection, remotePath } = remote;
    try {
      await invoke("sftp_upload", {
        host: connection.host,
        port: connection.port,
        username: connection.username,
        localPath: path,
        remotePath,
        ...remoteCredentials(connection),
      });
      showToast(`Saved to ${connection.name || connection.host}: ${baseName(remotePath)}`, "success");
    } catch (err) {
      showToast(`Remote save failed: ${String(err)}`, "error");
    }
  },

  async openChange(relativePath, status, repoDir, connectionId) {
    const s = status.trim();
    let content = "";
    let committed = "";
    try {
      if (connectionId > 0) {
        const { useRemoteRepoStore } = await import("./git/remoteRepoStore");
        const repos = useRemoteRepoStore.getState();
        const full = `${repoDir.replace(/\/+$/, "")}/${relativePath}`;
        if (s === "D") content = await repos.showFile(connectionId, repoDir, relativePath);
        else if (s === "U" || s === "??" || s.startsWith("A")) content = await repos.readFile(connectionId, full);
        else {
          committed = await repos.showFile(connectionId, repoDir, relativePath).catch(() => "");
          content = await repos.readFile(connectionId, full);
        }
      } else {
        const full = `${repoDir.replace(/\/+$/, "")}/${relativePath}`;
        if (s === "D") content = await invoke<string>("git_show", { dir: repoDir, path: relativePath });
        else if (s === "U" || s === "??" || s.startsWith("A")) content = await invoke<string>("git_read_file", { path: full });
        else if (s.startsWith("M")) {
          committed = await invoke<string>("git_show", { dir: repoDir, path: relativePath }).catch(() => "");
          content = await invoke<string>("git_read_file", { path: full });
        }
      }
    } catch (err) {
      console.warn("openChange failed", relativePath, err);
      return;
    }
    const entry: OpenFile = {
      path: relativePath,
      name: baseName(relativePath),
      content,
      originalContent: committed,
      modified: false,
      status: s,
      originalGitContent: committed || undefined,
      gitRepo: repoDir,
      gitConnectionId: connectionId,
      revision: nextRevision(),
    };
    set((st) => {
      const at = st.openFiles.findIndex((f) => f.path === relativePath);
      return { openFiles: at >= 0 ? st.openFiles.map((f, i) => (i === at ? entry : f)) : [...st.openFiles, entry], activePath: relativePath };
    });
    showEditorView();
  },
}));

// The operations by the names the other views call them.
export const openFile = (path: string) => useEditorStore.getState().open(path);
export const editFile = (path: string) => useEditorStore.getState().edit(path);
export const openAtLine = (path: string, line: number) => useEditorStore.getState().openAtLine(path, line);
export const openRemote = (connection: RemoteConnection, remotePath: string, line?: number) =>
  useEditorStore.getState().openRemote(connection, remotePath, line);
export const openChange = (relativePath: string, status: string, repoDir: string, connectionId: number) =>
  useEditorStore.getState().openChange(relativePath, status, repoDir, connectionId);

// The host's operations on the window, beside the terminals' registry, so that the browser suite
// can drive the editor as the search and git panels do.
declare global {
  interface Window {
    __VLKR_EDITOR__?: { openAtLine: typeof openAtLine; openRemote: typeof openRemote; editFile: typeof editFile };
  }
}
if (typeof window !== "undefined") window.__VLKR_EDITOR__ = { openAtLine, openRemote, editFile };

export function saveActiveFile(): void {
  const { activePath, save } = useEditorStore.getState();
  if (activePath) void save(activePath);
}

export const LazyFileEditor = lazy(() => import("./FileEditor"));
