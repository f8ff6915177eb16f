// The header's workspace menu: recent folders and workspaces, local targets, control-panel and
// SSH targets, and the folder-opening choice.
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { create } from "zustand";
import { invoke } from "../frame/bridge";
import { computeFeatureFlags, currentDeviceInfo, pandrelTerminalsEnabled } from "../frame/device";
import { loadSetting, parseJsonArray } from "../frame/settings";
import { showToast } from "../frame/toastStore";
import {
  addToHistory,
  type HistoryEntry,
  lastSegment,
  openLocalTerminal,
  useWorkspaceTarget,
  type WorkspaceTarget,
} from "../services/workspaceTarget";
import { AGENT_CATALOG } from "../services/agentCatalog";
import type { SshConnection } from "../terminal/explorer/remote";
import { loadConnections } from "../services/sshConnections";
import { folderOfFile, type LocalRepo, rescanLocalRepos, type WorkspaceEntry } from "../services/workspaces";
import { useRemoteRepoStore } from "../services/remoteRepoStore";
import { useControlPanel } from "../services/controlPanel";
import { useExplorerRoot } from "../services/explorerRoot";
import { TARGET_ICONS } from "./StatusBar";

function isWorkspace(v: unknown): v is WorkspaceEntry {
  return typeof v === "object" && v !== null && typeof (v as WorkspaceEntry).path === "string";
}

async function readWorkspaces(): Promise<WorkspaceEntry[] | null> {
  const list = await loadSetting<unknown[] | null>("workspaces", parseJsonArray, null);
  return list ? list.filter(isWorkspace) : null;
}

// The menu's sources live beside the page, not in the menu, so the header's refresh button can
// renew them while the menu is closed and the menu opens on what it found.
interface WorkspaceSources {
  workspaces: WorkspaceEntry[];
  repos: LocalRepo[];
  connections: SshConnection[];
  // Without a stored workspace list the repositories already found are kept.
  refresh(): Promise<void>;
}

export const useWorkspaceSources = create<WorkspaceSources>((set) => ({
  workspaces: [],
  repos: [],
  connections: [],
  async refresh() {
    const ws = await readWorkspaces();
    set({ workspaces: ws ?? [] });
    if (ws) set({ repos: await rescanLocalRepos(ws) });
    set({ connections: await loadConnections().catch(() => []) });
    await useControlPanel.getState().refreshSources();
  },
}));

// A recent entry: moved to the top, its folder made the explorer's root and the target, and a
// terminal opened there where this device has local terminals.
export async function openRecent(entry: HistoryEntry): Promise<void> {
  void addToHistory(entry.path, entry.name, entry.kind);
  let folder = entry.path;
  if (entry.kind === "ws") {
    try {
      const ws = await invoke<{ folders: { path: string; resolved_path?: string | null }[] }>("parse_workspace", {
        path: entry.path,
      });
      const first = ws.folders[0];
      if (!first) {
        showToast("Workspace has no folders", "error");
        return;
      }
      folder = first.resolved_path || first.path;
      if (!folder.startsWith("/")) folder = `${folderOfFile(entry.path)}/${folder}`;
    } catch (err) {
      showToast(`Failed to open workspace: ${String(err)}`, "error");
      return;
    }
  }
  await useExplorerRoot.getState().setRoot(folder);
  useWorkspaceTarget.getState().setTarget({ kind: "explorer", label: entry.name || lastSegment(folder), path: folder });
  if (computeFeatureFlags(currentDeviceInfo(), pandrelTerminalsEnabled()).terminalLocalPty)
    openLocalTerminal(folder, "local");
}

function sameTarget(a: WorkspaceTarget, b: WorkspaceTarget): boolean {
  return (
    a.kind === b.kind &&
    (a.path ?? "") === (b.path ?? "") &&
    (a.id ?? null) === (b.id ?? null) &&
    (a.repoPath ?? "") === (b.repoPath ?? "")
  );
}

export function WorkspaceMenuButton({ label }: { label: string }) {
  const { t } = useTranslation();
  const target = useWorkspaceTarget((s) => s.target);
  const history = useWorkspaceTarget((s) => s.history);
  const openChoice = useWorkspaceTarget((s) => s.openChoice);
  const root = useExplorerRoot((s) => s.root);
  const configured = useControlPanel((s) => s.configured);
  const panelRepos = useControlPanel((s) => s.repos);
  const panelTerminals = useControlPanel((s) => s.terminalsOn);
  const detected = useRemoteRepoStore((s) => s.detectedRepos);
  const [open, setOpen] = useState(false);
  const workspaces = useWorkspaceSources((s) => s.workspaces);
  const repos = useWorkspaceSources((s) => s.repos);
  const connections = useWorkspaceSources((s) => s.connections);
  const button = useRef<HTMLButtonElement>(null);
  const menu = useRef<HTMLDivElement>(null);
  const [pos, setPos] = useState<{ left: number; top: number } | null>(null);

  useEffect(() => {
    void useControlPanel.getState().refreshSources();
  }, []);

  const place = useCallback(() => {
    const b = button.current?.getBoundingClientRect();
    const m = menu.current?.getBoundingClientRect();
    if (!b || !m) return;
    let top = b.bottom + 8;
    if (top + m.height > window.innerHeight - 8) top = Math.max(8, b.top - 8 - m.height);
    const left = Math.max(8, Math.min(b.left + b.width / 2 - m.width / 2, window.innerWidth - 8 - m.width));
    setPos({ left, top });
  }, []);

  useLayoutEffect(() => {
    if (open) place();
  }, [open, place, workspaces, repos, connections, history, panelRepos, panelTerminals]);

  useEffect(() => {
    if (!open) return;
    const down = (e: MouseEvent) => {
      const el = e.target as Node;
      if (!menu.current?.contains(el) && !button.current?.contains(el)) setOpen(false);
    };
    const key = (e: KeyboardEvent) => {
      if (e.key === "Escape") {
        setOpen(false);
        button.current?.focus();
      }
    };
    const scroll = () => {
      if (!menu.current?.contains(document.activeElement)) place();
    };
    const observer = new ResizeObserver(place);
    if (menu.current) observer.observe(menu.current);
    window.addEventListener("mousedown", down);
    window.addEventListener("keydown", key);
    window.addEventListener("resize", place);
    window.addEventListener("scroll", scroll, true);
    return () => {
      observer.disconnect();
      window.removeEventListener("mousedown", down);
      window.removeEventListener("keydown", key);
      window.removeEventListener("resize", place);
      window.removeEventListener("scroll", scroll, true);
    };
  }, [open, place]);

  const choose = (next: WorkspaceTarget) => {
    useWorkspaceTarget.getState().setTarget(next);
    setOpen(false);
  };
  const item = (next: WorkspaceTarget, text: string, extra?: { title?: string }) => {
    const selected =
      sameTarget(next, target) && !(next.kind === "ssh" && detected.some((r) => r.sshConnectionId === next.id));
    return (
      <button
        key={`${next.kind}:${next.path ?? ""}:${next.id ?? ""}:${next.repoPath ?? ""}`}
        type="button"
        role="menuitemradio"
        aria-checked={selected}
        className={selected ? "vk-ws-menu-item selected" : "vk-ws-menu-item"}
        title={extra?.title}
        onClick={() => choose(next)}
      >
        <span aria-hidden="true">{TARGET_ICONS[next.kind] ?? "⌂"}</span> {text}
      </button>
    );
  };

  return (
    <>
      <button
        ref={button}
        type="button"
        className="vk-header-button vk-workspace-button"
        title={t("workspace:workspaces")}
        data-testid="workspace-button"
        aria-haspopup="menu"
        aria-expanded={open}
        onClick={() => {
          if (!open) void useWorkspaceSources.getState().refresh();
          setOpen(!open);
        }}
      >
        <span aria-hidden="true">{TARGET_ICONS[target.kind] ?? "⌂"}</span> {label}
      </button>
      {open && (
        <div
          ref={menu}
          className="vk-ws-menu"
          role="menu"
          data-testid="workspace-menu"
          style={pos ?? { visibility: "hidden", left: 0, top: 0 }}
        >
          {history.length > 0 && (
            <div className="vk-ws-menu-group">
              <div className="vk-ws-menu-title">{t("workspace:recents")}</div>
              {history.map((e) => (
                <button
                  key={`${e.kind}:${e.path}`}
                  type="button"
                  role="menuitem"
                  className="vk-ws-menu-item"
                  title={e.path}
                  data-recent={e.path}
                  onClick={() => {
                    setOpen(false);
                    void openRecent(e);
                  }}
                >
                  <span aria-hidden="true">{e.kind === "ws" ? TARGET_ICONS.ws : TARGET_ICONS.explorer}</span> {e.name}
                </button>
              ))}
            </div>
          )}
          <div className="vk-ws-menu-group">
            <div className="vk-ws-menu-title">{t("statusbar:local")}</div>
            {item(
              {
                kind: "explorer",
                label: root ? `Explorer: ${lastSegment(root)}` : "Explorer",
                path: root ?? undefined,
              },
              t("workspace:explorer"),
            )}
            {workspaces.map((ws) => (
              <div key={ws.path}>
                <div className="vk-ws-menu-heading">{ws.name || lastSegment(ws.path)}</div>
                {(ws.folders ?? []).map((f) => {
                  const p = f.resolved_path || f.path;
                  const name = lastSegment(p) || f.name || p;
                  return (
                    <span key={p} onClickCapture={() => void addToHistory(ws.path, ws.name, "ws")}>
                      {item({ kind: "ws", label: name, path: p }, name, { title: p })}
                    </span>
                  );
                })}
              </div>
            ))}
            {repos.map((r) => item({ kind: "localRepo", label: r.name, path: r.path }, r.name, { title: r.path }))}
          </div>
          {configured && (
            <div className="vk-ws-menu-group">
              <div className="vk-ws-menu-title">{t("statusbar:pandrel")}</div>
              {panelTerminals &&
                (panelRepos.length > 0 ? (
                  panelRepos.map((r) => {
                    const name = r.name || lastSegment(r.path);
                    return item({ kind: "pandrel", label: name, repoPath: r.path }, name, { title: r.path });
                  })
                ) : (
                  <div className="vk-ws-menu-empty">{t("ssh:noSavedConnections", "No saved connections")}</div>
                ))}
            </div>
          )}
          {connections.length > 0 && (
            <div className="vk-ws-menu-group">
              <div className="vk-ws-menu-title">SSH</div>
              {connections.map((c) => item({ kind: "ssh", label: c.name || c.host, id: c.id }, c.name || c.host))}
              {detected.map((r) => {
                const c = connections.find((x) => x.id === r.sshConnectionId);
                const name = r.repoName || lastSegment(r.remotePath);
                return item(
                  { kind: "sshRepo", label: name, path: r.remotePath, id: r.sshConnectionId },
                  c ? `${name} (${c.name || c.host})` : name,
                  { title: r.remotePath },
                );
              })}
            </div>
          )}
          <div className="vk-ws-menu-group">
            <label className="vk-ws-menu-title" htmlFor="vk-open-folders-as">
              {t("workspace:openFoldersAs")}
            </label>
            <select
              id="vk-open-folders-as"
              className="vk-select"
              value={openChoice}
              onChange={(e) => useWorkspaceTarget.getState().setOpenChoice(e.target.value)}
            >
              <option value="ask">{t("workspace:askEachTime")}</option>
              <option value="local">{t("terminal:plainTerminal")}</option>
              {AGENT_CATALOG.map((a) => (
                <option key={a.key} value={a.key}>
                  {a.name}
                </option>
              ))}
            </select>
          </div>
        </div>
      )}
    </>
  );
}
