// What the chat controller knows of its conversations besides running turns: the view's state,
// switching conversations (each keeps its draft), the repositories, the open question and its
// answer, and the window events of the other views.
import { createStore, type StoreApi } from "zustand";
import { WINDOW_EVENTS } from "../../frame/windowEvents";
import { useUiStore } from "../../frame/uiStore";
import { i18n } from "../../i18n";
import { agentInfo, isAgentKey } from "../../services/agentCatalog";
import type { SavedConnection } from "../../services/sshConnections";
import type { ChatSessionState } from "./chatSessionStore";
import type { ChangedFile, ChatMessage } from "../render";
import type { RepoTarget } from "./chatTypes";
import { trailingUsage } from "./liveSteps";
import { type AskQuestion, isAskTool, parseQuestion } from "./question";
import { parseRepoKey, targetFromKey } from "./repositories";
import { useChatSelection } from "./selection";
import { type ChatDeps, type ChatViewState, type HistoryHooks, type SendOptions, TurnStream } from "./chatTurns";

export const AGENT_SWITCH_OPEN_MS = 150;
export const SEND_PROMPT_EVENT_MS = 160;

const errorText = (err: unknown): string => (err instanceof Error ? err.message : String(err));
const t = (key: string, options?: Record<string, unknown>) => i18n.t(key, options);

export abstract class ChatConversations {
  readonly view: StoreApi<ChatViewState>;
  // The running turns' live streams.
  protected stream: TurnStream;
  // The changed files of a turn's tool messages; the message renderer knows how to read diffs.
  findChangedFiles: (messages: ChatMessage[]) => ChangedFile[] = () => [];

  constructor(
    readonly sessions: StoreApi<ChatSessionState>,
    protected deps: ChatDeps,
    public hooks: HistoryHooks,
  ) {
    this.view = createStore<ChatViewState>()(() => ({
      composer: "",
      drafts: {},
      pendingQuestion: null,
      todos: [],
      usage: {},
      stats: {},
      currentTask: null,
      repos: [],
      autoAnsweredAsk: [],
    }));
    this.stream = new TurnStream({
      sessions: this.sessions,
      view: this.view,
      deps: this.deps,
      hooks: () => this.hooks,
      findChangedFiles: (messages) => this.findChangedFiles(messages),
    });
  }

  abstract send(options?: SendOptions): Promise<void>;

  protected get store(): ChatSessionState {
    return this.sessions.getState();
  }

  protected setView(patch: Partial<ChatViewState> | ((s: ChatViewState) => Partial<ChatViewState>)): void {
    this.view.setState(patch);
  }

  repoByKey(key: string | null): RepoTarget | null {
    if (!key) return null;
    return this.view.getState().repos.find((r) => r.key === key) ?? targetFromKey(key);
  }

  setComposer(text: string): void {
    this.setView({ composer: text });
  }

  // Switching conversations keeps each one's draft.
  setActiveKey(key: string | null): void {
    const old = this.store.activeKey;
    if (old === key) return;
    const v = this.view.getState();
    const drafts = { ...v.drafts, [old ?? "__none__"]: v.composer };
    this.setView({ drafts, composer: drafts[key ?? "__none__"] ?? "", pendingQuestion: null, todos: [] });
    this.store.setActiveKey(key);
  }

  protected async sshLogin(repo: RepoTarget): Promise<SavedConnection | null> {
    if (repo.mode !== "ssh" || repo.sshConnId === undefined) return null;
    try {
      return (await this.deps.loadConnections()).find((c) => c.id === repo.sshConnId) ?? null;
    } catch {
      return null;
    }
  }

  // A usage record at the end of an idle conversation becomes its context usage.
  takeTrailingUsage(key: string): void {
    const session = this.sessions.getState().sessions[key];
    if (!session || session.running) return;
    const found = trailingUsage(session.messages);
    if (!found) return;
    this.setView((s) => ({ usage: { ...s.usage, [key]: found.usage } }));
    this.store.setMessages(key, found.messages);
  }

  // The open question: from the live steps, else the newest unanswered ask tool message.
  pendingQuestion(): AskQuestion | null {
    const live = this.view.getState().pendingQuestion;
    if (live) return live;
    const msg = this.openAskMessage();
    return msg ? parseQuestion(msg.content || msg.toolResult?.output, t("agentic:askNeedsInput")) : null;
  }

  protected openAskMessage(): ChatMessage | null {
    const key = this.store.activeKey;
    const messages = key ? (this.sessions.getState().sessions[key]?.messages ?? []) : [];
    for (let i = messages.length - 1; i >= 0; i--) {
      const m = messages[i];
      if (m.role === "tool" && isAskTool(m.toolName) && m.status !== "completed" && m.status !== "error") return m;
    }
    return null;
  }

  answer(label: string): Promise<void> {
    const key = this.store.activeKey;
    const msg = this.openAskMessage();
    if (key && msg) {
      const messages = this.sessions.getState().sessions[key].messages.map((m) =>
        m === msg
          ? {
              ...m,
              status: "completed" as const,
              content: label,
              toolResult: {
                callId: m.toolResult?.callId ?? m.toolCalls?.[0]?.callId ?? "ask",
                toolName: "question",
                success: true,
                output: label,
              },
            }
          : m,
      );
      this.store.setMessages(key, messages);
      // A question of the running turn is redrawn from its part, so the part is answered too.
      for (const turn of this.stream.turns.values()) {
        if (!turn.parts.some((p) => p.id === msg.part?.id)) continue;
        turn.parts = turn.parts.map((p) =>
          p.id === msg.part?.id
            ? {
                ...p,
                status: "completed",
                content: label,
                ...(p.tool ? { tool: { ...p.tool, status: "completed", success: true, output: label } } : {}),
              }
            : p,
        );
      }
    }
    this.setView({ pendingQuestion: null });
    return this.send({ text: label, answer: true });
  }

  // Opens a conversation; a "cli:" key is the history's to read from the agent's store.
  open(key: string, agent?: string): void {
    const s = this.sessions.getState().sessions;
    let target = key;
    if (key.startsWith("task:")) {
      const id = s[key]?.cliSessionId;
      if (id && (s[`cli:${id}`] || this.hooks.openSession)) target = `cli:${id}`;
    }
    // -- session history: "cli:" keys, held or not, go through the history's open.
    if (target.startsWith("cli:") && this.hooks.openSession) {
      void this.hooks.openSession(target, agent);
      return;
    }
    // -- end session history
    const session = s[target];
    if (!session || target.startsWith("pdl:")) return;
    this.setActiveKey(target);
    this.setView({
      currentTask: { key: target, repoKey: session.context?.repoKey ?? useChatSelection.getState().repoKey ?? "" },
    });
  }

  newConversation(): void {
    this.setActiveKey(null);
    this.setView({ currentTask: null });
  }

  // The agent changed: what belonged to the old one is no longer the target of a prompt.
  forgetTarget(): void {
    this.setActiveKey(null);
    this.setView({ currentTask: null });
  }

  chooseRepo(key: string | null): void {
    const sel = useChatSelection.getState();
    if (sel.repoKey === key) return;
    sel.chooseRepo(key);
  }

  setRepos(repos: RepoTarget[]): void {
    this.setView({ repos });
  }

  // Window events of the other views. Answers the function that removes the listeners.
  attachWindowEvents(target: Window = window): () => void {
    const handlers: Record<string, (detail: unknown) => void> = {
      "agentic-select-session": (d) => {
        const id =
          typeof d === "string" ? d : typeof d === "object" && d !== null ? (d as { id?: unknown }).id : undefined;
        const agent = typeof d === "object" && d !== null ? (d as { agent?: unknown }).agent : undefined;
        if (typeof id !== "string" || id === "") return;
        const sel = useChatSelection.getState();
        if (typeof agent === "string" && isAgentKey(agent) && agent !== sel.agent) {
          sel.chooseAgent(agent, false);
          this.forgetTarget();
          this.deps.setTimeout(() => this.open(id, agent), AGENT_SWITCH_OPEN_MS);
        } else {
          this.open(id, typeof agent === "string" ? agent : undefined);
        }
      },
      "agentic-rename-session": (d) => {
        const id = typeof d === "object" && d !== null ? (d as { id?: unknown }).id : undefined;
        if (typeof id === "string" && id.startsWith("cli:")) this.deps.toast(t("agentic:renameLocalOnly"), "info");
      },
      "agentic-delete-session": (d) => {
        if (typeof d === "string" && d.startsWith("cli:")) this.deps.toast(t("agentic:deleteLocalUnsupported"), "info");
      },
      "agentic-clear-conversation": () => this.newConversation(),
      "agentic-refresh-session": () => {
        const key = this.store.activeKey;
        void (async () => {
          try {
            if (key) await this.hooks.reloadHistory(key, { silent: false, allowRunning: true });
            this.hooks.reloadSessionList();
            this.deps.toast(t("agentic:sessionRefreshed"), "success");
          } catch (err) {
            this.deps.toast(t("common:errorMessage", { message: errorText(err) }), "error");
          }
        })();
      },
      "agentic-open-mcp": () => {
        const ui = useUiStore.getState();
        if (ui.viewMode === "agentic") {
          this.deps.dispatch("open-dialog-mcp");
          return;
        }
        ui.setLeftPanel("mcp");
        ui.setLeftPanelVisible(true);
      },
      [WINDOW_EVENTS.agenticSetRepo]: (d) => {
        if (typeof d === "string" && parseRepoKey(d)) this.chooseRepo(d);
      },
      "agentic-send-prompt": (d) => {
        if (typeof d !== "object" || d === null) return;
        const { prompt, agent } = d as { prompt?: unknown; agent?: unknown };
        if (typeof prompt !== "string" || prompt.trim() === "") return;
        useUiStore.getState().setViewMode("agentic");
        if (typeof agent === "string" && agentInfo(agent)) {
          this.forgetTarget();
          useChatSelection.getState().chooseAgent(agentInfo(agent)!.key);
        }
        this.deps.setTimeout(() => void this.send({ text: prompt }), SEND_PROMPT_EVENT_MS);
      },
      "agentic-answer-question": (d) => {
        const label = typeof d === "object" && d !== null ? (d as { label?: unknown }).label : undefined;
        if (typeof label === "string" && label.trim() !== "") void this.answer(label);
      },
      [WINDOW_EVENTS.agentVisibilityChanged]: (d) => {
        if (typeof d !== "object" || d === null) return;
        const { chat, commit } = d as { chat?: unknown; commit?: unknown };
        const map = (v: unknown) =>
          typeof v === "object" && v !== null && !Array.isArray(v)
            ? Object.fromEntries(Object.entries(v as Record<string, unknown>).map(([k, x]) => [k, x === true]))
            : undefined;
        useChatSelection.getState().setVisibility(map(chat), map(commit));
      },
    };
    const bound = Object.entries(handlers).map(([name, fn]) => {
      const listener = (ev: Event) => fn((ev as CustomEvent).detail);
      target.addEventListener(name, listener);
      return () => target.removeEventListener(name, listener);
    });
    return () => bound.forEach((off) => off());
  }
}
