// One workspace of the Workspaces panel: its row (renamed in place), and when unfolded its
// folders as local trees with their tools.
import { useTranslation } from "react-i18next";
import { agentDisplayName } from "../../services/agentCatalog";
import { AgentLogo } from "../../ui/AgentLogo";
import { freshTabId, useTabStore } from "../../services/tabStore";
import { useUiStore } from "../../frame/uiStore";
import { FileTree } from "./FileTree";
import type { useFileActions } from "./FileActions";
import { folderLabel, folderPath, type WorkspaceEntry } from "../../services/workspaces";

function showTerminal(): void {
  const ui = useUiStore.getState();
  if (ui.activePanel !== "terminal") ui.setActivePanel("terminal");
}

// A local folder's tools: a terminal there, and each shown agent's CLI.
function LocalTools({ path, name, agents }: { path: string; name: string; agents: string[] }) {
  const { t } = useTranslation();
  return (
    <>
      <button
        type="button"
        className="vk-icon-button vk-tiny"
        title={t("workspace:terminal")}
        aria-label={t("workspace:terminal")}
        onClick={(e) => {
          e.stopPropagation();
          useTabStore.getState().addTab({ id: freshTabId("t"), title: name, cwd: path, type: "local" });
          showTerminal();
        }}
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
          onClick={(e) => {
            e.stopPropagation();
            useTabStore
              .getState()
              .addTab({ id: freshTabId("a"), type: "agent", title: agentDisplayName(a), cwd: path, command: a });
            showTerminal();
          }}
        >
          <AgentLogo agent={a} />
        </button>
      ))}
    </>
  );
}

export function WorkspaceItem({
  ws,
  open,
  onToggle,
  renaming,
  setRenaming,
  onRename,
  onRemove,
  onAddFolder,
  onRemoveFolder,
  actions,
  agents,
}: {
  ws: WorkspaceEntry;
  open: boolean;
  onToggle(): void;
  renaming: { path: string; value: string } | null;
  setRenaming(r: { path: string; value: string } | null): void;
  onRename(value: string): void;
  onRemove(): void;
  onAddFolder(): void;
  onRemoveFolder(index: number, label: string): void;
  actions: ReturnType<typeof useFileActions>;
  agents: string[];
}) {
  const { t } = useTranslation();
  return (
    <div className="vk-ws-item" data-ws-path={ws.path}>
      <div className="vk-ws-row">
        {renaming?.path === ws.path ? (
          <span className="vk-ws-text vk-ws-renaming">
            <input
              className="vk-input"
              autoFocus
              value={renaming.value}
              aria-label={t("workspace:renameWorkspace")}
              onChange={(e) => setRenaming({ path: ws.path, value: e.target.value })}
              onKeyDown={(e) => {
                if (e.key === "Enter") onRename(renaming.value);
                if (e.key === "Escape") setRenaming(null);
              }}
            />
            <button
              type="button"
              className="vk-icon-button vk-tiny"
              aria-label={t("workspace:renameWorkspace")}
              onClick={() => onRename(renaming.value)}
            >
              ✓
            </button>
            <button
              type="button"
              className="vk-icon-button vk-tiny"
              aria-label={t("common:cancel")}
              onClick={() => setRenaming(null)}
            >
              ✕
            </button>
          </span>
        ) : (
          <button type="button" className="vk-ws-toggle" aria-expanded={open} onClick={onToggle}>
            <span className="vk-tree-chevron" aria-hidden="true">
              {open ? "▾" : "▸"}
            </span>
            <span className="vk-ws-text">
              <span className="vk-ws-name">{ws.name}</span>
              <span className="vk-muted vk-ws-sub">{ws.mainDirectory}</span>
            </span>
          </button>
        )}
        <span className="vk-tree-tools">
          <button
            type="button"
            className="vk-icon-button vk-tiny"
            title={t("workspace:renameWorkspace")}
            aria-label={t("workspace:renameWorkspace")}
            onClick={() => setRenaming({ path: ws.path, value: ws.name })}
          >
            ✎
          </button>
          <button
            type="button"
            className="vk-icon-button vk-tiny"
            title={t("workspace:remove")}
            aria-label={t("workspace:remove")}
            onClick={onRemove}
          >
            ×
          </button>
        </span>
      </div>
      {open && (
        <div className="vk-ws-folders">
          {ws.folders.length === 0 && <div className="vk-empty-state">{t("workspace:noFolders")}</div>}
          {ws.folders.map((f, i) => {
            const path = folderPath(f, ws.mainDirectory);
            const label = folderLabel(f, ws.name);
            return (
              <div key={`${i}:${path}`} className="vk-ws-folder" data-folder={path}>
                <FileTree
                  rootPath={path}
                  rootName={label}
                  onContextMenu={actions.openMenu}
                  onRename={actions.openRename}
                  folderTools={(target, row) => (
                    <>
                      {target.path === path && (
                        <button
                          type="button"
                          className="vk-icon-button vk-tiny"
                          title={t("explorer:browse")}
                          aria-label={t("explorer:browse")}
                          aria-pressed={row.open}
                          onClick={(e) => (e.stopPropagation(), row.toggle())}
                        >
                          {row.open ? "⊟" : "⊞"}
                        </button>
                      )}
                      {target.path === path && <LocalTools path={path} name={label} agents={agents} />}
                      {target.path === path && (
                        <button
                          type="button"
                          className="vk-icon-button vk-tiny"
                          title={t("workspace:removeFolder", { name: label })}
                          aria-label={t("workspace:removeFolder", { name: label })}
                          onClick={(e) => (e.stopPropagation(), onRemoveFolder(i, label))}
                        >
                          ×
                        </button>
                      )}
                    </>
                  )}
                />
              </div>
            );
          })}
          <button type="button" className="vk-button vk-small" onClick={onAddFolder}>
            {t("workspace:addFolder")}
          </button>
        </div>
      )}
    </div>
  );
}
