import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installBridge } from "../../frame/bridge";
import { resetUiStoreForTests, useUiStore } from "../../frame/uiStore";
import { dispatchWindowEvent } from "../../frame/windowEvents";
import "../../i18n";
import { openSettings } from "../../services/navigation";
import { fakeBridge, type FakeTransport } from "../../testSupport/fakeTransport";
import { useRepoContext } from "../sidebar/repoContext";
import { resetSidebarPrefsForTests } from "../sidebar/sidebarPrefs";
import { AgentHeaderTools } from "./AgentHeaderTools";
import { AgentShell } from "./AgentShell";
import { resetAgentLayoutStoreForTests, useAgentLayoutStore } from "./agentLayoutStore";
import { useFocusRequest } from "./focusRequest";
import { resetSessionFeedForTests } from "./sessionFeed";

function withCore(rows: Record<string, string> = {}, quota: unknown = null): FakeTransport {
  const { transport, client } = fakeBridge((call) => {
    if (call.cmd === "get_setting") return { value: rows[call.args.key as string] ?? null };
    if (call.cmd === "save_setting") return { value: null };
    if (call.cmd === "pandrel_api_key_get") return { value: null };
    if (call.cmd === "cli_engine_quota") return { value: quota };
    return undefined;
  });
  installBridge(client);
  return transport;
}

function setWindow(width: number) {
  vi.stubGlobal("innerWidth", width);
  vi.spyOn(window.navigator, "userAgent", "get").mockReturnValue("Mozilla/5.0 (X11; Linux x86_64)");
}

async function settle() {
  for (let i = 0; i < 4; i++) await act(async () => {});
}

function recordEvents(...names: string[]) {
  const seen: [string, unknown][] = [];
  const on = (e: Event) => seen.push([e.type, (e as CustomEvent).detail]);
  for (const n of names) window.addEventListener(n, on);
  return { seen, stop: () => names.forEach((n) => window.removeEventListener(n, on)) };
}

const SESSIONS = {
  activeId: null,
  agentType: "claude",
  loading: false,
  sessions: [
    { id: "cli:a", title: "First", updatedAt: new Date().toISOString(), running: false, agent: "claude" },
    { id: "pdl:b", title: "Second", updatedAt: new Date().toISOString(), running: false },
  ],
};

const CHAT = <textarea aria-label="Prompt" />;

describe("agent shell", () => {
  beforeEach(() => {
    resetUiStoreForTests();
    resetAgentLayoutStoreForTests();
    resetSidebarPrefsForTests();
    resetSessionFeedForTests();
    useFocusRequest.setState({ target: null });
    useRepoContext.setState({ context: null });
  });
  afterEach(() => {
    cleanup();
    installBridge(null);
    vi.unstubAllGlobals();
    vi.restoreAllMocks();
  });

  it("starts a new task on Ctrl+N outside text fields only, and only while shown", async () => {
    setWindow(1280);
    withCore();
    const events = recordEvents("agentic-clear-conversation");
    const view = render(<AgentShell hidden={false} chat={CHAT} />);
    await settle();
    useAgentLayoutStore.getState().setContentView("projects");

    fireEvent.keyDown(screen.getByRole("textbox", { name: "Prompt" }), { key: "n", ctrlKey: true });
    fireEvent.keyDown(screen.getByRole("searchbox"), { key: "n", metaKey: true });
    fireEvent.keyDown(document.body, { key: "n", ctrlKey: true, shiftKey: true });
    expect(events.seen).toEqual([]);

    const key = fireEvent.keyDown(document.body, { key: "n", ctrlKey: true });
    expect(key).toBe(false);
    expect(events.seen).toEqual([["agentic-clear-conversation", null]]);
    expect(useAgentLayoutStore.getState().contentView).toBe("chat");

    view.rerender(<AgentShell hidden chat={CHAT} />);
    fireEvent.keyDown(document.body, { key: "n", ctrlKey: true });
    act(() => dispatchWindowEvent("agentic-new-task"));
    expect(events.seen).toHaveLength(2);
    events.stop();
  });

  it("stops the drag at a third of a 1,000 px window and stores the width on release", async () => {
    setWindow(1000);
    const t = withCore();
    render(<AgentShell hidden={false} chat={CHAT} />);
    await settle();
    const slot = () => screen.getByTestId("agent-sidebar").parentElement!;
    expect(slot().style.width).toBe("240px");
    act(() => useUiStore.setState({ agenticSidebarWidth: 400 }));
    expect(slot().style.width).toBe("320px");

    fireEvent.mouseDown(screen.getByRole("separator", { name: "Resize sidebar" }), { clientX: 320 });
    fireEvent.mouseMove(window, { clientX: 100 });
    expect(slot().style.width).toBe("180px");
    fireEvent.mouseMove(window, { clientX: 900 });
    expect(slot().style.width).toBe("320px");
    fireEvent.mouseUp(window, { clientX: 900 });
    expect(
      t
        .calls("save_setting")
        .filter((c) => c.args.key === "agenticSidebarWidth")
        .map((c) => c.args.value),
    ).toEqual(["320"]);
  });

  it("hides a stored shown sidebar at 700 px and opens it as a drawer that Escape, the backdrop and a choice close", async () => {
    setWindow(700);
    withCore({ agenticSidebarVisible: "true" });
    const events = recordEvents("agentic-select-session");
    render(<AgentShell hidden={false} chat={CHAT} />);
    await settle();
    expect(screen.queryByTestId("agent-sidebar")).toBeNull();
    expect(screen.queryByRole("separator")).toBeNull();
    // Announced while the drawer is closed, named once it opens.
    act(() =>
      dispatchWindowEvent("agentic-context", { repoName: "velkor", repoMode: "local", repoPath: "/src/velkor" }),
    );

    const open = () => fireEvent.click(screen.getByRole("button", { name: "Show sidebar" }));
    open();
    expect(screen.getByTestId("agent-sidebar")).toBeTruthy();
    expect(screen.getByTestId("agent-drawer-backdrop")).toBeTruthy();
    expect(screen.queryByRole("separator")).toBeNull();
    expect(document.querySelector(".vk-agent-footer")?.textContent).toContain("velkor");
    // The keyboard goes into the sidebar when it is shown.
    expect(document.activeElement?.hasAttribute("data-new-task")).toBe(true);

    fireEvent.keyDown(document.body, { key: "Escape" });
    expect(screen.queryByTestId("agent-sidebar")).toBeNull();
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "Show sidebar" }));

    open();
    fireEvent.click(screen.getByTestId("agent-drawer-backdrop"));
    expect(screen.queryByTestId("agent-sidebar")).toBeNull();

    open();
    act(() => dispatchWindowEvent("agentic-sessions", SESSIONS));
    fireEvent.click(document.querySelector('[data-session-id="cli:a"]')!);
    expect(screen.queryByTestId("agent-sidebar")).toBeNull();
    expect(events.seen).toEqual([["agentic-select-session", { id: "cli:a", agent: "claude" }]]);
    events.stop();
  });

  it("keeps the sidebar beside the chat on a wide window, and Hide sidebar hands the keyboard to the toggle", async () => {
    setWindow(1280);
    withCore();
    render(<AgentShell hidden={false} chat={CHAT} />);
    await settle();
    expect(screen.queryByTestId("agent-drawer-backdrop")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Hide sidebar" }));
    expect(screen.queryByTestId("agent-sidebar")).toBeNull();
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "Show sidebar" }));
  });

  it("draws the announced list, renames and deletes at once and tells the chat", async () => {
    setWindow(1280);
    withCore();
    const events = recordEvents("agentic-rename-session", "agentic-delete-session");
    render(<AgentShell hidden={false} chat={CHAT} />);
    await settle();
    act(() => dispatchWindowEvent("agentic-sessions", { ...SESSIONS, activeId: "pdl:b" }));
    act(() => dispatchWindowEvent("agentic-sessions", { sessions: "not a list" }));
    const row = () => document.querySelector<HTMLElement>('[data-session-id="pdl:b"]')!;
    expect(row().getAttribute("aria-current")).toBe("true");

    fireEvent.doubleClick(row());
    const field = screen.getByRole("textbox", { name: "Rename session" });
    fireEvent.change(field, { target: { value: "Renamed" } });
    fireEvent.keyDown(field, { key: "Enter" });
    expect(row().textContent).toContain("Renamed");

    fireEvent.contextMenu(row());
    fireEvent.click(screen.getByRole("menuitem", { name: "Delete" }));
    fireEvent.click(within(screen.getByRole("dialog")).getByRole("button", { name: "Delete" }));
    expect(document.querySelector('[data-session-id="pdl:b"]')).toBeNull();
    expect(events.seen).toEqual([
      ["agentic-rename-session", { id: "pdl:b", title: "Renamed" }],
      ["agentic-delete-session", "pdl:b"],
    ]);
    events.stop();
  });

  it("shows a content view over the chat, which stays mounted, until Back to chat", async () => {
    setWindow(1280);
    withCore();
    render(<AgentShell hidden={false} chat={CHAT} />);
    await settle();
    fireEvent.click(within(screen.getByRole("navigation")).getByRole("button", { name: "Projects" }));
    const view = screen.getByTestId("agent-view-projects");
    expect(within(view).getByRole("heading").textContent).toBe("Projects");
    expect(screen.getByRole("textbox", { name: "Prompt", hidden: true }).closest("[hidden]")).not.toBeNull();
    fireEvent.click(within(view).getByRole("button", { name: "Back to chat" }));
    expect(screen.queryByTestId("agent-view-projects")).toBeNull();
    expect(screen.getByRole("textbox", { name: "Prompt" })).toBeTruthy();

    useUiStore.setState({ viewMode: "agentic" });
    act(() => openSettings());
    expect(useUiStore.getState().viewMode).toBe("agentic");
    const settings = screen.getByTestId("agent-view-settings");
    expect(settings.querySelector(".vk-agent-content-head h1")?.textContent).toBe("Settings");
    expect(within(settings).getByTestId("settings-view")).toBeTruthy();

    act(() => dispatchWindowEvent("open-dialog-mcp"));
    expect(screen.getByRole("dialog", { name: "MCP" })).toBeTruthy();
  });
});

describe("agent header tools", () => {
  beforeEach(() => {
    resetSessionFeedForTests();
  });
  afterEach(() => {
    cleanup();
    installBridge(null);
    vi.useRealTimers();
  });

  const QUOTA = {
    agent: "antigravity",
    groups: [{ name: "Gemini", buckets: [{ window: "5h", remaining_fraction: 0.15 }] }],
  };

  it("reads the Antigravity quota with no conversation, at once and every minute", async () => {
    vi.useFakeTimers();
    const t = withCore({}, QUOTA);
    render(<AgentHeaderTools />);
    await act(async () => {});
    const badge = screen.getByTestId("quota-badge");
    expect(badge.textContent).toBe("15%");
    expect(badge.style.color).toBe("rgb(239, 68, 68)");
    expect(badge.title).toBe("Gemini: 5h: 15%");
    await act(async () => vi.advanceTimersByTime(60_000));
    expect(t.calls("cli_engine_quota").map((c) => c.args)).toEqual([
      { agent: "antigravity" },
      { agent: "antigravity" },
    ]);
  });

  it("shows no badge and asks nothing for a Claude conversation", async () => {
    const t = withCore({}, QUOTA);
    act(() => dispatchWindowEvent("agentic-sessions", { ...SESSIONS, activeId: "cli:a" }));
    const { listenSessionFeed } = await import("./sessionFeed");
    const stop = listenSessionFeed();
    act(() => dispatchWindowEvent("agentic-sessions", { ...SESSIONS, activeId: "cli:a" }));
    render(<AgentHeaderTools />);
    await act(async () => {});
    expect(screen.queryByTestId("quota-badge")).toBeNull();
    expect(t.calls("cli_engine_quota")).toEqual([]);
    stop();
  });

  it("asks the chat to act, in the header's order", async () => {
    withCore();
    const names = [
      "agentic-new-task",
      "agentic-toggle-cli-sessions",
      "agentic-refresh-session",
      "agentic-open-ai-terminal",
      "agentic-open-mcp",
    ];
    const events = recordEvents(...names);
    render(<AgentHeaderTools />);
    await act(async () => {});
    const buttons = within(screen.getByTestId("agent-header-tools")).getAllByRole("button");
    expect(buttons.map((b) => b.getAttribute("aria-label"))).toEqual([
      "New Conversation",
      "CLI sessions",
      "Refresh session",
      "Open Terminal",
      "MCP",
    ]);
    buttons.forEach((b) => fireEvent.click(b));
    expect(events.seen.map(([n]) => n)).toEqual(names);
    events.stop();
  });
});
