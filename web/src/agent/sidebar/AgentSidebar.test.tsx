import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installBridge } from "../../frame/bridge";
import { dispatchWindowEvent } from "../../frame/windowEvents";
import "../../i18n";
import { fakeBridge, type FakeTransport } from "../../testSupport/fakeTransport";
import { resetAgentLayoutStoreForTests, useAgentLayoutStore } from "../shell/agentLayoutStore";
import { AgentSidebar, type AgentSidebarProps } from "./AgentSidebar";
import type { SidebarSession } from "./sessions";
import { listenRepoContext, useRepoContext } from "./repoContext";
import { resetSidebarPrefsForTests } from "./sidebarPrefs";

const HOUR = 3_600_000;
const ago = (ms: number) => new Date(Date.now() - ms).toISOString();

function withCore(rows: Record<string, string> = {}): FakeTransport {
  const { transport, client } = fakeBridge((call) => {
    if (call.cmd === "get_setting") return { value: rows[call.args.key as string] ?? null };
    if (call.cmd === "save_setting") return { value: null };
    if (call.cmd === "pandrel_api_key_get") return { value: null };
    return undefined;
  });
  installBridge(client);
  return transport;
}

const SESSIONS: SidebarSession[] = [
  { id: "cli:today", title: "Today's work", updatedAt: ago(HOUR), running: false, agent: "claude" },
  { id: "pdl:7", title: "Panel chat", updatedAt: ago(2 * HOUR), running: false },
  { id: "cli:old", title: "Old one", updatedAt: "not a date", running: false, agent: "codex" },
  { id: "task:1", title: "", updatedAt: ago(26 * HOUR), running: true, agent: "claude" },
  { id: "cli:sub", title: "Look around (@explore subagent)", updatedAt: ago(HOUR), running: false, parent_id: "x" },
];

async function renderSidebar(over: Partial<AgentSidebarProps> = {}) {
  const props = {
    sessions: SESSIONS,
    activeSessionId: null,
    onSelectSession: vi.fn(),
    onRenameSession: vi.fn(),
    onDeleteSession: vi.fn(),
    onNewTask: vi.fn(),
    onNavigate: vi.fn(),
    ...over,
  };
  const view = render(<AgentSidebar {...props} />);
  await act(async () => {});
  return { props, view };
}

const row = (id: string) => document.querySelector<HTMLElement>(`[data-session-id="${id}"]`)!;
const rowOrder = () =>
  [...document.querySelectorAll("[data-session-id]")].map((r) => r.getAttribute("data-session-id"));
const tabbable = () =>
  [...document.querySelectorAll('[data-session-id][tabindex="0"]')].map((r) => r.getAttribute("data-session-id"));
const saved = (t: FakeTransport, key: string) =>
  t
    .calls("save_setting")
    .filter((c) => c.args.key === key)
    .map((c) => c.args.value);

describe("agent sidebar", () => {
  beforeEach(() => {
    resetSidebarPrefsForTests();
    resetAgentLayoutStoreForTests();
  });
  afterEach(() => {
    cleanup();
    installBridge(null);
    useRepoContext.setState({ context: null });
  });

  it("walks the rows in group order with one row tabbable, and Enter selects", async () => {
    withCore();
    const { props } = await renderSidebar({ activeSessionId: "cli:old" });
    expect(rowOrder()).toEqual(["cli:today", "pdl:7", "task:1", "cli:old", "cli:sub"]);
    expect(tabbable()).toEqual(["cli:old"]);

    act(() => row("cli:old").focus());
    fireEvent.keyDown(row("cli:old"), { key: "ArrowDown" });
    expect(document.activeElement).toBe(row("cli:sub"));
    expect(tabbable()).toEqual(["cli:sub"]);
    fireEvent.keyDown(row("cli:sub"), { key: "Home" });
    expect(document.activeElement).toBe(row("cli:today"));
    fireEvent.keyDown(row("cli:today"), { key: "ArrowUp" });
    expect(document.activeElement).toBe(row("cli:today"));
    fireEvent.keyDown(row("cli:today"), { key: "End" });
    fireEvent.keyDown(row("cli:sub"), { key: "ArrowUp" });
    expect(document.activeElement).toBe(row("cli:old"));
    expect(tabbable()).toEqual(["cli:old"]);

    fireEvent.keyDown(row("cli:old"), { key: "Enter" });
    expect(props.onSelectSession).toHaveBeenCalledWith("cli:old", "codex");
    expect(props.onNavigate).toHaveBeenCalled();
  });

  it("skips the rows of a folded group, saves the fold, and keeps a group with a running session open", async () => {
    const t = withCore();
    await renderSidebar();
    const head = (key: string) =>
      within(document.querySelector<HTMLElement>(`[data-group="${key}"]`)!).getAllByRole("button")[0];
    fireEvent.click(head("today"));
    expect(rowOrder()).toEqual(["task:1", "cli:old", "cli:sub"]);
    fireEvent.click(head("yesterday"));
    expect(rowOrder()).toEqual(["task:1", "cli:old", "cli:sub"]);
    expect(saved(t, "agenticCollapsedGroups").map((v) => JSON.parse(v as string))).toEqual([
      { today: true },
      { today: true, yesterday: true },
    ]);
  });

  it.each([
    ["cli:today", ["pin", "hide"]],
    ["pdl:7", ["rename", "pin", "hide", "delete"]],
  ])("opens the menu of %s with Shift+F10 and the context-menu key: %j", async (id, items) => {
    withCore();
    await renderSidebar();
    for (const key of [{ key: "F10", shiftKey: true }, { key: "ContextMenu" }]) {
      fireEvent.keyDown(row(id), key);
      const menu = screen.getByRole("menu");
      expect([...menu.querySelectorAll("[data-item]")].map((i) => i.getAttribute("data-item"))).toEqual(items);
      expect(document.activeElement).toBe(menu.querySelector("[data-item]"));
      fireEvent.keyDown(document.activeElement!, { key: "Escape" });
      expect(screen.queryByRole("menu")).toBeNull();
      expect(document.activeElement).toBe(row(id));
    }
  });

  it("has no menu for a task row, by key or by the right button", async () => {
    withCore();
    await renderSidebar();
    fireEvent.keyDown(row("task:1"), { key: "F10", shiftKey: true });
    fireEvent.contextMenu(row("task:1"));
    expect(screen.queryByRole("menu")).toBeNull();
    fireEvent.contextMenu(row("cli:old"));
    expect(screen.getByRole("menu")).toBeTruthy();
  });

  it("pins in front of pins of sessions listed elsewhere, and keeps them when written", async () => {
    const t = withCore({ agenticPinnedIds: '["cli:other-repo"]', agenticHiddenIds: '["pdl:other-agent"]' });
    await renderSidebar();
    fireEvent.keyDown(row("cli:old"), { key: "ContextMenu" });
    fireEvent.click(screen.getByRole("menuitem", { name: "Pin" }));
    expect(document.querySelector('[data-group="pinned"] [data-session-id]')?.getAttribute("data-session-id")).toBe(
      "cli:old",
    );
    expect(document.activeElement).toBe(row("cli:old"));
    expect(saved(t, "agenticPinnedIds")).toEqual(['["cli:old","cli:other-repo"]']);

    fireEvent.keyDown(row("cli:old"), { key: "ContextMenu" });
    expect(screen.getByRole("menuitem", { name: "Unpin" })).toBeTruthy();
    fireEvent.click(screen.getByRole("menuitem", { name: "Hide from list" }));
    expect(document.querySelector('[data-group="hidden"] [data-session-id]')?.getAttribute("data-session-id")).toBe(
      "cli:old",
    );
    expect(saved(t, "agenticHiddenIds")).toEqual(['["cli:old","pdl:other-agent"]']);
    fireEvent.click(within(row("cli:old").parentElement!).getByRole("button", { name: "Unhide" }));
    expect(saved(t, "agenticHiddenIds").at(-1)).toBe('["pdl:other-agent"]');
  });

  it("asks before deleting; Escape cancels and gives the row the keyboard back", async () => {
    withCore();
    const { props } = await renderSidebar();
    fireEvent.keyDown(row("pdl:7"), { key: "ContextMenu" });
    fireEvent.click(screen.getByRole("menuitem", { name: "Delete" }));
    const dialog = screen.getByRole("dialog", { name: "Delete this session?" });
    fireEvent.keyDown(dialog, { key: "Escape" });
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(document.activeElement).toBe(row("pdl:7"));
    expect(props.onDeleteSession).not.toHaveBeenCalled();

    fireEvent.contextMenu(row("pdl:7"));
    fireEvent.click(screen.getByRole("menuitem", { name: "Delete" }));
    fireEvent.click(within(screen.getByRole("dialog")).getByRole("button", { name: "Delete" }));
    expect(props.onDeleteSession).toHaveBeenCalledWith("pdl:7");
  });

  it.each([
    ["  New name  ", "Enter", ["pdl:7", "New name"]],
    ["Panel chat", "Enter", null],
    ["   ", "Enter", null],
    ["Other", "Escape", null],
    ["Blurred", "blur", ["pdl:7", "Blurred"]],
  ])("renames a panel conversation from %j on %s", async (text, how, call) => {
    withCore();
    const { props } = await renderSidebar();
    fireEvent.doubleClick(row("cli:today"));
    expect(screen.queryByRole("textbox", { name: "Rename session" })).toBeNull();
    fireEvent.doubleClick(row("pdl:7"));
    const field = screen.getByRole("textbox", { name: "Rename session" });
    expect((field as HTMLInputElement).value).toBe("Panel chat");
    fireEvent.change(field, { target: { value: text } });
    if (how === "blur") fireEvent.blur(field);
    else fireEvent.keyDown(field, { key: how });
    expect(screen.queryByRole("textbox", { name: "Rename session" })).toBeNull();
    if (call) expect(props.onRenameSession).toHaveBeenCalledWith(...call);
    else expect(props.onRenameSession).not.toHaveBeenCalled();
    expect(props.onRenameSession).toHaveBeenCalledTimes(call ? 1 : 0);
  });

  it("focuses and selects the search with Ctrl+P from anywhere, only while its shortcuts are on", async () => {
    withCore();
    const { view, props } = await renderSidebar();
    const search = screen.getByRole("searchbox", { name: "Search" }) as HTMLInputElement;
    fireEvent.change(search, { target: { value: "panel" } });
    expect(rowOrder()).toEqual(["pdl:7"]);
    act(() => row("pdl:7").focus());
    fireEvent.keyDown(window, { key: "p", ctrlKey: true });
    expect(document.activeElement).toBe(search);
    expect([search.selectionStart, search.selectionEnd]).toEqual([0, 5]);

    view.rerender(<AgentSidebar {...props} shortcutsActive={false} />);
    act(() => row("pdl:7").focus());
    fireEvent.keyDown(window, { key: "p", ctrlKey: true });
    expect(document.activeElement).toBe(row("pdl:7"));
  });

  it("counts the switched-off subagents and says so", async () => {
    const t = withCore();
    await renderSidebar();
    const toggle = screen.getByRole("button", { name: "Showing subagents" });
    fireEvent.click(toggle);
    expect(toggle.textContent).toBe("Subagents hidden · 1");
    expect(
      document.querySelector('[data-group="hiddenSubagents"] [data-session-id]')?.getAttribute("data-session-id"),
    ).toBe("cli:sub");
    expect(saved(t, "agenticHideSubagents")).toEqual(["true"]);
  });

  it("shows the list's states, the tag of a subagent and the fallback title", async () => {
    withCore();
    const { view, props } = await renderSidebar({ sessions: [], loading: true });
    expect(screen.getByText("Loading sessions…")).toBeTruthy();
    expect(screen.queryByText("No sessions yet")).toBeNull();
    view.rerender(<AgentSidebar {...props} loading={false} />);
    expect(screen.getByText("No sessions yet")).toBeTruthy();
    view.rerender(<AgentSidebar {...props} sessions={SESSIONS} />);
    expect(row("cli:sub").textContent).toContain("explore");
    expect(row("cli:sub").textContent).toContain("Look around");
    expect(row("task:1").textContent).toContain("Untitled");
    expect(within(row("task:1")).getByRole("img", { name: "Running" })).toBeTruthy();
    expect(row("pdl:7").title).toBe("Panel chat — Double-click to rename");
    expect(row("cli:old").title).toBe("Old one");
    expect(row("cli:old").querySelector(".vk-agent-row-time")?.textContent).toBe("");
  });

  it("navigates: new task, content views, More with its dialogs, and the footer's repository", async () => {
    withCore();
    const { props } = await renderSidebar();
    const nav = screen.getByRole("navigation", { name: "Agentic actions" });
    const newTask = within(nav).getByRole("button", { name: /New Task/ });
    expect(newTask.getAttribute("aria-current")).toBe("page");
    fireEvent.click(newTask);
    expect(props.onNewTask).toHaveBeenCalled();
    fireEvent.click(within(nav).getByRole("button", { name: "Git Changes" }));
    expect(useAgentLayoutStore.getState().contentView).toBe("git-changes");
    fireEvent.click(within(nav).getByRole("button", { name: "More" }));
    expect(within(nav).queryByRole("button", { name: "Remote Access" })).toBeNull();
    fireEvent.click(within(nav).getByRole("button", { name: "Workspaces" }));
    expect(useAgentLayoutStore.getState().dialog).toBe("workspaces");
    expect(props.onNavigate).toHaveBeenCalledTimes(3);

    const footer = document.querySelector(".vk-agent-footer")!;
    expect(footer.textContent).toContain("Local workspace");
    const stop = listenRepoContext();
    act(() => dispatchWindowEvent("agentic-context", { repoName: "velkor", repoMode: "ssh", repoPath: "/srv/velkor" }));
    stop();
    expect(footer.textContent).toContain("velkorWorkspace · ssh");
    const scope = within(footer as HTMLElement).getAllByRole("button")[0];
    expect(scope.title).toBe("Workspace path: /srv/velkor (not an account). Opens Settings.");
    fireEvent.click(scope);
    expect(useAgentLayoutStore.getState().dialog).toBe("settings");
  });
});
