// Agent mode's workspaces dialog: the workspace files and their folders, the saved SSH hosts,
// and from each a terminal, an agent CLI, the chat or the git panel.
import { useCallback, useEffect, useMemo, useState } from "react";
import { useTranslation } from "react-i18next";
import { invoke } from "../../frame/bridge";
import { openDialog } from "../../frame/platform";
import { loadSetting, parseJsonArray } from "../../frame/settings";
import { dispatchWindowEvent, WINDOW_EVENTS } from "../../frame/windowEvents";
import { useAgentVisibility } from "../../services/agentVisibility";
import { showTerminal } from "../../services/navigation";
import { agentDisplayName } from "../../services/agentCatalog";
import { saveWorkspaces, type WorkspaceEntry } from "../../services/workspaces";
import { ConnectionDialog } from "../../terminal/ssh/ConnectionDialog";
import { loadConnections, type SavedConnection } from "../../services/sshConnections";
import { useTabStore } from "../../services/tabStore";
import { AGENTIC_GIT_REPO_EVENT } from "../git/GitChangesView";
import { useAgentLayoutStore } from "../shell/agentLayoutStore";
import {
  hostGitRepo,
  hostLine,
  localAgentTab,
  localTerminalTab,
  nameForFolder,
  type ParsedFolder,
  quickAgents,
  type ShownFolder,
  shownFolder,
  sshConnectArgs,
  sshTab,
  withFiles,
} from "./workspacesModel";
import "./workspaces.css";

const errorText = (err: unknown) => (err instanceof Error ? err.message : String(err ?? ""));

const isEntry = (v: unknown): v is WorkspaceEntry =>
  typeof v === "object" && v !== null && typeof (v as WorkspaceEntry).path === "string";

// Leaves agent mode for the terminal that was just opened.
function toTerminal() {
  useAgentLayoutStore.getState().closeDialog();
  showTerminal();
}

export async function openHostTab(c: SavedConnection, path: string | null, agent?: string): Promise<void> {
  try {
    const sessionId = await invoke<string>("ssh_connect", { ...sshConnectArgs(c, path), cols: null, rows: null });
    const { tab, info } = sshTab(c, sessionId, Date.now(), agent);
    const tabs = useTabStore.getState();
    tabs.addTab({ ...tab, cwd: path || c.defaultPath || "~" });
    tabs.setSSHConnectionInfo(tab.id, info);
    toTerminal();
  } catch (err) {
    window.alert(`Connection failed: ${errorText(err)}`);
  }
}

export function WorkspacesDialog() {
  const { t } = useTranslation();
  const [workspaces, setWorkspaces] = useState<WorkspaceEntry[]>([]);
  const [folders, setFolders] = useState<Record<string, ShownFolder[]>>({});
  const [connections, setConnections] = useState<SavedConnection[]>([]);
  const header = useAgentVisibility((v) => v.header);
  const agents = useMemo(() => quickAgents(header), [header]);
  const [open, setOpen] = useState<Set<string>>(new Set());
  const [creating, setCreating] = useState(false);
  const [newName, setNewName] = useState("");
  const [newFolder, setNewFolder] = useState("");
  const [editing, setEditing] = useState<SavedConnection | null>(null);

  const reload = useCallback(async () => {
    const [stored, conns] = await Promise.all([
      loadSetting("workspaces", parseJsonArray, []).then((l) => l.filter(isEntry)),
      loadConnections().catch(() => [] as SavedConnection[]),
    ]);
    const shown: Record<string, ShownFolder[]> = {};
    await Promise.all(
      stored.map(async (w) => {
        try {
          const parsed = await invoke<{ folders: ParsedFolder[] }>("parse_workspace", { path: w.path });
          shown[w.path] = (parsed.folders ?? []).map((f) => shownFolder(w.path, f));
        } catch {
          shown[w.path] = (w.folders ?? []).map((f) => shownFolder(w.path, f));
        }
      }),
    );
    setWorkspaces(stored);
    setFolders(shown);
    setConnections(conns);
  }, []);

  useEffect(() => {
    void reload();
  }, [reload]);

  const save = async (list: WorkspaceEntry[]) => {
    saveWorkspaces(list);
    setWorkspaces(list);
    await reload();
    dispatchWindowEvent(WINDOW_EVENTS.pandrelSettingsChanged);
  };
  const unfold = (path: string) => setOpen((s) => new Set(s).add(path));
  const toggle = (key: string) =>
    setOpen((s) => {
      const n = new Set(s);
      if (!n.delete(key)) n.add(key);
      return n;
    });

  const addFiles = async () => {
    const picked = await openDialog({
      multiple: true,
      filters: [{ name: "Workspace", extensions: ["code-workspace"] }],
    }).catch(() => null);
    const files = Array.isArray(picked) ? picked : picked ? [picked] : [];
    if (files.length > 0) await save(withFiles(workspaces, files));
  };
  const pickFolder = async () => {
    const picked = await openDialog({ directory: true }).catch(() => null);
    const path = Array.isArray(picked) ? picked[0] : picked;
    if (!path) return;
    setNewFolder(path);
    if (!newName.trim()) setNewName(nameForFolder(path));
  };
  const create = async () => {
    if (!newFolder || !newName.trim()) return;
    try {
      const ws = await invoke<WorkspaceEntry>("ensure_workspace", { folderDir: newFolder, name: newName.trim() });
      const list = workspaces.some((w) => w.path === ws.path)
        ? workspaces
        : [...workspaces, { ...ws, mainDirectory: newFolder }];
      await save(list);
      unfold(ws.path);
      setCreating(false);
      setNewFolder("");
      setNewName("");
    } catch (err) {
      window.alert(errorText(err));
    }
  };
  const addFolder = async (ws: WorkspaceEntry) => {
    const picked = await openDialog({ directory: true }).catch(() => null);
    const folder = Array.isArray(picked) ? picked[0] : picked;
    if (!folder) return;
    try {
      const answer = await invoke<{ folders: WorkspaceEntry["folders"] }>("add_folder_to_workspace", {
        wsPath: ws.path,
        folderPath: folder,
      });
      await save(workspaces.map((w) => (w.path === ws.path ? { ...w, folders: answer.folders } : w)));
      unfold(ws.path);
    } catch (err) {
      window.alert(errorText(err));
    }
  };
  const removeFolder = async (ws: WorkspaceEntry, index: number) => {
    try {
      const answer = await invoke<{ folders: WorkspaceEntry["folders"] }>("remove_folder_from_workspace", {
        wsPath: ws.path,
        index,
      });
      await save(workspaces.map((w) => (w.path === ws.path ? { ...w, folders: answer.folders } : w)));
    } catch (err) {
      window.alert(errorText(err));
    }
  };
  const deleteHost = async (c: SavedConnection) => {
    try {
      await invoke("delete_ssh_connection", { id: c.id });
    } catch (err) {
      window.alert(errorText(err));
    }
    await reload();
  };

  return (
    <div className="vk-ag-ws" data-testid="agent-workspaces">
      <div className="vk-ag-ws-bar">
        <button type="button" className="vk-button" onClick={() => void addFiles()}>
          {t("agentic:addCodeWorkspace")}
        </button>
        <button type="button" className="vk-button" aria-expanded={creating} onClick={() => setCreating((c) => !c)}>
          {t("agentic:createWorkspace")}
        </button>
      </div>
      {creating && (
        <form
          className="vk-ag-ws-new"
          onSubmit={(e) => {
            e.preventDefault();
            void create();
          }}
        >
          <input
            className="vk-input"
            autoFocus
            placeholder={t("agentWork:workspaceName")}
            aria-label={t("agentWork:workspaceName")}
            value={newName}
            onChange={(e) => setNewName(e.target.value)}
          />
          <input
            className="vk-input"
            placeholder={t("agentWork:folderPath")}
            aria-label={t("agentWork:folderPath")}
            value={newFolder}
            onChange={(e) => setNewFolder(e.target.value)}
          />
          <button type="button" className="vk-button" onClick={() => void pickFolder()}>
            {t("agentWork:pick")}
          </button>
          <button type="submit" className="vk-button primary" disabled={!newFolder || !newName.trim()}>
            {t("agentWork:create")}
          </button>
        </form>
      )}
      <h3 className="vk-ag-group">{t("agentWork:workspacesHeading")}</h3>
      {workspaces.length === 0 ? (
        <p className="vk-ag-hint">
          {t("agentic:noWorkspacesYet")} <code>.code-workspace</code> {t("agentic:workspaceFileHint")}
        </p>
      ) : (
        <ul className="vk-ag-ws-list">
          {workspaces.map((ws) => {
            const list = folders[ws.path] ?? [];
            const unfolded = open.has(ws.path);
            return (
              <li key={ws.path} className="vk-ag-ws-item" data-testid="ws-item" data-path={ws.path}>
                <div className="vk-ag-ws-head">
                  <button
                    type="button"
                    className="vk-ag-ws-fold"
                    aria-expanded={unfolded}
                    onClick={() => toggle(ws.path)}
                  >
                    <span aria-hidden="true">{unfolded ? "▾" : "▸"}</span> <strong>{ws.name}</strong>
                    <span className="vk-ag-ws-count">{t("agentWork:folderCount", { count: list.length })}</span>
                  </button>
                  <button type="button" className="vk-button" onClick={() => void addFolder(ws)}>
                    {t("agentWork:addFolder")}
                  </button>
                  <button
                    type="button"
                    className="vk-button"
                    onClick={() => void save(workspaces.filter((w) => w.path !== ws.path))}
                  >
                    {t("agentWork:removeWorkspace")}
                  </button>
                </div>
                {unfolded && (
                  <ul className="vk-ag-ws-folders">
                    {list.map((f, i) => (
                      <li key={`${i}:${f.path}`} className="vk-ag-ws-folder" data-testid="ws-folder" data-path={f.path}>
                        <div className="vk-ag-ws-folder-head">
                          <strong>{f.name}</strong>
                          <span className="vk-ag-ws-path">{f.path}</span>
                          <button
                            type="button"
                            className="vk-button"
                            aria-label={`${t("agentWork:removeFolder")} ${f.path}`}
                            onClick={() => void removeFolder(ws, i)}
                          >
                            {t("agentWork:removeFolder")}
                          </button>
                        </div>
                        <FolderActions f={f} agents={agents} />
                      </li>
                    ))}
                  </ul>
                )}
              </li>
            );
          })}
        </ul>
      )}
      <h3 className="vk-ag-group">{t("agentWork:sshHosts")}</h3>
      {connections.length === 0 ? (
        <p className="vk-ag-hint">{t("agentic:noSshHosts")}</p>
      ) : (
        <ul className="vk-ag-ws-list">
          {connections.map((c) => (
            <HostItem
              key={c.id}
              c={c}
              agents={agents}
              unfolded={open.has(`ssh:${c.id}`)}
              onToggle={() => toggle(`ssh:${c.id}`)}
              onEdit={() => setEditing(c)}
              onDelete={() => void deleteHost(c)}
            />
          ))}
        </ul>
      )}
      {editing && (
        <ConnectionDialog
          mode="edit"
          connection={editing}
          onClose={() => setEditing(null)}
          onSaved={() => {
            setEditing(null);
            void reload();
          }}
        />
      )}
    </div>
  );
}

// What a workspace folder opens: a terminal, an agent CLI, the chat or the git panel.
function FolderActions({ f, agents }: { f: ShownFolder; agents: string[] }) {
  const { t } = useTranslation();
  return (
    <div className="vk-ag-ws-actions">
      <button
        type="button"
        className="vk-button"
        onClick={() => {
          useTabStore.getState().addTab(localTerminalTab(f, Date.now()));
          toTerminal();
        }}
      >
        {t("agentWork:openTerminalHere")}
      </button>
      {agents.map((a) => (
        <button
          key={a}
          type="button"
          className="vk-button"
          data-agent={a}
          onClick={() => {
            useTabStore.getState().addTab(localAgentTab(f, a, Date.now()));
            toTerminal();
          }}
        >
          {t("agentWork:openWith", { agent: agentDisplayName(a) })}
        </button>
      ))}
      <button
        type="button"
        className="vk-button"
        onClick={() => {
          dispatchWindowEvent(WINDOW_EVENTS.agenticSetRepo, `local:${f.path}`);
          const layout = useAgentLayoutStore.getState();
          layout.setContentView("chat");
          layout.closeDialog();
        }}
      >
        {t("agentWork:useForChat")}
      </button>
      <button
        type="button"
        className="vk-button"
        onClick={() => {
          const layout = useAgentLayoutStore.getState();
          layout.setContentView("git-changes");
          layout.closeDialog();
          dispatchWindowEvent(AGENTIC_GIT_REPO_EVENT, {
            key: `local:${f.path}`,
            name: f.name,
            path: f.path,
            mode: "local",
          });
        }}
      >
        {t("agentWork:openInGit")}
      </button>
    </div>
  );
}

// A saved SSH host: connect, edit, delete, and unfolded the terminal, agent CLIs and git panel
// on its default path.
function HostItem({
  c,
  agents,
  unfolded,
  onToggle,
  onEdit,
  onDelete,
}: {
  c: SavedConnection;
  agents: string[];
  unfolded: boolean;
  onToggle(): void;
  onEdit(): void;
  onDelete(): void;
}) {
  const { t } = useTranslation();
  return (
    <li key={c.id} className="vk-ag-ws-item" data-testid="ws-host" data-id={c.id}>
      <div className="vk-ag-ws-head">
        <button type="button" className="vk-ag-ws-fold" aria-expanded={unfolded} onClick={onToggle}>
          <span aria-hidden="true">{unfolded ? "▾" : "▸"}</span> <strong>{c.name || c.host}</strong>
          <span className="vk-ag-ws-path">{hostLine(c)}</span>
        </button>
        <button type="button" className="vk-button" onClick={() => void openHostTab(c, null)}>
          {t("agentWork:connect")}
        </button>
        <button type="button" className="vk-button" onClick={onEdit}>
          {t("agentWork:edit")}
        </button>
        <button type="button" className="vk-button" onClick={onDelete}>
          {t("agentWork:delete")}
        </button>
      </div>
      {unfolded && (
        <div className="vk-ag-ws-folder">
          <div className="vk-ag-ws-folder-head">
            <span>{t("agentWork:defaultPath")}</span>
            <span className="vk-ag-ws-path">{c.defaultPath || "/"}</span>
          </div>
          {c.defaultPath && (
            <div className="vk-ag-ws-actions">
              <button type="button" className="vk-button" onClick={() => void openHostTab(c, c.defaultPath ?? null)}>
                {t("agentWork:openTerminalHere")}
              </button>
              {agents.map((a) => (
                <button
                  key={a}
                  type="button"
                  className="vk-button"
                  data-agent={a}
                  onClick={() => void openHostTab(c, c.defaultPath ?? null, a)}
                >
                  {t("agentWork:openWithSsh", { agent: agentDisplayName(a) })}
                </button>
              ))}
              <button
                type="button"
                className="vk-button"
                onClick={() => {
                  const layout = useAgentLayoutStore.getState();
                  layout.setContentView("git-changes");
                  layout.closeDialog();
                  dispatchWindowEvent(AGENTIC_GIT_REPO_EVENT, hostGitRepo(c));
                }}
              >
                {t("agentWork:openDefaultInGit")}
              </button>
            </div>
          )}
        </div>
      )}
    </li>
  );
}
