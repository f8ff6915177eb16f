// The open files of the window and the operations on them. The editor view itself lives in its
// own chunk (lazyEditor.ts); the explorer, the search panel and the git panel call the
// operations here.
import { create } from "zustand";
import { invoke } from "../frame/bridge";
import { closeWindow, resolveDirectory } from "../frame/platform";
import { showToast } from "../frame/toastStore";
import { useUiStore } from "../frame/uiStore";
import { i18n } from "../i18n";
import { baseName, fileKind, remoteCopyName, type FileKind } from "./editor/fileKinds";
import { afterClose, withEntry } from "./editor/openFiles";
import {
  changedOnDisk,
  closingPaths,
  saveQuestion,
  unsavedAmong,
  type CloseScope,
  type FileStamp,
} from "./editor/unsaved";
import { useRemoteRepoStore } from "../services/remoteRepoStore";
import { ask } from "./questionStore";
import { remoteCredentials, type RemoteConnection } from "../services/sshConnections";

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
  // What the disk said just before the text was read (null: nothing was there); a save compares
  // it with the disk's word then. Absent where the read's stamp is unknown.
  stamp?: FileStamp | null;
  // Set when the name said text but the bytes are not UTF-8: shown as a binary file.
  kind?: FileKind;
}

export interface GotoRequest {
  line: number;
  ts: number;
}

interface RemoteOrigin {
  connection: RemoteConnection;
  remotePath: string;
}

// Where the user knows a file to be: `user@host:/path` for a remote file (whose entry is its
// local copy), else its path.
export function shownPath(path: string, remoteFiles: Readonly<Record<string, RemoteOrigin>>): string {
  const remote = remoteFiles[path];
  return remote ? `${remote.connection.username}@${remote.connection.host}:${remote.remotePath}` : path;
}

interface EditorState {
  openFiles: OpenFile[];
  activePath: string | null;
  // The name of the file being read for its first showing, for the editor's progress mark.
  loading: string | null;
  gotoRequest: GotoRequest | null;
  remoteFiles: Record<string, RemoteOrigin>;
  open(path: string): Promise<boolean>;
  edit(path: string): Promise<boolean>;
  openAtLine(path: string, line: number): Promise<void>;
  openRemote(connection: RemoteConnection, remotePath: string, line?: number): Promise<void>;
  change(path: string, text: string): void;
  // These three drop the tabs as they are; the views close through requestClose, which asks
  // about unsaved text first.
  close(path: string): void;
  closeOthers(path: string): void;
  closeAll(): void;
  // Resolves true once the tabs are closed, false when the user kept them.
  requestClose(scope: CloseScope): Promise<boolean>;
  // Whether the window may go: asks once about every unsaved file.
  confirmLeave(): Promise<boolean>;
  setActive(path: string): void;
  // True once the text is on disk; false when it failed (with a toast) or the user held it back.
  save(path: string): Promise<boolean>;
  // The file's text from disk again, in place of the tab's.
  reload(path: string): Promise<void>;
  openChange(relativePath: string, status: string, repoDir: string, connectionId: number): Promise<void>;
}

// read_file's answer for bytes that are not UTF-8: a binary file whatever its name says.
const NOT_TEXT = "stream did not contain valid UTF-8";

// What the editor shows for an open file.
export const kindOf = (f: Pick<OpenFile, "path" | "kind">): FileKind => f.kind ?? fileKind(f.path);

const t = (key: string, options?: Record<string, unknown>) => i18n.t(`editor:${key}`, options ?? {});
const errorText = (err: unknown) => (err instanceof Error ? err.message : String(err));

// Stat first, then read: a change between the two makes the stamp older than the text, which
// asks once too often at the save rather than writing over the change. Both queue on the
// path's lane, so the stat answers first.
async function readWithStamp(path: string): Promise<{ content: string; stamp: FileStamp | null | undefined }> {
  const stat = invoke<FileStamp | null>("stat_path", { path }).then(
    (v) => v,
    () => undefined,
  );
  const content = await invoke<string>("read_file", { path });
  return { content, stamp: await stat };
}

async function askToSave(unsaved: OpenFile[]): Promise<"save" | "discard" | "cancel"> {
  const q = saveQuestion(unsaved);
  const title =
    q.key === "saveChangesTo" ? t("saveChangesTo", { name: q.name }) : t("saveChangesToFiles", { count: q.count });
  const answer = await ask({
    title,
    // Several files are named on a line of their own under the sentence.
    message: unsaved.length > 1 ? `${t("unsavedLost")}\n${unsaved.map((f) => f.name).join(", ")}` : t("unsavedLost"),
    choices: [
      { id: "save", label: t("save") },
      { id: "discard", label: t("dontSave") },
      { id: "cancel", label: t("cancel") },
    ],
    cancel: "cancel",
    primary: "save",
  });
  return answer === "save" || answer === "discard" ? answer : "cancel";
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

// A remote file's local copy, downloaded into the application's folder, and its text.
async function downloadCopy(
  connection: RemoteConnection,
  remotePath: string,
): Promise<{ copy: string; content: string }> {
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
  return { copy, content };
}

// The saved local copy back to its host; true once it is there, else false with a toast.
async function uploadCopy({ connection, remotePath }: RemoteOrigin, path: string): Promise<boolean> {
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
    return true;
  } catch (err) {
    showToast(`Remote save failed: ${String(err)}`, "error");
    return false;
  }
}

// A changed file of a repository (local, or on the SSH host of the connection) as the editor
// opens it: its text now and, for a modified one, its committed text to compare with.
async function readChange(
  relativePath: string,
  s: string,
  repoDir: string,
  connectionId: number,
): Promise<{ content: string; committed: string }> {
  let content = "";
  let committed = "";
  if (connectionId > 0) {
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
    else if (s === "U" || s === "??" || s.startsWith("A"))
      content = await invoke<string>("git_read_file", { path: full });
    else if (s.startsWith("M")) {
      committed = await invoke<string>("git_show", { dir: repoDir, path: relativePath }).catch(() => "");
      content = await invoke<string>("git_read_file", { path: full });
    }
  }
  return { content, committed };
}

export const useEditorStore = create<EditorState>()((set, get) => ({
  openFiles: [],
  activePath: null,
  loading: null,
  gotoRequest: null,
  remoteFiles: {},

  async open(path) {
    if (get().openFiles.some((f) => f.path === path)) {
      set({ activePath: path });
      return true;
    }
    const name = baseName(path);
    let content = "";
    let stamp: FileStamp | null | undefined;
    let kind: FileKind | undefined;
    // Pictures are shown from their bytes and other binaries by a placeholder: neither is text
    // the core would read.
    if (fileKind(path) === "text") {
      set({ loading: name });
      try {
        ({ content, stamp } = await readWithStamp(path));
      } catch (err) {
        if (errorText(err) === NOT_TEXT) kind = "binary";
        else {
          showToast(t("openFailed", { name, error: errorText(err) }), "error");
          return false;
        }
      } finally {
        if (get().loading === name) set({ loading: null });
      }
    }
    set((s) =>
      s.openFiles.some((f) => f.path === path)
        ? { activePath: path }
        : {
            openFiles: [
              ...s.openFiles,
              { path, name, content, originalContent: content, modified: false, revision: nextRevision(), stamp, kind },
            ],
            activePath: path,
          },
    );
    return true;
  },

  async edit(path) {
    const known = get().openFiles.some((f) => f.path === path);
    // A long read shows its progress mark in the editor rather than behind the current view.
    if (!known && fileKind(path) === "text") showEditorView();
    const opened = await get().open(path);
    if (opened) showEditorView();
    return opened;
  },

  async openAtLine(path, line) {
    if (!(await get().open(path))) return;
    set({ gotoRequest: { line, ts: Date.now() } });
    showEditorView();
  },

  async openRemote(connection, remotePath, line) {
    const name = `${baseName(remotePath)} (${connection.username}@${connection.host})`;
    // The download may take seconds: the editor shows its progress mark meanwhile.
    set({ loading: name });
    showEditorView();
    try {
      const { copy, content } = await downloadCopy(connection, remotePath);
      set((s) => {
        const entry: OpenFile = {
          path: copy,
          name,
          content,
          originalContent: content,
          modified: false,
          revision: nextRevision(),
        };
        return {
          openFiles: withEntry(s.openFiles, entry),
          activePath: copy,
          remoteFiles: { ...s.remoteFiles, [copy]: { connection, remotePath } },
          gotoRequest: line && line > 0 ? { line, ts: Date.now() } : s.gotoRequest,
        };
      });
      showEditorView();
    } catch (err) {
      showToast(`Open failed: ${String(err)}`, "error");
    } finally {
      if (get().loading === name) set({ loading: null });
    }
  },

  change(path, text) {
    set((s) => ({
      openFiles: s.openFiles.map((f) =>
        f.path === path ? { ...f, content: text, modified: text !== f.originalContent } : f,
      ),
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

  async requestClose(scope) {
    const paths = closingPaths(get().openFiles, scope);
    const unsaved = unsavedAmong(get().openFiles, paths);
    let keep = new Set<string>();
    if (unsaved.length > 0) {
      const answer = await askToSave(unsaved);
      if (answer === "cancel") return false;
      if (answer === "save") {
        for (const f of unsaved) if (!(await get().save(f.path))) keep.add(f.path);
      }
    }
    // Files typed into while the question showed are asked about again on the next close.
    keep = new Set([
      ...keep,
      ...paths.filter((p) => get().openFiles.find((f) => f.path === p)?.modified && !unsaved.some((u) => u.path === p)),
    ]);
    set((s) => afterClose(s.openFiles, s.activePath, paths, keep, scope));
    return keep.size === 0;
  },

  async confirmLeave() {
    const unsaved = get().openFiles.filter((f) => f.modified);
    if (unsaved.length === 0) return true;
    const answer = await askToSave(unsaved);
    if (answer === "cancel") return false;
    if (answer === "discard") return true;
    for (const f of unsaved) if (!(await get().save(f.path))) return false;
    return true;
  },

  setActive(path) {
    set({ activePath: path });
  },

  async save(path) {
    const file = get().openFiles.find((f) => f.path === path);
    if (!file) return false;
    // A picture or a binary has no text in the tab: writing it would empty the file.
    if (kindOf(file) !== "text") return true;
    const content = file.content;
    if (file.gitRepo !== undefined && (file.gitConnectionId ?? 0) > 0) {
      showToast("Saving a change of a repository on an SSH host is not supported here", "error");
      return false;
    }
    const target = file.gitRepo !== undefined ? `${file.gitRepo.replace(/\/+$/, "")}/${path}` : path;
    if (file.stamp !== undefined) {
      const now = await invoke<FileStamp | null>("stat_path", { path: target }).catch(() => undefined);
      if (now !== undefined && changedOnDisk(file.stamp, now)) {
        const answer = await ask({
          title: t("changedOnDisk", { name: file.name }),
          message: t("changedOnDiskDetail"),
          choices: [
            { id: "overwrite", label: t("overwrite") },
            { id: "reload", label: t("reload") },
            { id: "cancel", label: t("cancel") },
          ],
          cancel: "cancel",
          primary: "cancel",
        });
        if (answer === "reload") await get().reload(path);
        if (answer !== "overwrite") return false;
      }
    }
    try {
      await invoke("write_file", { path: target, content });
    } catch (err) {
      // The text stays in the tab, marked, and the user is told why.
      showToast(t("saveFailed", { name: file.name, error: errorText(err) }), "error");
      return false;
    }
    const stamp =
      file.stamp !== undefined
        ? await invoke<FileStamp | null>("stat_path", { path: target }).catch(() => undefined)
        : undefined;
    set((s) => ({
      openFiles: s.openFiles.map((f) =>
        f.path === path ? { ...f, originalContent: content, modified: f.content !== content, stamp } : f,
      ),
    }));
    const remote = get().remoteFiles[path];
    if (!remote) return true;
    return uploadCopy(remote, path);
  },

  async reload(path) {
    const file = get().openFiles.find((f) => f.path === path);
    if (!file) return;
    try {
      const { content, stamp } = await readWithStamp(path);
      set((s) => ({
        openFiles: s.openFiles.map((f) =>
          f.path === path
            ? { ...f, content, originalContent: content, modified: false, stamp, revision: nextRevision() }
            : f,
        ),
      }));
    } catch (err) {
      showToast(t("openFailed", { name: file.name, error: errorText(err) }), "error");
    }
  },

  async openChange(relativePath, status, repoDir, connectionId) {
    const s = status.trim();
    let content = "";
    let committed = "";
    try {
      ({ content, committed } = await readChange(relativePath, s, repoDir, connectionId));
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
    set((st) => ({ openFiles: withEntry(st.openFiles, entry), activePath: relativePath }));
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

// The host asks before the window closes or the program quits (the event carries {quit}); the
// page answers by doing it once nothing unsaved stands in the way.
export async function answerCloseRequest(quit: boolean): Promise<void> {
  if (!(await useEditorStore.getState().confirmLeave())) return;
  try {
    if (quit) await invoke("plugin:process|exit", {});
    else await closeWindow();
  } catch (err) {
    showToast(errorText(err), "error");
  }
}

// A browser's tab close or reload: the browser's own question, which is all a page may ask there.
if (typeof window !== "undefined") {
  window.addEventListener("beforeunload", (e) => {
    if (!useEditorStore.getState().openFiles.some((f) => f.modified)) return;
    e.preventDefault();
    e.returnValue = "";
  });
}
