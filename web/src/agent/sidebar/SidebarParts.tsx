// The agent sidebar's parts: the navigation (new task, the content views and "More"), one
// session row with its rename field, actions and menu, and the row's menu.
import { type MutableRefObject, useEffect, useRef } from "react";
import { useTranslation } from "react-i18next";
import { commandKeyLabel } from "../../frame/keyLabel";
import { Modal } from "../../ui/Modal";
import { AgentIcon } from "../shell/AgentIcon";
import type { AgentContentView, AgentDialog } from "../shell/agentLayoutStore";
import {
  canRenameAndDelete,
  hasRowMenu,
  ROW_MENU_LABELS,
  type RowMenuKey,
  rowMenuKeys,
  shownTitle,
  type SidebarSession,
  subagentName,
} from "./sessions";
import type { useRepoContext } from "./repoContext";
import type { useSidebarPrefs } from "./sidebarPrefs";

type Prefs = ReturnType<typeof useSidebarPrefs.getState>;

const CONTENT_LINKS: { view: AgentContentView; key: string }[] = [
  { view: "projects", key: "agentic:projects" },
  { view: "review", key: "agentic:review" },
  { view: "git-changes", key: "agentic:gitChanges" },
  { view: "ci", key: "agentic:ciCd" },
  { view: "simulator", key: "agentic:simulator" },
];

export function SidebarNav({
  newTaskCurrent,
  onNewTask,
  navigateTo,
  openDialog,
  configured,
  prefs,
}: {
  newTaskCurrent: boolean;
  onNewTask(): void;
  navigateTo(view: AgentContentView): void;
  openDialog(name: AgentDialog): void;
  configured: boolean;
  prefs: Pick<Prefs, "moreOpen" | "setMoreOpen">;
}) {
  const { t } = useTranslation();
  return (
    <nav className="vk-agent-nav" aria-label={t("agentic:agenticActions")}>
      <button
        type="button"
        className={newTaskCurrent ? "vk-agent-nav-item current" : "vk-agent-nav-item"}
        aria-current={newTaskCurrent ? "page" : undefined}
        title={t("agentic:newTaskHint")}
        data-new-task
        onClick={onNewTask}
      >
        <span>{t("agentic:newTask")}</span>
        <kbd className="vk-agent-key-hint">{commandKeyLabel("n")}</kbd>
      </button>
      {CONTENT_LINKS.map((l) => (
        <button
          type="button"
          key={l.view}
          className="vk-agent-nav-item"
          data-view={l.view}
          onClick={() => navigateTo(l.view)}
        >
          {t(l.key)}
        </button>
      ))}
      <button
        type="button"
        className="vk-agent-nav-item"
        aria-expanded={prefs.moreOpen}
        onClick={() => prefs.setMoreOpen(!prefs.moreOpen)}
      >
        {t("agentic:more")}
      </button>
      {prefs.moreOpen && (
        <div className="vk-agent-nav-more">
          <button
            type="button"
            className="vk-agent-nav-item"
            data-view="marketplace"
            onClick={() => navigateTo("marketplace")}
          >
            {t("agentic:marketplace")}
          </button>
          <button type="button" className="vk-agent-nav-item" data-dialog="mcp" onClick={() => openDialog("mcp")}>
            {t("agentic:mcp")}
          </button>
          {configured && (
            <>
              <button
                type="button"
                className="vk-agent-nav-item"
                data-dialog="scheduled-tasks"
                onClick={() => openDialog("scheduled-tasks")}
              >
                {t("agentic:scheduledTasks")}
              </button>
              <button
                type="button"
                className="vk-agent-nav-item"
                data-dialog="remote-access"
                onClick={() => openDialog("remote-access")}
              >
                {t("agentic:remoteAccess")}
              </button>
            </>
          )}
          <button
            type="button"
            className="vk-agent-nav-item"
            data-dialog="workspaces"
            onClick={() => openDialog("workspaces")}
          >
            {t("agentic:workspaces")}
          </button>
        </div>
      )}
    </nav>
  );
}

/** What a session row shares with the list: the keyboard, the rename field and the menu. */
export interface RowContext {
  activeSessionId: string | null;
  tabbable: string | null;
  renaming: string | null;
  setRenaming(id: string | null): void;
  renameOpen: MutableRefObject<boolean>;
  commitRename(s: SidebarSession, value: string): void;
  rowElement(id: string): HTMLElement | null;
  setFocusedId(id: string): void;
  select(s: SidebarSession): void;
  onRowKey(e: React.KeyboardEvent, s: SidebarSession): void;
  menuFor: string | null;
  setMenuFor(id: string | null): void;
  closeMenu(id: string): void;
  refocus: MutableRefObject<string | null>;
  setDeleting(id: string): void;
  ageText(s: SidebarSession): string;
  prefs: Pick<Prefs, "pinned" | "pin" | "unpin" | "hide" | "unhide">;
}

export function SessionRow({ s, hidden, ctx }: { s: SidebarSession; hidden: boolean; ctx: RowContext }) {
  const { t } = useTranslation();
  const { activeSessionId, tabbable, renaming, setRenaming, renameOpen, commitRename, rowElement } = ctx;
  const { setFocusedId, select, onRowKey, menuFor, setMenuFor, closeMenu, refocus, ageText, prefs } = ctx;
  const title = shownTitle(s.title) || t("agentic:untitled");
  const tag = subagentName(s.title);
  const renamable = canRenameAndDelete(s.id);
  const hover = renamable ? `${s.title} — ${t("agentic:doubleClickRename")}` : s.title;
  const pinned = prefs.pinned.includes(s.id);
  const runMenu = (key: RowMenuKey, id: string) => {
    if (key === "rename") setRenaming(id);
    else if (key === "unpin") prefs.unpin(id);
    else if (key === "pin") prefs.pin(id);
    else if (key === "unhide") prefs.unhide(id);
    else if (key === "hide") prefs.hide(id);
    else ctx.setDeleting(id);
  };
  return (
    <li className="vk-agent-row-item">
      {renaming === s.id ? (
        <input
          className="vk-agent-rename"
          defaultValue={s.title}
          aria-label={t("agentic:renameSession")}
          autoFocus
          onKeyDown={(e) => {
            if (e.key === "Enter") {
              commitRename(s, e.currentTarget.value);
              // The keyboard goes back to the renamed row, not to the page.
              requestAnimationFrame(() => rowElement(s.id)?.focus());
            } else if (e.key === "Escape") {
              e.stopPropagation();
              renameOpen.current = false;
              setRenaming(null);
              requestAnimationFrame(() => rowElement(s.id)?.focus());
            }
          }}
          onBlur={(e) => commitRename(s, e.currentTarget.value)}
        />
      ) : (
        <div
          role="button"
          className={s.id === activeSessionId ? "vk-agent-row active" : "vk-agent-row"}
          aria-current={s.id === activeSessionId ? "true" : undefined}
          tabIndex={s.id === tabbable ? 0 : -1}
          title={hover}
          data-session-id={s.id}
          onFocus={() => setFocusedId(s.id)}
          onClick={() => select(s)}
          onDoubleClick={() => renamable && setRenaming(s.id)}
          onKeyDown={(e) => onRowKey(e, s)}
          onContextMenu={(e) => {
            if (!hasRowMenu(s.id)) return;
            e.preventDefault();
            setMenuFor(s.id);
          }}
        >
          {s.running ? (
            <span className="vk-agent-spinner" role="img" aria-label={t("agentic:statusRunning")} />
          ) : (
            <span className="vk-agent-idle" role="img" aria-label={t("agentic:statusIdle")} />
          )}
          {tag ? <span className="vk-agent-tag">{tag}</span> : <AgentIcon agent={s.agent} />}
          <span className="vk-agent-row-title">{title}</span>
          <span className="vk-agent-row-time">{ageText(s)}</span>
        </div>
      )}
      {hidden && (
        <button type="button" tabIndex={-1} className="vk-agent-row-action" onClick={() => prefs.unhide(s.id)}>
          {t("agentic:unhide")}
        </button>
      )}
      {hasRowMenu(s.id) && (
        <button
          type="button"
          tabIndex={-1}
          className="vk-agent-row-more"
          aria-label={t("agentic:moreControls")}
          title={t("agentic:moreControls")}
          aria-haspopup="menu"
          aria-expanded={menuFor === s.id}
          onClick={() => setMenuFor(menuFor === s.id ? null : s.id)}
        >
          ⋯
        </button>
      )}
      {menuFor === s.id && (
        <RowMenu
          onClose={() => closeMenu(s.id)}
          items={rowMenuKeys(renamable, pinned, hidden).map((key) => ({
            key,
            label: t(ROW_MENU_LABELS[key]),
            run: () => runMenu(key, s.id),
          }))}
          onChosen={(item) => {
            if (item.key !== "rename" && item.key !== "delete") refocus.current = s.id;
            setMenuFor(null);
            item.run();
          }}
        />
      )}
    </li>
  );
}

interface MenuItem {
  key: string;
  label: string;
  run(): void;
}

export function RowMenu({
  items,
  onClose,
  onChosen,
}: {
  items: MenuItem[];
  onClose(): void;
  onChosen(item: MenuItem): void;
}) {
  const list = useRef<HTMLUListElement>(null);
  const close = useRef(onClose);
  useEffect(() => {
    close.current = onClose;
  });
  useEffect(() => {
    list.current?.querySelector<HTMLElement>("[role=menuitem]")?.focus();
    const onDown = (e: MouseEvent) => {
      if (!list.current?.contains(e.target as Node)) close.current();
    };
    window.addEventListener("mousedown", onDown);
    return () => window.removeEventListener("mousedown", onDown);
  }, []);
  const onKey = (e: React.KeyboardEvent) => {
    const entries = [...(list.current?.querySelectorAll<HTMLElement>("[role=menuitem]") ?? [])];
    const at = entries.indexOf(document.activeElement as HTMLElement);
    if (e.key === "Escape") {
      e.preventDefault();
      e.stopPropagation();
      onClose();
    } else if (e.key === "ArrowDown" || e.key === "ArrowUp") {
      e.preventDefault();
      const next = (at + (e.key === "ArrowDown" ? 1 : entries.length - 1)) % entries.length;
      entries[next]?.focus();
    } else if (e.key === "Tab") {
      onClose();
    }
  };
  return (
    <ul ref={list} className="vk-menu vk-agent-row-menu" role="menu" onKeyDown={onKey}>
      {items.map((item) => (
        <li
          key={item.key}
          role="menuitem"
          tabIndex={-1}
          data-item={item.key}
          onClick={() => onChosen(item)}
          onKeyDown={(e) => e.key === "Enter" && onChosen(item)}
        >
          {item.label}
        </li>
      ))}
    </ul>
  );
}

/** The footer: the host the agent works on (its settings), and the settings button. */
export function SidebarFooter({
  context,
  openDialog,
}: {
  context: ReturnType<typeof useRepoContext.getState>["context"];
  openDialog(name: AgentDialog): void;
}) {
  const { t } = useTranslation();
  const hostTip = context?.repoPath
    ? t("agentic:hostScopeTipPath", { path: context.repoPath })
    : t("agentic:hostScopeTip");
  return (
    <footer className="vk-agent-footer">
      <button type="button" className="vk-agent-scope" title={hostTip} onClick={() => openDialog("settings")}>
        <span aria-hidden="true">{context?.repoMode === "ssh" ? "⇄" : "▣"}</span>
        <span className="vk-agent-scope-text">
          <span className="vk-agent-scope-name">{context?.repoName || t("agentic:localWorkspace")}</span>
          <span className="vk-agent-scope-kind">
            {context?.repoMode ? t("agentic:hostScopeMode", { mode: context.repoMode }) : t("agentic:hostScope")}
          </span>
        </span>
      </button>
      <button
        type="button"
        className="vk-icon-button"
        title={t("sidebar:settings")}
        aria-label={t("sidebar:settings")}
        onClick={() => openDialog("settings")}
      >
        ⚙
      </button>
    </footer>
  );
}

export function DeleteSessionDialog({
  open,
  onCancel,
  onConfirm,
}: {
  open: boolean;
  onCancel(): void;
  onConfirm(): void;
}) {
  const { t } = useTranslation();
  return (
    <Modal
      open={open}
      title={t("agentic:confirmDeleteSession")}
      onClose={onCancel}
      testId="delete-session-dialog"
      actions={
        <>
          <button type="button" className="vk-button" onClick={onCancel}>
            {t("common:cancel")}
          </button>
          <button type="button" className="vk-button primary" onClick={onConfirm}>
            {t("common:delete")}
          </button>
        </>
      }
    />
  );
}
