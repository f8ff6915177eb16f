import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useTabStore } from "./tabStore";
import { fakeBridge, type FakeTransport } from "../testSupport/fakeTransport";
import { installBridge } from "../frame/bridge";
import { resetUiStoreForTests, useUiStore } from "../frame/uiStore";
import {
  agentCommand,
  answerFolderChoice,
  openFolder,
  repoKey,
  resetWorkspaceTargetForTests,
  startWorkspaceTarget,
  useWorkspaceTarget,
  type WorkspaceTarget,
} from "./workspaceTarget";

describe("targets and agent commands", () => {
  it.each<[WorkspaceTarget, string]>([
    [{ kind: "local", label: "Local" }, ""],
    [{ kind: "explorer", label: "Explorer: x", path: "/x" }, ""],
    [{ kind: "localRepo", label: "r", path: "/src/r" }, "local:/src/r"],
    [{ kind: "localRepo", label: "r", path: "" }, ""],
    [{ kind: "pandrel", label: "p", repoPath: "org/p" }, "pdl:org/p"],
    [{ kind: "ssh", label: "box", id: 4 }, ""],
    [{ kind: "sshRepo", label: "r", id: 4, path: "/srv/r" }, "ssh:4:/srv/r"],
  ])("%j has the repository key %j", (target, key) => {
    expect(repoKey(target)).toBe(key);
  });

  it.each([
    ["claude", {}, "claude"],
    ["claude", { claude: ["--x"] }, "claude --x"],
    ["claude", { claude: ["--x", "-y"], codex: ["--z"] }, "claude --x -y"],
    ["codex", { claude: ["--x"] }, "codex"],
    ["gemini", { gemini: "not a list" }, "gemini"],
  ])("%s with %j runs %j", (key, args, command) => {
    expect(agentCommand(key, args)).toBe(command);
  });
});

describe("folder opening", () => {
  let transport: FakeTransport;
  let settings: Record<string, string>;
  beforeEach(() => {
    settings = {};
    const fake = fakeBridge((call) => {
      if (call.cmd === "get_setting") return { value: settings[String(call.args.key)] ?? null };
      if (call.cmd === "save_setting") {
        settings[String(call.args.key)] = String(call.args.value);
        return { value: null };
      }
      return { value: null };
    });
    transport = fake.transport;
    installBridge(fake.client);
    resetUiStoreForTests();
    resetWorkspaceTargetForTests();
    useTabStore.setState({ tabs: [], activeTabId: null });
  });
  const stops: (() => void)[] = [];
  afterEach(() => {
    stops.splice(0).forEach((stop) => stop());
    installBridge(null);
  });

  const flush = () => new Promise((r) => setTimeout(r, 0));

  it("asks, remembers a choice made with the box checked, and then asks no more", async () => {
    openFolder("/w/proj");
    expect(useWorkspaceTarget.getState().askingFor).toBe("/w/proj");
    expect(useTabStore.getState().tabs).toEqual([]);
    answerFolderChoice("local", true);
    await flush();
    expect(settings.defaultOpenIn).toBe("local");
    expect(useTabStore.getState().tabs).toMatchObject([{ title: "proj", cwd: "/w/proj", type: "local" }]);
    openFolder("/w/other");
    expect(useWorkspaceTarget.getState().askingFor).toBeNull();
    expect(useTabStore.getState().tabs.map((t) => t.cwd)).toEqual(["/w/proj", "/w/other"]);
    expect(useUiStore.getState().activePanel).toBe("terminal");
  });

  it("two folders opened in the same millisecond keep both tabs", () => {
    const now = vi.spyOn(Date, "now").mockReturnValue(1_700_000_000_000);
    try {
      useWorkspaceTarget.getState().setOpenChoice("local", false);
      openFolder("/w/a");
      openFolder("/w/b");
      const tabs = useTabStore.getState().tabs;
      expect(tabs.map((t) => t.cwd)).toEqual(["/w/a", "/w/b"]);
      expect(new Set(tabs.map((t) => t.id)).size).toBe(2);
    } finally {
      now.mockRestore();
    }
  });

  it("opens a stored agent choice with the user's default arguments, and an unknown choice asks", async () => {
    settings.defaultOpenIn = "claude";
    settings.agentDefaultArgs = '{"claude":["--x"]}';
    stops.push(await startWorkspaceTarget());
    openFolder("/w/proj");
    await flush();
    await flush();
    expect(useTabStore.getState().tabs).toMatchObject([
      { title: "Claude", cwd: "/w/proj", type: "agent", command: "claude --x" },
    ]);
    expect(useTabStore.getState().tabs[0].id).toMatch(/^agent-\d+$/);
    // a choice made without the box opens once and saves nothing
    useWorkspaceTarget.getState().setOpenChoice("nosuchagent", false);
    openFolder("/w/x");
    answerFolderChoice("codex", false);
    await flush();
    await flush();
    expect(useTabStore.getState().tabs.at(-1)).toMatchObject({ command: "codex", cwd: "/w/x" });
    expect(transport.calls("save_setting").some((c) => c.args.key === "defaultOpenIn")).toBe(false);
  });

  it("takes a choice from the agent settings at once", async () => {
    stops.push(await startWorkspaceTarget());
    window.dispatchEvent(new CustomEvent("default-open-in-changed", { detail: { value: "local" } }));
    openFolder("/w/y");
    expect(useTabStore.getState().tabs).toMatchObject([{ cwd: "/w/y", type: "local" }]);
  });
});

describe("the agent chat's repository", () => {
  afterEach(() => installBridge(null));

  it("follows the target only in agent mode, and is announced when agent mode begins", async () => {
    installBridge(fakeBridge(() => ({ value: null })).client);
    resetUiStoreForTests();
    resetWorkspaceTargetForTests();
    const keys: unknown[] = [];
    const on = (e: Event) => keys.push((e as CustomEvent).detail);
    window.addEventListener("agentic-set-repo", on);
    const stop = await startWorkspaceTarget();
    try {
      useWorkspaceTarget.getState().setTarget({ kind: "localRepo", label: "r", path: "/src/r" });
      expect(keys).toEqual([]);
      useUiStore.getState().setViewMode("agentic");
      useWorkspaceTarget.getState().setTarget({ kind: "local", label: "Local" });
      useWorkspaceTarget.getState().setTarget({ kind: "sshRepo", label: "x", id: 2, path: "/srv/x" });
      expect(keys).toEqual(["local:/src/r", "", "ssh:2:/srv/x"]);
    } finally {
      stop();
      window.removeEventListener("agentic-set-repo", on);
    }
  });
});
