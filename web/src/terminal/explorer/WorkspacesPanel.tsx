// The Workspaces panel: the saved SSH connections, browsed over SFTP, and the user's workspace
// files with their folders as local trees.
import { useCallback, useEffect, useMemo, useState } from "react";
import { useTranslation } from "react-i18next";
import { invoke } from "../../frame/bridge";
import { confirm, openDialog } from "../../frame/platform";
import { WINDOW_EVENTS } from "../../frame/windowEvents";
import { useAgentVisibility } from "../../services/agentVisibility";
import { AGENT_CATALOG, DEFAULT_AGENTS } from "../../services/agentCatalog";
import { ConnectionDialog } from "../ssh/ConnectionDialog";
import { useFileActions } from "./FileActions";
import { lastPathSegment } from "../../services/pathSegment";
import { RemoteTree } from "./RemoteTree";
import { WorkspaceItem } from "./WorkspaceItem";
import { loadConnectionsOrNull } from "../../services/sshConnections";
import type { SshConnection } from "./remote";
import { folderOfFile, loadWorkspaces, saveWorkspaces, type WorkspaceEntry } from "../../services/workspaces";

// The name an SSH row shows: a name with "@" as it is, else the default path's last segment.
export function sshRowName(c: Pick<SshConnection, "name" | "username" | "host" | "defaultPath">): string {
  const name = c.name || `${c.username}@${c.host}`;
  if (name.includes("@")) return name;
  const dp = c.defaultPath;
  if (dp && dp !== "/") return lastPathSegment(dp);
  return name;
}

function errorText(err: unknown): string {
  return err instanceof Error ? err.message : String(err);
}

export function WorkspacesPanel() {
  const { t } = useTranslation();
  const [workspaces, setWorkspaces] = useState<WorkspaceEntry[]>([]);
  const [connections, setConnections] = useState<SshConnection[]>([]);
  const [query, setQuery] = useState("");
  const [expanded, setExpanded] = useState<Set<string>>(new Set());
  const [creating, setCreating] = useState(false);
  const [newFolder, setNewFolder] = useState("");
  const [newName, setNewName] = useState("");
  const [renaming, setRenaming] = useState<{ path: string; value: string } | null>(null);
  const [duplicating, setDuplicating] = useState<{ connection: SshConnection; opener: HTMLButtonElement } | null>(null);
  const header = useAgentVisibility((s) => s.header);
  const actions = useFileActions();
  const agents = useMemo(() => {
    const shown = AGENT_CATALOG.filter((a) => header[a.key]).map((a) => a.key);
    return shown.length > 0 ? shown : DEFAULT_AGENTS.slice(0, 1);
  }, [header]);

  const reload = useCallback(async () => {
    setWorkspaces(await loadWorkspaces());
    const saved = await loadConnectionsOrNull();
    if (saved) setConnections(saved);
  }, []);

  useEffect(() => {
    void reload();
    const on = () => void reload();
    window.addEventListener(WINDOW_EVENTS.sshConnectionsChanged, on);
    return () => window.removeEventListener(WINDOW_EVENTS.sshConnectionsChanged, on);
  }, [reload]);

  const update = (list: WorkspaceEntry[]) => {
    setWorkspaces(list);
    saveWorkspaces(list);
  };
  const toggle = (key: string) =>
    setExpanded((s) => {
      const n = new Set(s);
      if (n.has(key)) n.delete(key);
      else n.add(key);
      return n;
    });

  const addExisting = async () => {
    let picked: string | string[] | null;
    try {
      picked = await openDialog({ multiple: true, filters: [{ name: "Workspace", extensions: ["code-workspace"] }] });
    } catch {
      return;
    }
    const files = Array.isArray(picked) ? picked : picked ? [picked] : [];
    const list = [...workspaces];
    for (const path of files) {
      if (list.some((w) => w.path === path)) continue;
      const name = lastPathSegment(path).replace(/\.code-workspace$/, "") || "Ws";
      let folders: WorkspaceEntry["folders"] = [];
      try {
        folders = (await invoke<{ folders: WorkspaceEntry["folders"] }>("parse_workspace", { path })).folders;
      } catch {
        folders = [];
      }
      list.push({ path, name, mainDirectory: folderOfFile(path), folders });
    }
    update(list);
  };

  const browseFolder = async () => {
    const picked = await openDialog({ directory: true, multiple: false }).catch(() => null);
    const path = Array.isArray(picked) ? picked[0] : picked;
    if (!path) return;
    setNewFolder(path);
    setNewName(lastPathSegment(path) || "Workspace");
  };

  const create = async () => {
    if (!newFolder || !newName) return;
    try {
      const ws = await invoke<WorkspaceEntry>("ensure_workspace", { folderDir: newFolder, name: newName });
      update([...workspaces.filter((w) => w.path !== ws.path), { ...ws, mainDirectory: newFolder }]);
      setExpanded((s) => new Set(s).add(ws.path));
      setCreating(false);
      setNewFolder("");
      setNewName("");
    } catch (err) {
      window.alert(errorText(err));
    }
  };

  const rename = async (ws: WorkspaceEntry, value: string) => {
    setRenaming(null);
    const name = value.trim();
    if (!name || name === ws.name) return;
    try {
      const path = await invoke<string>("rename_workspace", { wsPath: ws.path, newName: name });
      update(workspaces.map((w) => (w.path === ws.path ? { ...w, path, name } : w)));
      setExpanded((s) => {
        const n = new Set(s);
        if (n.delete(ws.path)) n.add(path);
        return n;
      });
      void reload();
    } catch (err) {
      window.alert(errorText(err));
    }
  };

  const remove = async (ws: WorkspaceEntry) => {
    if (!(await confirm(t("workspace:removeConfirm", { name: ws.name })).catch(() => false))) return;
    update(workspaces.filter((w) => w.path !== ws.path));
  };

  const addFolder = async (ws: WorkspaceEntry) => {
    const picked = await openDialog({ directory: true, multiple: false }).catch(() => null);
    const folder = Array.isArray(picked) ? picked[0] : picked;
    if (!folder) return;
    try {
      const answer = await invoke<WorkspaceEntry>("add_folder_to_workspace", { wsPath: ws.path, folderPath: folder });
      update(workspaces.map((w) => (w.path === ws.path ? { ...w, folders: answer.folders } : w)));
    } catch (err) {
      window.alert(errorText(err));
    }
  };

  const removeFolder = async (ws: WorkspaceEntry, index: number, label: string) => {
    if (!(await confirm(t("workspace:removeFolderConfirm", { folder: label, workspace: ws.name })).catch(() => false)))
      return;
    try {
      const answer = await invoke<WorkspaceEntry>("remove_folder_from_workspace", { wsPath: ws.path, index });
      update(workspaces.map((w) => (w.path === ws.path ? { ...w, folders: answer.folders } : w)));
    } catch (err) {
      window.alert(errorText(err));
    }
  };

  const q = query.trim().toLowerCase();
  const shownConnections = connections.filter(
    (c) => !q || [c.name ?? "", sshRowName(c), c.host].some((s) => s.toLowerCase().includes(q)),
  );
  const shownWorkspaces = workspaces.filter(
    (w) => !q || [w.name, w.mainDirectory].some((s) => s.toLowerCase().includes(q)),
  );
  const empty = shownConnections.length === 0 && shownWorkspaces.length === 0;

  return (
    <div className="vk-panel-frame vk-workspaces" data-testid="workspaces-panel">
      <div className="vk-panel-head">
        <span className="vk-panel-title">{t("workspace:workspaces")}</span>
        <span className="vk-ws-head-actions">
          <button type="button" className="vk-button vk-small" onClick={() => void addExisting()}>
            {t("workspace:addExisting")}
          </button>
          <button type="button" className="vk-button vk-small" onClick={() => setCreating(!creating)}>
            {t("workspace:newWorkspace")}
          </button>
        </span>
      </div>
      {creating && (
        <div className="vk-ws-form">
          <label className="vk-dialog-label" htmlFor="vk-ws-folder">
            {t("workspace:folderPath")}
          </label>
          <div className="vk-dialog-row">
            <input
              id="vk-ws-folder"
              className="vk-input"
              value={newFolder}
              onChange={(e) => setNewFolder(e.target.value)}
              onKeyDown={(e) => e.key === "Enter" && void browseFolder()}
            />
            <button type="button" className="vk-button vk-small" onClick={() => void browseFolder()}>
              {t("explorer:browse")}
            </button>
          </div>
          <label className="vk-dialog-label" htmlFor="vk-ws-name">
            {t("workspace:workspaceName")}
          </label>
          <input id="vk-ws-name" className="vk-input" value={newName} onChange={(e) => setNewName(e.target.value)} />
          <div className="vk-muted vk-dialog-note">{t("workspace:createHint", { name: newName || "<name>" })}</div>
          <button
            type="button"
            className="vk-button primary"
            disabled={!newFolder || !newName}
            onClick={() => void create()}
          >
            {t("explorer:create")}
          </button>
        </div>
      )}
      <input
        className="vk-input vk-ws-search"
        placeholder={t("workspace:searchPlaceholder")}
        value={query}
        onChange={(e) => setQuery(e.target.value)}
        aria-label={t("common:search")}
      />
      <div className="vk-panel-scroll">
        {empty && (
          <div className="vk-empty-state">
            <div>{q ? t("workspace:noResults") : t("workspace:noWorkspaces")}</div>
            <button type="button" className="vk-button" onClick={() => void addExisting()}>
              {t("workspace:addWorkspace")}
            </button>
          </div>
        )}
        {shownConnections.map((c) => {
          const key = `ssh:${c.id}`;
          const open = expanded.has(key);
          return (
            <div key={key} className="vk-ws-item" data-ssh-id={c.id}>
              <div className={duplicating?.connection.id === c.id ? "vk-ws-row vk-tools-held" : "vk-ws-row"}>
                <button type="button" className="vk-ws-toggle" aria-expanded={open} onClick={() => toggle(key)}>
                  <span className="vk-tree-chevron" aria-hidden="true">
                    {open ? "▾" : "▸"}
                  </span>
                  <span className="vk-ws-text">
                    <span className="vk-ws-name">{sshRowName(c)}</span>
                    <span className="vk-muted vk-ws-sub">
                      {c.defaultPath || "/"} · {c.host}
                    </span>
                  </span>
                </button>
                <span className="vk-tree-tools">
                  <button
                    type="button"
                    className="vk-button vk-small"
                    onClick={(e) => setDuplicating({ connection: c, opener: e.currentTarget })}
                  >
                    {t("workspace:duplicate")}
                  </button>
                </span>
              </div>
              {open && <RemoteTree connection={c} agents={agents} />}
            </div>
          );
        })}
        {shownWorkspaces.map((ws) => (
          <WorkspaceItem
            key={ws.path}
            ws={ws}
            open={expanded.has(ws.path)}
            onToggle={() => toggle(ws.path)}
            renaming={renaming}
            setRenaming={setRenaming}
            onRename={(value) => void rename(ws, value)}
            onRemove={() => void remove(ws)}
            onAddFolder={() => void addFolder(ws)}
            onRemoveFolder={(i, label) => void removeFolder(ws, i, label)}
            actions={actions}
            agents={agents}
          />
        ))}
      </div>
      {actions.element}
      {duplicating && (
        <ConnectionDialog
          mode="duplicate"
          connection={duplicating.connection}
          onClose={() => {
            // The row's tools show only while the row holds the focus or the pointer: the button
            // takes the focus back while the held row still shows it, or it could not.
            duplicating.opener.focus();
            setDuplicating(null);
          }}
          onSaved={() => void reload()}
        />
      )}
    </div>
  );
}
