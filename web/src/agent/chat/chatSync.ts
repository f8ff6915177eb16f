// The chat's ties to the rest of the page, made once when the view opens: the selection read
// from settings, the repository lists, and the window events the sidebar and header follow.
import { invoke } from "../../frame/bridge";
import { WINDOW_EVENTS } from "../../frame/windowEvents";
import { useWorkspaceTarget } from "../../services/workspaceTarget";
import { i18n } from "../../i18n";
import { useExplorerRoot } from "../../services/explorerRoot";
import { onWorkspacesChanged, rescanLocalRepos, type WorkspaceEntry } from "../../services/workspaces";
import { useRemoteRepoStore } from "../../services/remoteRepoStore";
import { loadConnections, type SavedConnection } from "../../services/sshConnections";
import type { ChatController } from "./chatController";
import type { RepoTarget } from "./chatTypes";
import {
  cachedProbe,
  followTarget,
  localTargets,
  readWorkspaces,
  repoChoices,
  sshTargets,
  targetFromKey,
} from "./repositories";
import { useChatSelection } from "./selection";
// The control panel's conversations.
import { panelChat, panelRepoTarget } from "../panel/panelChat";
import { openPanelTerminal, panelPrompt } from "../panel/panelSync";
import { agentTerminalBranches } from "../attachments";
import { type AgenticSessionsDetail, type ListedSession, sidebarEntries } from "./sidebarEntries";
import { useHistoryStore } from "../history/historyStore";
// The control panel's conversations in the sidebar.
import { showToast } from "../../frame/toastStore";
import {
  activeSidebarId,
  panelConversationId,
  panelSidebarEntries,
  repoForPanelConversation,
} from "../panel/panelSessions";

export const AGENTIC_SESSIONS_EVENT = "agentic-sessions";
export const AGENTIC_CONTEXT_EVENT = "agentic-context";

// The local repositories: those of the workspaces' folders and of the folder open in the explorer.
const explorerFolders = () => {
  const root = useExplorerRoot.getState().root;
  return root ? [root] : [];
};
const scanLocal = async (workspaces?: WorkspaceEntry[]) =>
  localTargets(await rescanLocalRepos(workspaces ?? (await readWorkspaces()), explorerFolders()));
let probeLocal = cachedProbe(() => scanLocal());

export function resetLocalProbeForTests(): void {
  probeLocal = cachedProbe(() => scanLocal());
}

// The conversations this page holds and the sessions the agent's store lists for the repository.
export function sessionsDetail(
  controller: ChatController,
  listed: ListedSession[] = [],
  loading = false,
  listedAgent?: string,
): AgenticSessionsDetail {
  const st = controller.sessions.getState();
  const agent = useChatSelection.getState().agent;
  const sessions = sidebarEntries(Object.values(st.sessions), listed, listedAgent || agent, {
    newTask: i18n.t("agentic:newTask"),
    cliSession: i18n.t("agentic:cliSession"),
  });
  // The control panel's conversations come first; their "pdl:" ids never meet the others'.
  const panel = panelChat.state;
  const withPanel = [...panelSidebarEntries(panel.conversations, i18n.t("agentic:untitled")), ...sessions];
  return { activeId: activeSidebarId(st.activeKey, panel.active), sessions: withPanel, agentType: agent, loading };
}

// Entries change with every streamed character (their time); the sidebar needs them only when
// something it shows changes.
function signature(d: AgenticSessionsDetail): string {
  return JSON.stringify([
    d.activeId,
    d.agentType,
    d.loading,
    d.sessions.map((s) => [s.id, s.cliSessionId, s.title, s.running, s.agent]),
  ]);
}

export function startChat(controller: ChatController, target: Window = window): () => void {
  const offs: (() => void)[] = [controller.attachWindowEvents(target)];
  let connections: SavedConnection[] = [];
  let ssh: RepoTarget[] = [];
  let local: RepoTarget[] = [];
  let initialDone = false;
  // The control panel's repositories; a chosen one stays chosen until the user picks another.
  let panel: RepoTarget[] = [];

  // The repository follows the header's target once the first lists are in; chosen for the user,
  // not by them, so the stored row stays as it was.
  const rebuild = () => {
    const sel = useChatSelection.getState();
    const key =
      initialDone && !sel.repoKey?.startsWith("pdl:")
        ? followTarget(useWorkspaceTarget.getState().target, local, ssh, sel.repoKey)
        : sel.repoKey;
    const restored = key ? targetFromKey(key, (id) => connections.find((c) => c.id === id)?.name) : null;
    controller.setRepos(repoChoices(panel, ssh, local, restored));
    if (key !== sel.repoKey) useChatSelection.setState({ repoKey: key });
  };

  // A workspace saved or a folder opened: the local list is read again; the newest read wins.
  let localRun = 0;
  const rescanLocal = async (load: () => Promise<RepoTarget[]>) => {
    const run = ++localRun;
    const found = await load().catch(() => null);
    if (run !== localRun || found === null) return false;
    local = found;
    return true;
  };
  offs.push(
    onWorkspacesChanged(
      (list) => void rescanLocal(() => scanLocal(list)).then((done) => done && initialDone && rebuild()),
      target,
    ),
  );
  offs.push(
    useExplorerRoot.subscribe((s, prev) => {
      if (s.root !== prev.root) void rescanLocal(() => scanLocal()).then((done) => done && initialDone && rebuild());
    }),
  );
  offs.push(
    useWorkspaceTarget.subscribe((s, prev) => {
      if (s.target !== prev.target) rebuild();
    }),
  );
  const onConnections = () =>
    void loadConnections()
      .then((list) => {
        connections = list;
        fromRemoteStore();
      })
      .catch(() => {});
  target.addEventListener(WINDOW_EVENTS.sshConnectionsChanged, onConnections);
  offs.push(() => target.removeEventListener(WINDOW_EVENTS.sshConnectionsChanged, onConnections));

  const fromRemoteStore = () => {
    const s = useRemoteRepoStore.getState();
    ssh = sshTargets([s.remoteRepos, s.detectedRepos], connections);
    rebuild();
  };
  offs.push(useRemoteRepoStore.subscribe(fromRemoteStore));

  let lastSessions = "";
  const publishSessions = () => {
    const h = useHistoryStore.getState();
    const detail = sessionsDetail(controller, h.listed, h.listLoading, h.listedAgent);
    const sig = signature(detail);
    if (sig === lastSessions) return;
    lastSessions = sig;
    target.dispatchEvent(new CustomEvent(AGENTIC_SESSIONS_EVENT, { detail }));
  };
  offs.push(controller.sessions.subscribe(publishSessions));
  offs.push(
    useHistoryStore.subscribe((s, prev) =>
      s.listed !== prev.listed || s.listLoading !== prev.listLoading ? publishSessions() : undefined,
    ),
  );
  offs.push(
    controller.sessions.subscribe((s) => {
      if (s.activeKey) controller.takeTrailingUsage(s.activeKey);
    }),
  );

  const publishContext = (repoKey: string | null) => {
    const repo = controller.repoByKey(repoKey);
    target.dispatchEvent(
      new CustomEvent(AGENTIC_CONTEXT_EVENT, {
        detail: {
          repoName: repo?.name ?? "",
          repoMode: repo?.mode ?? "",
          repoPath: repo?.path ?? "",
          repoKey: repo?.key ?? "",
          sshConnId: repo?.sshConnId ?? null,
        },
      }),
    );
  };

  offs.push(
    useChatSelection.subscribe((s, prev) => {
      if (!prev.loaded) return;
      if (s.agent !== prev.agent) {
        controller.forgetTarget();
        controller.hooks.reloadSessionList();
        publishSessions();
      }
      if (s.repoKey !== prev.repoKey) {
        if (prev.repoKey !== null) controller.forgetTarget();
        controller.hooks.reloadSessionList();
        publishContext(s.repoKey);
      }
    }),
  );

  // The control panel: its repositories among the choices, prompts for them to its chat, its
  // conversation cleared when the agent changes or a new conversation starts.
  offs.push(
    panelChat.store.subscribe((st, prev) => {
      if (st.repositories === prev.repositories) return;
      panel = st.repositories.map(panelRepoTarget);
      rebuild();
    }),
  );
  // The agent terminal of a panel repository is one the panel runs.
  const panelTerminal = (repo: RepoTarget): boolean => {
    if (repo.mode !== "pandrel") return false;
    const sel = useChatSelection.getState();
    openPanelTerminal(sel.agent, repo.path, sel.provider, sel.model);
    return true;
  };
  agentTerminalBranches.push(panelTerminal);
  offs.push(() => {
    const at = agentTerminalBranches.indexOf(panelTerminal);
    if (at >= 0) agentTerminalBranches.splice(at, 1);
  });
  controller.panelSend = (text) =>
    panelChat.send(panelPrompt(text, controller.repoByKey(useChatSelection.getState().repoKey)));
  controller.panelStop = () => panelChat.stop();
  controller.panelGenerating = () => panelChat.state.generating;
  offs.push(() => {
    controller.panelGenerating = () => false;
    controller.panelStop = null;
    controller.panelSend = null;
    void panelChat.disconnect();
  });
  offs.push(
    useChatSelection.subscribe((st, prev) => {
      if (prev.loaded && st.agent !== prev.agent) panelChat.clear();
    }),
  );
  const panelEvents: [string, (e: Event) => void][] = [
    [WINDOW_EVENTS.agenticClearConversation, () => panelChat.clear()],
    ["taskhub-connected", () => void (!panelChat.state.connected && panelChat.connectTaskHub().catch(() => {}))],
    [WINDOW_EVENTS.pandrelSettingsChanged, () => void panelChat.reloadProviders()],
  ];
  // The sidebar's panel conversations: listed, selected, renamed, deleted.
  offs.push(
    panelChat.store.subscribe((st, prev) => {
      if (st.conversations !== prev.conversations || st.active !== prev.active) publishSessions();
    }),
  );
  const panelFailed = (key: string, err: unknown) =>
    showToast(i18n.t(key, { message: err instanceof Error ? err.message : String(err) }), "error");
  // Nothing changes until the panel has answered: a conversation it cannot give leaves the
  // repository and the conversation shown as they were.
  const selectPanel = async (id: string) => {
    try {
      if (!(await panelChat.select(id))) return;
    } catch (err) {
      panelFailed("panelChat:openFailed", err);
      return;
    }
    const repoKey = repoForPanelConversation(useChatSelection.getState().repoKey, panel);
    if (repoKey) controller.chooseRepo(repoKey);
    // Straight to the new key: every change of it redraws the sidebar's whole list.
    controller.view.setState({ currentTask: null });
    controller.setActiveKey(`pdl:${id}`);
  };
  const removePanel = async (id: string) => {
    try {
      await panelChat.remove(id);
      if (controller.sessions.getState().activeKey === `pdl:${id}`) controller.setActiveKey(null);
    } catch (err) {
      // The sidebar dropped the row at once: it comes back with the reason.
      lastSessions = "";
      publishSessions();
      panelFailed("panelChat:deleteFailed", err);
    }
  };
  const detailId = (d: unknown) =>
    panelConversationId(typeof d === "object" && d !== null ? (d as { id?: unknown }).id : d);
  const detailOf = (e: Event) => (e as CustomEvent).detail as unknown;
  panelEvents.push(
    [
      WINDOW_EVENTS.agenticSelectSession,
      (e) => {
        const id = detailId(detailOf(e));
        if (id) void selectPanel(id);
      },
    ],
    [
      WINDOW_EVENTS.agenticRenameSession,
      (e) => {
        const d = detailOf(e);
        const id = detailId(d);
        const title = typeof d === "object" && d !== null ? (d as { title?: unknown }).title : undefined;
        if (id && typeof title === "string") void panelChat.rename(id, title);
      },
    ],
    [
      WINDOW_EVENTS.agenticDeleteSession,
      (e) => {
        const id = detailId(detailOf(e));
        if (id) void removePanel(id);
      },
    ],
  );
  // A panel repository lists the panel's conversations, read again when one is chosen.
  offs.push(
    useChatSelection.subscribe((st, prev) => {
      if (prev.loaded && st.repoKey !== prev.repoKey && st.repoKey?.startsWith("pdl:") && panelChat.state.connected)
        void panelChat.loadConversations();
    }),
  );
  for (const [name, fn] of panelEvents) {
    target.addEventListener(name, fn);
    offs.push(() => target.removeEventListener(name, fn));
  }

  void (async () => {
    await useChatSelection.getState().load();
    void panelChat.load();
    connections = await loadConnections().catch(() => []);
    fromRemoteStore();
    void useRemoteRepoStore.getState().scanAllSshConnections();
    await rescanLocal(probeLocal);
    initialDone = true;
    rebuild();
    publishContext(useChatSelection.getState().repoKey);
    publishSessions();
    controller.hooks.reloadSessionList();
    try {
      const support = await invoke<{ agent?: unknown; auto_answered_ask?: unknown }[]>("cli_tool_policy_support", {});
      const agents = (Array.isArray(support) ? support : [])
        .filter((r) => r?.auto_answered_ask === true && typeof r.agent === "string")
        .map((r) => r.agent as string);
      controller.view.setState({ autoAnsweredAsk: agents });
    } catch {
      // Without the table every ask waits for the user.
    }
  })();

  return () => offs.forEach((off) => off());
}
