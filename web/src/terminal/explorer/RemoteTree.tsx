// A saved SSH connection's folders over SFTP. Listings are kept per "<connection id>:<path>" and
// are not touched by the explorer's refresh; a folder holding ".git" is a repository for the git
// views.
import { type ReactNode, useCallback, useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { invoke } from "../../frame/bridge";
import { openDialog, saveDialog } from "../../frame/platform";
import { useUiStore } from "../../frame/uiStore";
import { AgentLogo } from "../../ui/AgentLogo";
import { agentDisplayName } from "../../services/agentCatalog";
import { copyWithToast } from "../../services/clipboard";
import { openRemote } from "../editorStore";
import { useTabStore } from "../../services/tabStore";
import { useRemoteRepoStore } from "../../services/remoteRepoStore";
import { lastPathSegment } from "../../services/pathSegment";
import { fileIcon } from "./fileIcons";
import { remoteJoin, sftpArgs, type SshConnection } from "./remote";

export interface RemoteEntry {
  name: string;
  path: string;
  is_dir: boolean;
  size: number;
  modified: string | null;
}

export function sortRemote(entries: RemoteEntry[]): RemoteEntry[] {
  return [...entries].sort((a, b) => (a.is_dir === b.is_dir ? a.name.localeCompare(b.name) : a.is_dir ? -1 : 1));
}

// A terminal or an agent on the host, in the folder.
export async function openRemoteTerminal(c: SshConnection, folder: string | null, agent?: string): Promise<void> {
  try {
    const sessionId = await invoke<string>("ssh_connect", {
      config: {
        host: c.host,
        port: c.port,
        username: c.username,
        authType: c.authType || "password",
        keyPath: c.keyPath ?? null,
        passphrase: c.passphrase ?? null,
      },
      cwd: folder || c.defaultPath || "~",
      cols: null,
      rows: null,
    });
    const ms = Date.now();
    const name = c.name || c.host;
    const tabs = useTabStore.getState();
    const id = agent ? `agent-${ms}` : `ssh-${ms}`;
    tabs.addTab({
      id,
      type: agent ? "agent" : "ssh",
      title: agent ? `${agent} - ${name}` : name,
      cwd: folder || c.defaultPath || "~",
      command: agent ? `ssh-${sessionId}|${agent}` : `ssh-${sessionId}`,
    });
    // The password stays in this page's memory only.
    tabs.setSSHConnectionInfo(id, {
      host: c.host,
      port: c.port,
      username: c.username,
      password: c.passphrase ?? null,
      keyPath: c.keyPath ?? null,
    });
    const ui = useUiStore.getState();
    if (ui.activePanel !== "terminal") ui.setActivePanel("terminal");
  } catch (err) {
    console.warn("ssh_connect failed", err);
  }
}

export async function downloadRemote(
  c: SshConnection,
  entry: { path: string; name: string; isDir: boolean },
  t: (k: string) => string,
): Promise<void> {
  if (entry.isDir) {
    window.alert(t("workspace:folderDownloadUnsupported"));
    return;
  }
  let localPath: string | null = null;
  try {
    localPath = await saveDialog({ defaultPath: entry.name || "download" });
  } catch {
    const picked = await openDialog({ multiple: false }).catch(() => null);
    localPath = Array.isArray(picked) ? (picked[0] ?? null) : picked;
  }
  if (!localPath) return;
  try {
    await invoke("sftp_download", { ...sftpArgs(c), remotePath: entry.path, localPath });
  } catch (err) {
    window.alert(String(err));
  }
}

interface MenuState {
  entry: { path: string; name: string; isDir: boolean };
  x: number;
  y: number;
}

export function RemoteTree({ connection, agents }: { connection: SshConnection; agents: string[] }) {
  const { t } = useTranslation();
  const root = connection.defaultPath || "/";
  const [listings, setListings] = useState<Record<string, RemoteEntry[]>>({});
  const [expanded, setExpanded] = useState<Set<string>>(() => new Set([root]));
  const [loading, setLoading] = useState<Set<string>>(new Set());
  const [menu, setMenu] = useState<MenuState | null>(null);
  const key = (path: string) => `${connection.id}:${path}`;

  const load = useCallback(
    async (path: string) => {
      setLoading((s) => new Set(s).add(path));
      try {
        const list = sortRemote(await invoke<RemoteEntry[]>("sftp_list_dir", { ...sftpArgs(connection), path }));
        setListings((l) => ({ ...l, [`${connection.id}:${path}`]: list }));
        if (list.some((e) => e.is_dir && e.name === ".git")) {
          useRemoteRepoStore
            .getState()
            .addDetectedRepo({ sshConnectionId: connection.id, remotePath: path, repoName: lastPathSegment(path) });
        }
      } catch (err) {
        console.warn("sftp_list_dir failed", path, err);
      } finally {
        setLoading((s) => {
          const n = new Set(s);
          n.delete(path);
          return n;
        });
      }
    },
    [connection],
  );

  useEffect(() => {
    void load(root);
  }, [load, root]);

  useEffect(() => {
    if (!menu) return;
    const close = (e: MouseEvent) => {
      if (!(e.target as Element | null)?.closest?.(".vk-remote-menu")) setMenu(null);
    };
    window.addEventListener("mousedown", close);
    return () => window.removeEventListener("mousedown", close);
  }, [menu]);

  const toggle = (path: string) => {
    const next = new Set(expanded);
    if (next.has(path)) next.delete(path);
    else {
      next.add(path);
      if (!listings[key(path)]) void load(path);
    }
    setExpanded(next);
  };

  const upload = async (folder: string) => {
    let picked: string | string[] | null;
    try {
      picked = await openDialog({ multiple: true });
    } catch {
      return;
    }
    const files = Array.isArray(picked) ? picked : picked ? [picked] : [];
    for (const localPath of files) {
      try {
        await invoke("sftp_upload", {
          ...sftpArgs(connection),
          localPath,
          remotePath: remoteJoin(folder, lastPathSegment(localPath)),
        });
      } catch (err) {
        window.alert(String(err));
      }
    }
    if (files.length > 0) await load(folder);
  };

  const folderTools = (path: string): ReactNode => (
    <span className="vk-tree-tools">
      <button
        type="button"
        className="vk-icon-button vk-tiny"
        title={t("workspace:uploadHere")}
        aria-label={t("workspace:uploadHere")}
        onClick={(e) => (e.stopPropagation(), void upload(path))}
      >
        ⇪
      </button>
      <button
        type="button"
        className="vk-icon-button vk-tiny"
        title={t("workspace:terminal")}
        aria-label={t("workspace:terminal")}
        onClick={(e) => (e.stopPropagation(), void openRemoteTerminal(connection, path))}
      >
        {">_"}
      </button>
      {agents.map((a) => (
        <button
          key={a}
          type="button"
          className="vk-icon-button vk-tiny"
          title={t("workspace:launch", { name: agentDisplayName(a) })}
          aria-label={t("workspace:launch", { name: agentDisplayName(a) })}
          onClick={(e) => (e.stopPropagation(), void openRemoteTerminal(connection, path, a))}
        >
          <AgentLogo agent={a} />
        </button>
      ))}
    </span>
  );

  const row = (entry: { path: string; name: string; isDir: boolean }, depth: number): ReactNode => {
    const open = entry.isDir && expanded.has(entry.path);
    const list = listings[key(entry.path)];
    const hasGit = entry.isDir && (list?.some((e) => e.is_dir && e.name === ".git") ?? false);
    const icon = fileIcon(entry.name, entry.isDir, open);
    return (
      <li key={entry.path} role="treeitem" aria-expanded={entry.isDir ? open : undefined}>
        <div
          className="vk-tree-row"
          style={{ paddingInlineStart: 8 + depth * 16 }}
          data-remote-path={entry.path}
          onClick={() => (entry.isDir ? toggle(entry.path) : void openRemote(connection, entry.path))}
          onContextMenu={(e) => {
            e.preventDefault();
            setMenu({ entry, x: e.clientX, y: e.clientY });
          }}
        >
          <span className="vk-tree-chevron" aria-hidden="true">
            {entry.isDir ? loading.has(entry.path) ? <span className="vk-spin">⟳</span> : open ? "▾" : "▸" : ""}
          </span>
          <span className="vk-tree-icon" style={{ color: icon.color }} aria-hidden="true">
            {icon.glyph}
          </span>
          <span className="vk-tree-name">{entry.name}</span>
          {hasGit && (
            <span className="vk-git-mark" title={t("workspace:gitRepository")} data-testid="git-mark">
              ⎇
            </span>
          )}
          {entry.isDir ? (
            folderTools(entry.path)
          ) : (
            <span className="vk-tree-tools">
              <button
                type="button"
                className="vk-icon-button vk-tiny"
                title={t("workspace:downloadFile")}
                aria-label={t("workspace:downloadFile")}
                onClick={(e) => (e.stopPropagation(), void downloadRemote(connection, entry, t))}
              >
                ⇩
              </button>
            </span>
          )}
        </div>
        {open && list && list.length > 0 && (
          <ul role="group">{list.map((e) => row({ path: e.path, name: e.name, isDir: e.is_dir }, depth + 1))}</ul>
        )}
      </li>
    );
  };

  const rootList = listings[key(root)];
  const m = menu;
  const act = (fn: () => void) => () => {
    setMenu(null);
    fn();
  };
  return (
    <>
      {!rootList && loading.has(root) && <div className="vk-empty-state">{t("workspace:loading")}</div>}
      <ul className="vk-tree" role="tree">
        {row({ path: root, name: root, isDir: true }, 1)}
      </ul>
      {m && (
        <div className="vk-tab-menu vk-remote-menu" role="menu" style={{ left: m.x, top: m.y }}>
          {m.entry.isDir && (
            <>
              <button
                type="button"
                role="menuitem"
                onClick={act(() => void openRemoteTerminal(connection, m.entry.path))}
              >
                {t("explorer:openInTerminal")}
              </button>
              {(
                [
                  ["claude", "Claude Code"],
                  ["copilot", "Copilot CLI"],
                  ["opencode", "OpenCode"],
                ] as const
              ).map(([a, label]) => (
                <button
                  key={a}
                  type="button"
                  role="menuitem"
                  onClick={act(() => void openRemoteTerminal(connection, m.entry.path, a))}
                >
                  <AgentLogo agent={a} /> {t("workspace:openWith", { name: label })}
                </button>
              ))}
              <button
                type="button"
                role="menuitem"
                onClick={act(() =>
                  useRemoteRepoStore.getState().addDetectedRepo({
                    sshConnectionId: connection.id,
                    remotePath: m.entry.path,
                    repoName: lastPathSegment(m.entry.path),
                  }),
                )}
              >
                {t("workspace:addToGitPanel")}
              </button>
              <button type="button" role="menuitem" onClick={act(() => void upload(m.entry.path))}>
                {t("workspace:uploadHere")}
              </button>
            </>
          )}
          {!m.entry.isDir && (
            <button type="button" role="menuitem" onClick={act(() => void downloadRemote(connection, m.entry, t))}>
              {t("workspace:downloadFile")}
            </button>
          )}
          <button
            type="button"
            role="menuitem"
            onClick={act(() => void copyWithToast(m.entry.path, t("explorer:copied")))}
          >
            {t("explorer:copyPath")}
          </button>
        </div>
      )}
    </>
  );
}
