// The life of a turn: send, live steps, end, stop, the queue and answers. The chat view is
// created once and only hidden, so this controller lives for the page and keeps running turns,
// listeners and timers whatever is shown.
import { createStore, type StoreApi, useStore } from "zustand";
import { invoke as bridgeInvoke, listen as bridgeListen } from "../../frame/bridge";
import { showToast, type ToastType } from "../../frame/toastStore";
import { dispatchWindowEvent, CORE_EVENTS, WINDOW_EVENTS } from "../../frame/windowEvents";
import { useUiStore } from "../../frame/uiStore";
import { i18n } from "../../i18n";
import { agentDisplayName, agentInfo, isAgentKey } from "../../services/agentCatalog";
import { loadConnections, remoteCredentials, type SavedConnection } from "../../services/sshConnections";
import { chatSessionStore, type ChatSessionState } from "./chatSessionStore";
// -- composer: Antigravity auto-approval
// -- end composer
import { cutCodePoints } from "./chatText";
import type { ChangedFile, ChatMessage, ChatPart } from "../render";
import type { ContinueStep, RepoTarget, RunContext } from "./chatTypes";
import type { ContextUsage } from "./contextUsage";
import {
  applyStep,
  attachChangedFiles,
  finalMessages,
  keepLiveIds,
  trailingUsage,
  liveBlock,
  mergeBlock,
  settleParts,
  stepEffects,
  stepFor,
  type TodoItem,
} from "./liveSteps";
import { type AskQuestion, isAskTool, parseQuestion } from "./question";
import { parseRepoKey, targetFromKey } from "./repositories";
import { useChatSelection } from "./selection";
import {
  conversationAutoApprove,
  localRunArgs,
  newQueuedId,
  newRequestId,
  newTaskKey,
  outgoingMessage,
  replaceAttachmentTokens,
  resumeSessionId,
  shownPrompt,
  sshRunArgs,
  targetKey,
} from "./sendPlan";

export const STREAM_REFRESH_MS = 12;
export const SEND_NOW_FALLBACK_MS = 1_600;
export const SEND_NOW_AFTER_END_MS = 60;
export const AGENT_SWITCH_OPEN_MS = 150;
export const SEND_PROMPT_EVENT_MS = 160;
const STOP_FAILED_LIMIT = 200;
const RUN_FAILED_LIMIT = 220;

export interface LiveStats {
  startedAt: number;
  endedAt?: number;
  tokensOut: number;
}

// What the view draws besides the conversations themselves.
export interface ChatViewState {
  composer: string;
  drafts: Record<string, string>;
  pendingQuestion: AskQuestion | null;
  todos: TodoItem[];
  usage: Record<string, ContextUsage>;
  stats: Record<string, LiveStats>;
  currentTask: { key: string; repoKey: string } | null;
  repos: RepoTarget[];
  autoAnsweredAsk: string[];
}

export interface ChatDeps {
  invoke<T>(cmd: string, args: Record<string, unknown>): Promise<T>;
  listen(event: string, handler: (payload: unknown) => void): Promise<() => void>;
  now(): number;
  random(): number;
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
  requestFrame(fn: () => void): unknown;
  cancelFrame(handle: unknown): void;
  toast(message: string, type: ToastType): void;
  loadConnections(): Promise<SavedConnection[]>;
  dispatch(name: string, detail?: unknown): void;
}

export const defaultDeps: ChatDeps = {
  invoke: (cmd, args) => bridgeInvoke(cmd, args),
  listen: (event, handler) => bridgeListen(event, (e) => handler(e.payload)),
  now: () => Date.now(),
  random: Math.random,
  setTimeout: (fn, ms) => globalThis.setTimeout(fn, ms),
  clearTimeout: (h) => globalThis.clearTimeout(h as ReturnType<typeof setTimeout>),
  requestFrame: (fn) =>
    typeof requestAnimationFrame === "function" ? requestAnimationFrame(() => fn()) : globalThis.setTimeout(fn, 16),
  cancelFrame: (h) => {
    if (typeof cancelAnimationFrame === "function") cancelAnimationFrame(h as number);
    else globalThis.clearTimeout(h as ReturnType<typeof setTimeout>);
  },
  toast: (message, type) => showToast(message, type),
  loadConnections,
  dispatch: (name, detail) => dispatchWindowEvent(name, detail),
};

// Filled by the session history (agent/history): the agent's session list and a session's
// transcript, and the opening of a session the page does not hold yet.
export interface HistoryHooks {
  reloadSessionList(): void;
  reloadHistory(key: string, options: { silent: boolean; allowRunning: boolean }): Promise<void>;
  openSession?(key: string, agent?: string): Promise<void>;
}

interface Turn {
  key: string;
  requestId: string;
  context: RunContext;
  repo: RepoTarget;
  user: ChatMessage | null;
  placeholder: ChatMessage;
  parts: ChatPart[];
  blockIds: Set<string>;
  unlisten: (() => void) | null;
  timer: unknown;
  frame: unknown;
  lastRefresh: number;
  // The core said the turn ended stopped.
  stopped: boolean;
}

export interface SendOptions {
  text?: string;
  resend?: boolean;
  key?: string;
  answer?: boolean;
  // The queued user message that this resend belongs to.
  message?: ChatMessage;
}

// What a user message shows of its attachments: thumbnails and file names.
function attachmentMarks(att: {
  files: { n: number; name: string }[];
  images: { n: number; preview: string }[];
}): Partial<ChatMessage> {
  const marks: Partial<ChatMessage> = {};
  if (att.images.length) marks.images = att.images.map((i) => ({ n: i.n, preview: i.preview }));
  if (att.files.length) marks.files = att.files.map((f) => ({ n: f.n, name: f.name }));
  return marks;
}

const errorText = (err: unknown): string => (err instanceof Error ? err.message : String(err));
const t = (key: string, options?: Record<string, unknown>) => i18n.t(key, options);

export class ChatController {
  // The control panel's chat, set when the page ties the chat to it: sends a prompt for a
  // "pdl:" repository, answering whether it took it.
  panelSend: ((text: string) => Promise<boolean>) | null = null;
  panelStop: (() => Promise<void>) | null = null;
  // Whether the control panel is still generating an answer; a prompt waits in the composer.
  panelGenerating: () => boolean = () => false;
  readonly view: StoreApi<ChatViewState>;
  private turns = new Map<string, Turn>();
  private interrupted = new Set<string>();
  private sendNowPending: { key: string; prompt: { text: string; message?: ChatMessage } } | null = null;
  // The changed files of a turn's tool messages; the message renderer knows how to read diffs.
  findChangedFiles: (messages: ChatMessage[]) => ChangedFile[] = () => [];
  // -- composer attachments (agent/attachments): the numbered files and pasted images of the
  // prompt being sent, taken once per send or queue.
  takeAttachments: () => {
    files: { n: number; name: string; path: string }[];
    images: { n: number; path: string; preview: string }[];
  } = () => ({
    files: [],
    images: [],
  });
  // -- end composer attachments

  constructor(
    readonly sessions: StoreApi<ChatSessionState> = chatSessionStore,
    private deps: ChatDeps = defaultDeps,
    public hooks: HistoryHooks = { reloadSessionList: () => {}, reloadHistory: async () => {} },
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
  }

  private get store(): ChatSessionState {
    return this.sessions.getState();
  }

  private setView(patch: Partial<ChatViewState> | ((s: ChatViewState) => Partial<ChatViewState>)): void {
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

  private async sshLogin(repo: RepoTarget): Promise<SavedConnection | null> {
    if (repo.mode !== "ssh" || repo.sshConnId === undefined) return null;
    try {
      return (await this.deps.loadConnections()).find((c) => c.id === repo.sshConnId) ?? null;
    } catch {
      return null;
    }
  }

  async send(options: SendOptions = {}): Promise<void> {
    const { deps } = this;
    const text = (options.text ?? this.view.getState().composer).trim();
    if (text === "") return;
    this.setView({ pendingQuestion: null });
    const sel = useChatSelection.getState();
    const key = targetKey(
      {
        givenKey: options.key,
        activeKey: this.store.activeKey,
        repoKey: sel.repoKey,
        currentTask: this.view.getState().currentTask,
      },
      () => newTaskKey(deps.now()),
    );
    // Control-panel conversations are answered by the panel's chat; a prompt it did not take goes
    // back into the composer, unless something else was typed there meanwhile.
    if (key === null) {
      if (!this.panelSend) return;
      if (this.panelGenerating()) {
        deps.toast(t("agentic:agentStillResponding"), "info");
        return;
      }
      this.setView({ composer: "" });
      const taken = await this.panelSend(text);
      if (!taken && this.view.getState().composer === "") this.setView({ composer: text });
      return;
    }
    if (this.store.isRunning(key) && !options.answer) {
      const queue = this.store.getQueue(key);
      if (!options.resend) {
        // A queued prompt keeps the paths of its attachments; the composer numbers anew.
        const att = this.takeAttachments();
        const queuedText = replaceAttachmentTokens(text, att.images, att.files);
        const id = newQueuedId(deps.now(), deps.random);
        const message: ChatMessage = {
          id,
          role: "user",
          content: text,
          timestamp: deps.now(),
          status: "completed",
          ...attachmentMarks(att),
        };
        this.store.setQueue(key, [...queue, { id, text: queuedText, message }]);
        this.setView({ composer: "" });
        deps.toast(t("agentic:queuedMessage"), "info");
        return;
      }
      this.store.setQueue(key, [
        { id: newQueuedId(deps.now(), deps.random), text, ...(options.message ? { message: options.message } : {}) },
        ...queue,
      ]);
      return;
    }
    this.setView({ composer: "" });
    const shown = shownPrompt(text, sel.mode);
    // Attachments are numbered by the composer; a token without one stays as typed.
    const att = options.resend ? { files: [], images: [] } : this.takeAttachments();
    const sent = replaceAttachmentTokens(shown, att.images, att.files);
    this.store.ensure(key);
    this.setActiveKey(key);
    const previous = this.sessions.getState().sessions[key];
    const context: RunContext =
      options.resend && previous.context
        ? previous.context
        : {
            agent: sel.agent,
            repoKey: sel.repoKey ?? "",
            providerId: sel.provider,
            model: sel.model,
            variant: sel.variant,
          };
    this.setView({ currentTask: { key, repoKey: sel.repoKey ?? "" } });
    const repo = this.repoByKey(context.repoKey);
    if (!repo || repo.mode === "pandrel") {
      deps.toast(t("agentic:noRepositorySelected"), "error");
      return;
    }
    let connection: SavedConnection | null = null;
    if (repo.mode === "ssh") {
      connection = await this.sshLogin(repo);
      if (!connection) {
        deps.toast(t("agentic:sshConnectionNotFound"), "error");
        return;
      }
      // A prompt sent while the connections were read may have started a turn here meanwhile.
      if (this.store.isRunning(key) && !options.answer) return this.send({ ...options, text, key });
    }
    const history = previous.messages.filter((m) => m.id !== options.message?.id);
    const message = outgoingMessage(context.agent, history, sent);
    const now = deps.now();
    const requestId = newRequestId(now, deps.random);
    const user: ChatMessage | null = options.resend
      ? (options.message ?? null)
      : {
          id: `cli-user-${now}`,
          role: "user",
          content: shown,
          timestamp: now,
          status: "completed",
          ...attachmentMarks(att),
        };
    const placeholder: ChatMessage = {
      id: `cli-asst-${requestId}`,
      role: "assistant",
      content: "",
      timestamp: now + 1,
      status: "streaming",
    };
    this.setView((s) => ({ stats: { ...s.stats, [key]: { startedAt: now, tokensOut: 0 } } }));
    this.store.beginRun(key, requestId, context);
    this.store.appendMessages(key, options.resend || !user ? [placeholder] : [user, placeholder]);
    const turn: Turn = {
      key,
      requestId,
      context,
      repo,
      user,
      placeholder,
      parts: [],
      blockIds: new Set([placeholder.id]),
      unlisten: null,
      timer: null,
      frame: null,
      lastRefresh: 0,
      stopped: false,
    };
    this.turns.set(requestId, turn);
    try {
      turn.unlisten = await deps.listen(CORE_EVENTS.cliContinueStep, (payload) => this.onStep(turn, payload));
    } catch {
      // Without live steps the turn still ends with the command's answer.
    }
    const session = this.sessions.getState().sessions[key];
    const sessionId = resumeSessionId(session.cliSessionId, key);
    if (sessionId && !session.cliSessionId) this.store.patch(key, { cliSessionId: sessionId });
    const args = {
      requestId,
      agent: context.agent,
      path: repo.path,
      message,
      sessionId,
      modelId: context.model,
      variant: context.variant,
      // The flag outlives a reload in the page's storage (the composer's Antigravity chips).
      autoApprove: conversationAutoApprove(key, session.autoApprove),
      project: sel.agyProject,
    };
    const [cmd, runArgs] = connection
      ? [
          "cli_continue_session_ssh",
          sshRunArgs(args, {
            host: connection.host,
            port: connection.port,
            username: connection.username,
            ...remoteCredentials(connection),
          }),
        ]
      : ["cli_continue_session", localRunArgs(args)];
    try {
      const steps = await deps.invoke<ContinueStep[] | null>(cmd, runArgs);
      await this.onAnswer(turn, Array.isArray(steps) ? steps : []);
    } catch (err) {
      this.onFailure(turn, errorText(err));
    } finally {
      this.afterTurn(turn);
    }
  }

  private onStep(turn: Turn, payload: unknown): void {
    const step = stepFor(payload, turn.requestId);
    if (!step || !this.turns.has(turn.requestId)) return;
    const session = this.sessions.getState().sessions[turn.key];
    if (!session) return;
    const fx = stepEffects(step, session.cliSessionId, t("agentic:askNeedsInput"));
    if (fx.stopped) turn.stopped = true;
    if (fx.sessionId) {
      this.store.patch(turn.key, { cliSessionId: fx.sessionId });
      this.setView({ currentTask: { key: turn.key, repoKey: turn.context.repoKey } });
      this.hooks.reloadSessionList();
    }
    if (fx.usage) {
      const usage = fx.usage;
      this.setView((s) => {
        const st = s.stats[turn.key];
        return {
          usage: { ...s.usage, [turn.key]: usage },
          stats: st ? { ...s.stats, [turn.key]: { ...st, tokensOut: st.tokensOut + usage.output } } : s.stats,
        };
      });
    }
    if (fx.todos) this.setView({ todos: fx.todos });
    if (fx.question) this.setView({ pendingQuestion: fx.question });
    if (!fx.apply) return;
    const parts = applyStep(turn.parts, step, {
      requestId: turn.requestId,
      modelId: turn.context.model,
      now: this.deps.now(),
    });
    if (parts === turn.parts) return;
    turn.parts = parts;
    if (fx.refresh === "now") {
      this.cancelRefresh(turn);
      this.refresh(turn);
    } else if (turn.timer === null && turn.frame === null) {
      const wait = Math.max(0, STREAM_REFRESH_MS - (this.deps.now() - turn.lastRefresh));
      turn.timer = this.deps.setTimeout(() => {
        turn.timer = null;
        turn.frame = this.deps.requestFrame(() => {
          turn.frame = null;
          this.refresh(turn);
        });
      }, wait);
    }
  }

  private cancelRefresh(turn: Turn): void {
    if (turn.timer !== null) this.deps.clearTimeout(turn.timer);
    if (turn.frame !== null) this.deps.cancelFrame(turn.frame);
    turn.timer = null;
    turn.frame = null;
  }

  private putBlock(turn: Turn, block: ChatMessage[]): void {
    const session = this.sessions.getState().sessions[turn.key];
    if (!session) return;
    this.store.setMessages(turn.key, mergeBlock(session.messages, turn.blockIds, turn.user, block));
    turn.blockIds = new Set(block.map((m) => m.id));
  }

  private refresh(turn: Turn): void {
    turn.lastRefresh = this.deps.now();
    this.putBlock(turn, liveBlock(turn.parts, turn.placeholder));
  }

  private stopListening(turn: Turn): void {
    turn.unlisten?.();
    turn.unlisten = null;
    this.cancelRefresh(turn);
  }

  private wasStopped(turn: Turn): boolean {
    return turn.stopped || this.interrupted.has(turn.requestId);
  }

  // "Stopped by user." after the turn's last message.
  private stoppedNote(block: ChatMessage[], turn: Turn, now: number): ChatMessage {
    const last = block.reduce((m, b) => Math.max(m, b.timestamp ?? 0), turn.placeholder.timestamp ?? 0);
    return {
      id: `cli-err-${now}`,
      role: "assistant",
      content: t("agentic:stoppedByUser"),
      timestamp: last + 1,
      status: "completed",
    };
  }

  private async onAnswer(turn: Turn, steps: ContinueStep[]): Promise<void> {
    const now = this.deps.now();
    const stopped = this.wasStopped(turn);
    const final = keepLiveIds(
      finalMessages(steps, now, turn.context.model, stopped),
      liveBlock(turn.parts, turn.placeholder),
    );
    const block = attachChangedFiles(final, this.findChangedFiles(final.filter((m) => m.role === "tool")), now);
    this.putBlock(turn, stopped ? [...block, this.stoppedNote(block, turn, now)] : block);
    this.stopListening(turn);
    const session = this.sessions.getState().sessions[turn.key];
    const sessionId = session?.cliSessionId;
    if (turn.repo.mode === "local" && sessionId) {
      const since = session.startedAt;
      const finished = await this.deps
        .invoke<boolean>("cli_finished_turn", { sessionId, sinceMs: since })
        .catch(() => false);
      const active = this.store.activeKey;
      if (finished === true && (active === turn.key || active === null)) {
        await this.hooks.reloadHistory(turn.key, { silent: true, allowRunning: true }).catch(() => {});
      }
    }
    this.hooks.reloadSessionList();
    if (stopped) this.deps.toast(t("agentic:runInterrupted"), "info");
    else this.deps.toast(t("agentic:agentReplied", { agent: agentDisplayName(turn.context.agent) }), "success");
  }

  private onFailure(turn: Turn, message: string): void {
    const now = this.deps.now();
    const stopped = this.wasStopped(turn);
    const settled = settleParts(turn.parts, now, stopped);
    const block = settled.length > 0 ? liveBlock(settled, turn.placeholder) : [];
    const last = block.reduce((m, b) => Math.max(m, b.timestamp ?? 0), turn.placeholder.timestamp ?? 0);
    const note: ChatMessage = stopped
      ? this.stoppedNote(block, turn, now)
      : {
          id: `cli-err-${now}`,
          role: "assistant",
          content: t("common:errorMessage", { message }),
          timestamp: last + 1,
          status: "error",
        };
    this.putBlock(turn, [...block, note]);
    if (stopped) this.deps.toast(t("agentic:runInterrupted"), "info");
    else
      this.deps.toast(cutCodePoints(`${agentDisplayName(turn.context.agent)}: ${message}`, RUN_FAILED_LIMIT), "error");
  }

  private afterTurn(turn: Turn): void {
    this.interrupted.delete(turn.requestId);
    this.stopListening(turn);
    this.turns.delete(turn.requestId);
    // An answer sent during a run started a newer turn of the same conversation; the older
    // turn's end must leave that one running, its statistics open and its queue waiting.
    if (this.sessions.getState().sessions[turn.key]?.requestId !== turn.requestId) return;
    this.setView((s) => {
      const st = s.stats[turn.key];
      return st && st.endedAt === undefined
        ? { stats: { ...s.stats, [turn.key]: { ...st, endedAt: this.deps.now() } } }
        : {};
    });
    this.store.endRun(turn.key);
    const waiting = this.sendNowPending;
    if (waiting && waiting.key === turn.key) {
      this.sendNowPending = null;
      this.deps.setTimeout(() => this.sendQueued(turn.key, waiting.prompt), SEND_NOW_AFTER_END_MS);
      return;
    }
    const [next, ...rest] = this.store.getQueue(turn.key);
    if (!next) return;
    this.store.setQueue(turn.key, rest);
    void this.sendQueued(turn.key, next);
  }

  private sendQueued(key: string, prompt: { text: string; message?: ChatMessage }): Promise<void> {
    if (prompt.message) this.store.appendMessages(key, [prompt.message]);
    return this.send({ text: prompt.text, resend: true, key, ...(prompt.message ? { message: prompt.message } : {}) });
  }

  async stop(): Promise<void> {
    // A control-panel repository's answer is stopped on the panel.
    if (this.panelStop && useChatSelection.getState().repoKey?.startsWith("pdl:")) return this.panelStop();
    const key = this.store.activeKey;
    if (!key) return;
    const session = this.sessions.getState().sessions[key];
    if (!session?.running || !session.requestId) return;
    const requestId = session.requestId;
    this.interrupted.add(requestId);
    this.deps.toast(t("agentic:interrupting"), "info");
    const repo = this.repoByKey(session.context?.repoKey ?? null);
    try {
      const connection = repo?.mode === "ssh" ? await this.sshLogin(repo) : null;
      if (connection) {
        await this.deps.invoke("cli_stop_session_ssh", {
          requestId,
          host: connection.host,
          port: connection.port || 22,
          username: connection.username,
          ...remoteCredentials(connection),
        });
      } else {
        await this.deps.invoke("cli_stop_session", { requestId });
      }
    } catch (err) {
      this.deps.toast(cutCodePoints(t("agentic:stopFailed", { message: errorText(err) }), STOP_FAILED_LIMIT), "error");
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

  removeQueued(id: string, key = this.store.activeKey): void {
    if (!key) return;
    this.store.setQueue(
      key,
      this.store.getQueue(key).filter((q) => q.id !== id),
    );
  }

  // A queued prompt sent now: the running turn is stopped, and the prompt goes out when it has
  // ended, or after a grace if the end does not come.
  sendNow(id: string, key = this.store.activeKey): void {
    if (!key) return;
    const prompt = this.store.getQueue(key).find((q) => q.id === id);
    if (!prompt) return;
    this.removeQueued(id, key);
    if (!this.store.isRunning(key)) {
      void this.sendQueued(key, prompt);
      return;
    }
    this.sendNowPending = { key, prompt };
    void this.stop();
    this.deps.setTimeout(() => {
      if (this.sendNowPending?.prompt !== prompt) return;
      this.sendNowPending = null;
      void this.sendQueued(key, prompt);
    }, SEND_NOW_FALLBACK_MS);
  }

  // The open question: from the live steps, else the newest unanswered ask tool message.
  pendingQuestion(): AskQuestion | null {
    const live = this.view.getState().pendingQuestion;
    if (live) return live;
    const msg = this.openAskMessage();
    return msg ? parseQuestion(msg.content || msg.toolResult?.output, t("agentic:askNeedsInput")) : null;
  }

  private openAskMessage(): ChatMessage | null {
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
      for (const turn of this.turns.values()) {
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

  runningTurns(): number {
    return this.turns.size;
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

export const chatController = new ChatController();

export function useChatView<T>(selector: (s: ChatViewState) => T): T {
  return useStore(chatController.view, selector);
}
