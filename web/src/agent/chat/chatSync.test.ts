import { afterEach, describe, expect, it } from "vitest";
import { installBridge } from "../../frame/bridge";
import { LOCAL_TARGET, useWorkspaceTarget } from "../../frame/workspaceTarget";
import { useExplorerRoot } from "../../layout/explorerRoot";
import { saveWorkspaces } from "../../terminal/explorer/workspaces";
import { useRemoteRepoStore } from "../../terminal/git/remoteRepoStore";
import { fakeBridge } from "../../testSupport/fakeTransport";
import { ChatController, defaultDeps } from "./chatController";
import { createChatSessionStore } from "./chatSessionStore";
import { resetLocalProbeForTests, startChat } from "./chatSync";
import { useChatSelection } from "./selection";
import { openAgentTerminal } from "../attachments";
import { panelChat } from "../panel/panelChat";
import { useTabStore } from "../../terminal/tabStore";

const initialSelection = useChatSelection.getState();
const settle = () => new Promise((r) => setTimeout(r, 0));

describe("the chat's ties to the page", () => {
  afterEach(() => {
    installBridge(null);
    useChatSelection.setState(initialSelection, true);
    useRemoteRepoStore.setState({ remoteRepos: [], detectedRepos: [] });
    useWorkspaceTarget.setState({ target: LOCAL_TARGET });
    useExplorerRoot.setState({ root: null });
  });

  it("chooses the first local repository when none is stored, and a change of repository leaves the conversation", async () => {
    const { transport, client } = fakeBridge((call) => {
      if (call.cmd === "get_setting") {
        return { value: call.args.key === "workspaces" ? JSON.stringify([{ path: "/w/app.code-workspace", name: "app", folders: [] }]) : null };
      }
      if (call.cmd === "git_status") return { value: { repo_path: "/w", repo_name: "app" } };
      if (call.cmd === "get_ssh_connections") return { value: [{ id: 3, name: "box", host: "h", port: 22, username: "u" }] };
      return { value: null };
    });
    installBridge(client);
    const contexts: unknown[] = [];
    const onContext = (e: Event) => contexts.push((e as CustomEvent).detail);
    window.addEventListener("agentic-context", onContext);
    const c = new ChatController(createChatSessionStore(), defaultDeps);
    const stop = startChat(c);
    try {
      await settle();
      await settle();
      expect(useChatSelection.getState().repoKey).toBe("local:/w");
      // Chosen for the user: no row is written.
      expect(transport.calls("save_setting").filter((x) => x.args.key === "aiCodingRepo")).toEqual([]);
      expect(contexts.at(-1)).toEqual({ repoName: "app", repoMode: "local", repoPath: "/w", repoKey: "local:/w", sshConnId: null });

      useRemoteRepoStore.getState().addDetectedRepo({ sshConnectionId: 3, remotePath: "/srv/api", repoName: "api" });
      expect(c.view.getState().repos.map((r) => [r.key, r.sshHostName ?? null])).toEqual([
        ["ssh:3:/srv/api", "box"],
        ["local:/w", null],
      ]);

      c.sessions.getState().ensure("task:a-1");
      c.open("task:a-1");
      window.dispatchEvent(new CustomEvent("agentic-set-repo", { detail: "ssh:3:/srv/api" }));
      expect(useChatSelection.getState().repoKey).toBe("ssh:3:/srv/api");
      expect(c.sessions.getState().activeKey).toBeNull();
      expect(contexts.at(-1)).toMatchObject({ repoKey: "ssh:3:/srv/api", repoMode: "ssh", sshConnId: 3 });
      window.dispatchEvent(new CustomEvent("agentic-set-repo", { detail: "ssh:x:/srv" }));
      expect(useChatSelection.getState().repoKey).toBe("ssh:3:/srv/api");
    } finally {
      stop();
      window.removeEventListener("agentic-context", onContext);
    }
  });

  it("lists the control panel's repositories, and their agent terminal is one the panel runs", async () => {
    const { client } = fakeBridge(() => ({ value: null }));
    installBridge(client);
    const c = new ChatController(createChatSessionStore(), defaultDeps);
    const stop = startChat(c);
    const tabsBefore = useTabStore.getState().tabs.length;
    try {
      await settle();
      panelChat.store.setState({ repositories: [{ name: "app", path: "/srv/app" }] });
      expect(c.view.getState().repos.map((r) => [r.key, r.mode])).toContainEqual(["pdl:/srv/app", "pandrel"]);
      c.chooseRepo("pdl:/srv/app");
      useChatSelection.setState({ agent: "claude", provider: "p", model: "m" });
      await openAgentTerminal(c);
      const tab = useTabStore.getState().tabs.at(-1);
      expect(useTabStore.getState().tabs.length).toBe(tabsBefore + 1);
      expect(tab).toMatchObject({ command: expect.stringMatching(/^signalr-cli:/), cwd: "/srv/app", providerId: "p", modelId: "m" });
    } finally {
      stop();
      panelChat.store.setState({ repositories: [] });
    }
  });

  it("on Local never takes a host's repository, and follows a workspace saved, a folder opened and the header's target", async () => {
    const repos: Record<string, string> = { "/ws": "/ws/app", "/open/tool": "/open/tool" };
    let workspaces: string | null = null;
    const { client } = fakeBridge((call) => {
      if (call.cmd === "get_setting") return { value: call.args.key === "workspaces" ? workspaces : null };
      if (call.cmd === "save_setting" && call.args.key === "workspaces") workspaces = call.args.value as string;
      if (call.cmd === "git_status") {
        const repo = repos[call.args.dir as string];
        return repo ? { value: { repo_path: repo, repo_name: repo.split("/").at(-1) } } : { error: "not a git repository" };
      }
      if (call.cmd === "get_ssh_connections") return { value: [{ id: 3, name: "box", host: "h", port: 22, username: "u" }] };
      return { value: null };
    });
    installBridge(client);
    resetLocalProbeForTests();
    useRemoteRepoStore.getState().addDetectedRepo({ sshConnectionId: 3, remotePath: "/srv/api", repoName: "api" });
    const c = new ChatController(createChatSessionStore(), defaultDeps);
    const stop = startChat(c);
    const key = () => useChatSelection.getState().repoKey;
    try {
      await settle();
      await settle();
      expect(c.view.getState().repos.map((r) => r.key)).toEqual(["ssh:3:/srv/api"]);
      expect(key()).toBeNull();

      saveWorkspaces([{ path: "/ws/team.code-workspace", name: "team", mainDirectory: "/ws", folders: [] }]);
      await settle();
      await settle();
      expect(key()).toBe("local:/ws/app");

      // A host chosen in the header, then Local again.
      useWorkspaceTarget.setState({ target: { kind: "ssh", label: "box", id: 3 } });
      expect(key()).toBe("ssh:3:/srv/api");
      useWorkspaceTarget.setState({ target: LOCAL_TARGET });
      expect(key()).toBe("local:/ws/app");

      // A folder opened in the explorer joins the local list; as the target it gives its repository.
      useExplorerRoot.setState({ root: "/open/tool" });
      await settle();
      await settle();
      expect(c.view.getState().repos.map((r) => r.key)).toEqual(["ssh:3:/srv/api", "local:/ws/app", "local:/open/tool"]);
      useWorkspaceTarget.setState({ target: { kind: "explorer", label: "Explorer: tool", path: "/open/tool" } });
      expect(key()).toBe("local:/open/tool");
    } finally {
      stop();
    }
  });
});
