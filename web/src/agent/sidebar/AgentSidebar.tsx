// The agent mode's left sidebar: brand, navigation, the grouped session list and the footer. It
// holds no sessions of its own; the shell hands them in and takes the user's choices back.
import { useEffect, useMemo, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { commandKeyLabel } from "../../frame/keyLabel";
import { useControlPanelConfigured } from "../../services/controlPanelConfigured";
import { type AgentContentView, type AgentDialog, useAgentLayoutStore } from "../shell/agentLayoutStore";
import { requestFocus, useFocusRequest } from "../shell/focusRequest";
import { isSearchKey } from "../shell/shellLayout";
import {
  drawnRows,
  GROUP_LABEL_KEYS,
  groupSessions,
  hasRowMenu,
  relativeAge,
  rovingTarget,
  type SidebarSession,
  tabbableRow,
} from "./sessions";
import { useRepoContext } from "./repoContext";
import { useSidebarPrefs } from "./sidebarPrefs";
import { DeleteSessionDialog, type RowContext, SessionRow, SidebarFooter, SidebarNav } from "./SidebarParts";
import "./sidebar.css";

export interface AgentSidebarProps {
  sessions: readonly SidebarSession[];
  activeSessionId: string | null;
  onSelectSession(id: string, agent?: string): void;
  onRenameSession(id: string, title: string): void;
  onDeleteSession(id: string): void;
  onNewTask(): void;
  // After any navigation: the shell closes its drawer.
  onNavigate?(): void;
  showSubagentToggle?: boolean;
  loading?: boolean;
  id?: string;
  width?: number;
  className?: string;
  // Cmd/Ctrl+P belongs to the sidebar only while the agent mode is shown.
  shortcutsActive?: boolean;
}

export function AgentSidebar(props: AgentSidebarProps) {
  const {
    sessions,
    activeSessionId,
    onNavigate,
    showSubagentToggle = true,
    loading = false,
    shortcutsActive = true,
  } = props;
  const { t } = useTranslation();
  const prefs = useSidebarPrefs();
  const contentView = useAgentLayoutStore((s) => s.contentView);
  const configured = useControlPanelConfigured();
  const context = useRepoContext((s) => s.context);
  const [search, setSearch] = useState("");
  const [focusedId, setFocusedId] = useState<string | null>(null);
  const [menuFor, setMenuFor] = useState<string | null>(null);
  const [renaming, setRenaming] = useState<string | null>(null);
  const [deleting, setDeleting] = useState<string | null>(null);
  const root = useRef<HTMLElement>(null);
  const searchField = useRef<HTMLInputElement>(null);
  const now = Date.now();

  useEffect(() => {
    void useSidebarPrefs.getState().load();
  }, []);

  const { groups, hiddenSubagentCount } = useMemo(
    () =>
      groupSessions({
        sessions,
        activeId: activeSessionId,
        search,
        hideSubagents: prefs.hideSubagents,
        pinned: prefs.pinned,
        hidden: prefs.hidden,
        now,
      }),
    // `now` moves every render; the grouping follows the inputs that matter.
    [sessions, activeSessionId, search, prefs.hideSubagents, prefs.pinned, prefs.hidden],
  );
  const rows = drawnRows(groups, prefs.collapsed);
  const rowIds = rows.map((r) => r.id);
  const tabbable = tabbableRow(rowIds, focusedId, activeSessionId);

  useEffect(() => {
    if (!shortcutsActive) return;
    const onKey = (e: KeyboardEvent) => {
      if (!isSearchKey(e) || !searchField.current) return;
      e.preventDefault();
      searchField.current.focus();
      searchField.current.select();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [shortcutsActive]);

  // Shown again by the user's toggle: the keyboard comes into the list.
  const wantFocus = useFocusRequest((s) => s.target === "sidebar");
  useEffect(() => {
    if (!wantFocus || !root.current) return;
    const el =
      root.current.querySelector<HTMLElement>('[data-session-id][tabindex="0"]') ??
      root.current.querySelector<HTMLElement>("[data-new-task]");
    if (!el) return;
    el.focus();
    useFocusRequest.setState({ target: null });
  });

  // Ids come from outside: compared as values, never put into a selector.
  const rowElement = (id: string) =>
    [...(root.current?.querySelectorAll<HTMLElement>("[data-session-id]") ?? [])].find(
      (el) => el.dataset.sessionId === id,
    ) ?? null;
  const focusRow = (id: string) => {
    setFocusedId(id);
    rowElement(id)?.focus();
  };

  const select = (s: SidebarSession) => {
    props.onSelectSession(s.id, s.agent);
    onNavigate?.();
  };
  const navigateTo = (view: AgentContentView) => {
    useAgentLayoutStore.getState().setContentView(view);
    onNavigate?.();
  };
  const openDialog = (name: AgentDialog) => {
    useAgentLayoutStore.getState().openDialog(name);
    onNavigate?.();
  };
  const hideSidebar = () => {
    useAgentLayoutStore.getState().setSidebarVisible(false);
    requestFocus("header");
  };

  const onRowKey = (e: React.KeyboardEvent, s: SidebarSession) => {
    if (renaming === s.id) return;
    if ((e.shiftKey && e.key === "F10") || e.key === "ContextMenu") {
      e.preventDefault();
      if (hasRowMenu(s.id)) setMenuFor(s.id);
      return;
    }
    if (e.key === "Enter") {
      e.preventDefault();
      select(s);
      return;
    }
    const next = rovingTarget(rowIds, s.id, e.key);
    if (next !== null) {
      e.preventDefault();
      focusRow(next);
    }
  };

  // A pin or a hide moves the row to another group, where it is drawn anew: the keyboard
  // follows it once it is there.
  const refocus = useRef<string | null>(null);
  useEffect(() => {
    if (refocus.current === null) return;
    const el = rowElement(refocus.current);
    refocus.current = null;
    el?.focus();
  });
  const closeMenu = (id: string) => {
    setMenuFor(null);
    rowElement(id)?.focus();
  };

  const cancelDelete = () => {
    const id = deleting;
    // The row is still behind the dialog: it takes the keyboard before the dialog goes.
    if (id) rowElement(id)?.focus();
    setDeleting(null);
  };
  const confirmDelete = () => {
    const id = deleting;
    setDeleting(null);
    if (!id) return;
    // The row goes: the keyboard moves to the one after it (else before it), not to the page.
    const at = rowIds.indexOf(id);
    const neighbour = rowIds[at + 1] ?? rowIds[at - 1] ?? null;
    if (neighbour !== null) {
      setFocusedId(neighbour);
      refocus.current = neighbour;
    }
    props.onDeleteSession(id);
  };

  // Enter commits and the field then goes, which blurs it: one commit only.
  const renameOpen = useRef(false);
  useEffect(() => {
    renameOpen.current = renaming !== null;
  }, [renaming]);
  const commitRename = (s: SidebarSession, value: string) => {
    if (!renameOpen.current) return;
    renameOpen.current = false;
    setRenaming(null);
    const title = value.trim();
    if (title !== "" && title !== s.title) props.onRenameSession(s.id, title);
  };

  const ageText = (s: SidebarSession) => {
    const age = relativeAge(s.updatedAt, now);
    if (!age) return "";
    if (age.unit === "now") return t("agentic:ageNow");
    return t(age.unit === "m" ? "agentic:ageMinutes" : age.unit === "h" ? "agentic:ageHours" : "agentic:ageDays", {
      n: age.n,
    });
  };

  const newTaskCurrent = contentView === "chat" && !activeSessionId;
  const hiddenIds = new Set(prefs.hidden);
  const rowContext: RowContext = {
    activeSessionId,
    tabbable,
    renaming,
    setRenaming,
    renameOpen,
    commitRename,
    rowElement,
    setFocusedId,
    select,
    onRowKey,
    menuFor,
    setMenuFor,
    closeMenu,
    refocus,
    setDeleting,
    ageText,
    prefs,
  };

  return (
    <aside
      ref={root}
      id={props.id}
      className={`vk-agent-sidebar${props.className ? ` ${props.className}` : ""}`}
      style={props.width ? { width: props.width } : undefined}
      data-testid="agent-sidebar"
    >
      <div className="vk-agent-brand">
        <img src="/favicon.svg" width={20} height={20} alt="" aria-hidden="true" />
        <span className="vk-agent-brand-name">Tarnix</span>
        <span className="vk-agent-beta">{t("agentic:beta")}</span>
        <span className="vk-header-fill" />
        <button
          type="button"
          className="vk-icon-button"
          title={t("agentic:hideSidebar")}
          aria-label={t("agentic:hideSidebar")}
          onClick={hideSidebar}
        >
          ⇤
        </button>
      </div>

      <SidebarNav
        newTaskCurrent={newTaskCurrent}
        onNewTask={() => {
          props.onNewTask();
          onNavigate?.();
        }}
        navigateTo={navigateTo}
        openDialog={openDialog}
        configured={configured}
        prefs={prefs}
      />

      <div className="vk-agent-search">
        <input
          ref={searchField}
          type="search"
          data-session-search
          value={search}
          placeholder={t("agentic:searchPlaceholder")}
          title={t("agentic:searchSessionsHint", { shortcut: commandKeyLabel("p") })}
          aria-label={t("agentic:searchPlaceholder")}
          onChange={(e) => setSearch(e.target.value)}
        />
      </div>

      {prefs.loaded && showSubagentToggle && (
        <button
          type="button"
          className="vk-agent-subagent-switch"
          aria-pressed={prefs.hideSubagents}
          title={t("agentic:hideSubagentsTip")}
          onClick={() => prefs.setHideSubagents(!prefs.hideSubagents)}
        >
          {prefs.hideSubagents
            ? t("agentic:subagentsHiddenToggle", { n: hiddenSubagentCount })
            : t("agentic:showingSubagents")}
        </button>
      )}

      <div className="vk-agent-sessions">
        {loading && <div className="vk-agent-list-state">{t("agentic:loadingSessions")}</div>}
        {!loading && sessions.length === 0 && <div className="vk-agent-list-state">{t("agentic:noSessions")}</div>}
        {groups.map((g) => {
          const open = !prefs.collapsed[g.key] || g.forcedOpen;
          return (
            <section key={g.key} className="vk-agent-group" data-group={g.key}>
              <button
                type="button"
                className="vk-agent-group-head"
                aria-expanded={open}
                onClick={() => prefs.toggleGroup(g.key)}
              >
                <span>{t(GROUP_LABEL_KEYS[g.key])}</span>
                <span className="vk-agent-group-count">{g.sessions.length}</span>
              </button>
              {open && (
                <ul className="vk-agent-rows">
                  {g.sessions.map((s) => (
                    <SessionRow key={s.id} s={s} hidden={hiddenIds.has(s.id)} ctx={rowContext} />
                  ))}
                </ul>
              )}
            </section>
          );
        })}
      </div>

      <SidebarFooter context={context} openDialog={openDialog} />

      <DeleteSessionDialog open={deleting !== null} onCancel={cancelDelete} onConfirm={confirmDelete} />
    </aside>
  );
}
