import { afterEach, describe, expect, it } from "vitest";
import { installBridge } from "../../frame/bridge";
import { LOCAL_TARGET, useWorkspaceTarget } from "../../services/workspaceTarget";
import { useExplorerRoot } from "../../services/explorerRoot";
import { saveWorkspaces } from "../../services/workspaces";
import { useRemoteRepoStore } from "../../services/remoteRepoStore";
import { fakeBridge } from "../../testSupport/fakeTransport";
import { ChatController, defaultDeps } from "./chatController";
import { createChatSessionStore } from "./chatSessionStore";
import { resetLocalProbeForTests, startChat } from "./chatSync";
import { useChatSelection } from "./selection";
import { openAgentTerminal } from "../attachments";
import { panelChat } from "../panel/panelChat";
import { useTabStore } from "../../services/tabStore";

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
        return {
          value:
            call.args.key === "workspaces"
              ? JSON.stringify([{ path: "/w/app.code-workspace", name: "app", folders: [] }])
              : null,
        };
      }
      if (call.cmd === "git_status") return { value: { repo_path: "/w", repo_name: "app" } };
      if (call.cmd === "get_ssh_connections")
        return { value: [{ id: 3, name: "box", host: "h", port: 22, username: "u" }] };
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
      expect(contexts.at(-1)).toEqual({
        repoName: "app",
        repoMode: "local",
        repoPath: "/w",
        repoKey: "local:/w",
        sshConnId: null,
      });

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
      expect(tab).toMatchObject({
        command: expect.stringMatching(/^signalr-cli:/),
        cwd: "/srv/app",
        providerId: "p",
        modelId: "m",
      });
    } finally {
      stop();
      panelChat.store.setState({ repositories: [] });
    }
  });

  it("lists the panel's conversations first and selects, renames and deletes them through the panel", async () => {
    // The panel is configured only once the chat has loaded, so its first load stays quiet.
    let configured = false;
    const panelAnswers: Record<string, { status: number; body: unknown }> = {
      "GET /api/v2/AIAgent/GetConversation?id=c1": {
        status: 200,
        body: {
          isSuccess: true,
          returnObject: {
            id: "c1",
            title: "First",
            messages: [{ id: "m1", role: "user", content: "earlier", timestamp: 1 }],
          },
        },
      },
      "GET /api/v2/AIAgent/GetConversation?id=gone": {
        status: 200,
        body: { isSuccess: false, message: "Conversation not found" },
      },
      "POST /api/v2/AIAgent/RenameConversation": { status: 200, body: { isSuccess: true } },
      "POST /api/v2/AIAgent/DeleteConversation?conversationId=c1": { status: 200, body: { isSuccess: true } },
      "POST /api/v2/AIAgent/DeleteConversation?conversationId=c2": { status: 500, body: "database locked" },
      "GET /api/v2/AIAgent/GetConversations": { status: 200, body: { isSuccess: true, returnObject: [] } },
    };
    const { transport, client } = fakeBridge((call) => {
      if (call.cmd === "get_setting")
        return { value: call.args.key === "panDrelUrl" && configured ? "http://panel" : null };
      if (call.cmd === "pandrel_api_key_get") return { value: configured ? "k" : null };
      if (call.cmd === "http_request") {
        const r = call.args.request as { url: string; method: string };
        const a = panelAnswers[`${r.method} ${r.url.replace("http://panel", "")}`];
        if (!a) return { value: { ok: false, status: 404, status_text: "Not Found", body: "" } };
        return {
          value: {
            ok: a.status < 300,
            status: a.status,
            status_text: "",
            body: typeof a.body === "string" ? a.body : JSON.stringify(a.body),
          },
        };
      }
      return { value: null };
    });
    installBridge(client);
    const details: { activeId: string | null; sessions: { id: string; title: string; source?: string }[] }[] = [];
    const onSessions = (e: Event) => details.push((e as CustomEvent).detail);
    window.addEventListener("agentic-sessions", onSessions);
    const toasts: string[] = [];
    const onToast = (e: Event) => toasts.push((e as CustomEvent<{ message: string }>).detail.message);
    window.addEventListener("app-toast", onToast);
    const c = new ChatController(createChatSessionStore(), defaultDeps);
    const stop = startChat(c);
    const until = async (what: () => boolean) => {
      for (let i = 0; i < 50 && !what(); i++) await settle();
      expect(what()).toBe(true);
    };
    try {
      await settle();
      await settle();
      configured = true;
      c.sessions.getState().ensure("task:a-1");
      panelChat.store.setState({
        repositories: [{ name: "app", path: "/srv/app" }],
        conversations: [
          {
            id: "c1",
            title: "First",
            agentType: "claude",
            providerId: "p",
            modelId: "m",
            messages: [],
            updatedAt: "2026-01-02T00:00:00Z",
          },
          {
            id: "c2",
            title: "",
            agentType: "claude",
            providerId: "p",
            modelId: "m",
            messages: [],
            createdAt: "2026-01-01T00:00:00Z",
          },
        ],
      });
      const last = () => details.at(-1)!;
      expect(last().sessions.map((x) => [x.id, x.title, x.source])).toEqual([
        ["pdl:c1", "First", "pandrel"],
        ["pdl:c2", "Untitled", "pandrel"],
        ["task:a-1", "New Task", "local"],
      ]);

      // Selected from a local repository: a panel repository is chosen, so the next prompt goes on with it.
      useChatSelection.setState({ repoKey: "local:/w" });
      window.dispatchEvent(new CustomEvent("agentic-select-session", { detail: { id: "pdl:c1" } }));
      await until(() => panelChat.state.active?.id === "c1");
      expect(useChatSelection.getState().repoKey).toBe("pdl:/srv/app");
      expect(c.sessions.getState().activeKey).toBe("pdl:c1");
      expect(panelChat.state.messages.map((m) => m.content)).toEqual(["earlier"]);
      expect(last().activeId).toBe("pdl:c1");

      window.dispatchEvent(
        new CustomEvent("agentic-rename-session", { detail: { id: "pdl:c1", title: "  Renamed  " } }),
      );
      await until(() => last().sessions[0].title === "Renamed");
      await until(() =>
        transport
          .calls("http_request")
          .some((x) => (x.args.request as { url: string }).url.endsWith("RenameConversation")),
      );
      const rename = transport
        .calls("http_request")
        .find((x) => (x.args.request as { url: string }).url.endsWith("RenameConversation"))!;
      expect(JSON.parse((rename.args.request as { body: string }).body)).toEqual({
        conversationId: "c1",
        title: "Renamed",
      });

      // A conversation the panel no longer has: the reason, and nothing else changes.
      window.dispatchEvent(new CustomEvent("agentic-select-session", { detail: { id: "pdl:gone" } }));
      await until(() => toasts.includes("Could not open the conversation: Conversation not found"));
      expect(panelChat.state.active?.id).toBe("c1");
      expect(c.sessions.getState().activeKey).toBe("pdl:c1");

      // A failed delete brings the row back with the panel's reason; a deleted active one is gone and no longer active.
      window.dispatchEvent(new CustomEvent("agentic-delete-session", { detail: "pdl:c2" }));
      await until(() => toasts.includes("Could not delete the conversation: [500] database locked"));
      expect(last().sessions.map((x) => x.id)).toContain("pdl:c2");
      window.dispatchEvent(new CustomEvent("agentic-delete-session", { detail: "pdl:c1" }));
      await until(() => !last().sessions.some((x) => x.id === "pdl:c1"));
      expect(panelChat.state.active).toBeNull();
      expect(c.sessions.getState().activeKey).toBeNull();
      expect(last().activeId).toBeNull();
    } finally {
      stop();
      window.removeEventListener("app-toast", onToast);
      window.removeEventListener("agentic-sessions", onSessions);
      panelChat.store.setState({ repositories: [], conversations: [], active: null, messages: [] });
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
        return repo
          ? { value: { repo_path: repo, repo_name: repo.split("/").at(-1) } }
          : { error: "not a git repository" };
      }
      if (call.cmd === "get_ssh_connections")
        return { value: [{ id: 3, name: "box", host: "h", port: 22, username: "u" }] };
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
      expect(c.view.getState().repos.map((r) => r.key)).toEqual([
        "ssh:3:/srv/api",
        "local:/ws/app",
        "local:/open/tool",
      ]);
      useWorkspaceTarget.setState({ target: { kind: "explorer", label: "Explorer: tool", path: "/open/tool" } });
      expect(key()).toBe("local:/open/tool");
    } finally {
      stop();
    }
  });
});
