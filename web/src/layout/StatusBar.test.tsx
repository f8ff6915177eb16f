import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { installBridge } from "../frame/bridge";
import "../i18n";
import { resetUiStoreForTests, useUiStore } from "../frame/uiStore";
import { LOCAL_TARGET, useWorkspaceTarget } from "../services/workspaceTarget";
import { type RunningAgent, useTabStore } from "../services/tabStore";
import { fakeBridge } from "../testSupport/fakeTransport";
import { resetThemeStoreForTests, useThemeStore } from "../theme/themeStore";
import { platformLabel, StatusBar } from "./StatusBar";

const run = (tabId: string, agent: string, cwd: string, extra: Partial<RunningAgent> = {}): RunningAgent => ({
  sessionKey: `${tabId}:${agent}`,
  tabId,
  agent,
  cwd,
  transport: "local",
  status: "active",
  startedAt: 0,
  source: "launch",
  ...extra,
});

describe("status bar", () => {
  beforeEach(() => {
    installBridge(fakeBridge(() => ({ value: null })).client);
    resetUiStoreForTests();
    resetThemeStoreForTests();
    useWorkspaceTarget.setState({ target: LOCAL_TARGET });
    useTabStore.setState({ tabs: [], runningAgents: [], activeTabId: null });
  });
  afterEach(() => {
    cleanup();
    installBridge(null);
  });

  it("names up to three distinct running agents, lists every run in the tooltip and jumps to the first", () => {
    useTabStore.setState({
      runningAgents: [
        run("t1", "claude", "/a"),
        run("t2", "claude", "/b", { source: "detected" }),
        run("t3", "codex", "/c"),
        run("t4", "gemini", "/d"),
        run("t5", "aider", "/e"),
        run("t6", "goose", "/f", { status: "exited" }),
      ],
    });
    useUiStore.setState({ viewMode: "agentic", activePanel: "settings" });
    render(<StatusBar />);
    const button = screen.getByRole("button");
    expect(button.textContent).toBe("5 CLI (Claude Code, Codex, Gemini CLI)");
    expect(button.getAttribute("title")?.split("\n")).toEqual([
      "Claude Code · /a",
      "Claude Code · /b (shell)",
      "Codex · /c",
      "Gemini CLI · /d",
      "Aider · /e",
    ]);
    fireEvent.click(button);
    expect(useTabStore.getState().activeTabId).toBe("t1");
    expect(useUiStore.getState()).toMatchObject({ viewMode: "terminal", activePanel: "terminal" });
  });

  it("shows the target's method and label, the tab count and the theme ('Unknown' in system mode)", () => {
    useWorkspaceTarget.setState({ target: { kind: "sshRepo", label: "api", path: "/srv/api", id: 3 } });
    useTabStore.setState({ tabs: [{ id: "a", pid: null, title: "a", cwd: "/", type: "local" }] });
    render(<StatusBar />);
    expect(screen.getByTestId("status-bar").textContent).toContain("SSH");
    expect(screen.getByTestId("status-target").textContent).toBe("api");
    expect(screen.getByTestId("status-tabs").textContent).toBe("1 tab");
    expect(screen.getByTestId("status-theme").textContent).toContain("Pitch Black");
    expect(screen.queryByRole("button")).toBeNull();
    act(() => useThemeStore.getState().setMode("system"));
    expect(screen.getByTestId("status-theme").textContent).toContain("Unknown");
  });

  it.each([
    ["MacIntel", "macOS"],
    ["Linux x86_64", "Linux x86_64"],
    ["Win32", "Win32"],
  ])("names the platform %s as %s", (platform, shown) => {
    expect(platformLabel(platform)).toBe(shown);
  });
});
