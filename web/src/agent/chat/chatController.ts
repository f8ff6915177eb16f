// The life of a turn: send, live steps, end, stop, the queue and answers. The chat view is
// created once and only hidden, so this controller lives for the page and keeps running turns,
// listeners and timers whatever is shown.
import { type StoreApi, useStore } from "zustand";
import { invoke as bridgeInvoke, listen as bridgeListen } from "../../frame/bridge";
import { showToast } from "../../frame/toastStore";
import { dispatchWindowEvent, CORE_EVENTS } from "../../frame/windowEvents";
import { i18n } from "../../i18n";
import { loadConnections, remoteCredentials, type SavedConnection } from "../../services/sshConnections";
import { chatSessionStore, type ChatSessionState } from "./chatSessionStore";
// -- composer: Antigravity auto-approval
// -- end composer
import { cutCodePoints } from "./chatText";
import type { ChatMessage } from "../render";
import type { ContinueStep, RunContext } from "./chatTypes";
import { useChatSelection } from "./selection";
import { ChatConversations } from "./chatConversations";
import type { ChatDeps, ChatViewState, HistoryHooks, SendOptions, Turn } from "./chatTurns";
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

export const SEND_NOW_FALLBACK_MS = 1_600;
export const SEND_NOW_AFTER_END_MS = 60;
export { AGENT_SWITCH_OPEN_MS, SEND_PROMPT_EVENT_MS } from "./chatConversations";
const STOP_FAILED_LIMIT = 200;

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

export type { ChatDeps, ChatViewState, HistoryHooks, LiveStats, SendOptions } from "./chatTurns";
export { STREAM_REFRESH_MS } from "./chatTurns";

const errorText = (err: unknown): string => (err instanceof Error ? err.message : String(err));
const t = (key: string, options?: Record<string, unknown>) => i18n.t(key, options);

export class ChatController extends ChatConversations {
  // The control panel's chat, set when the page ties the chat to it: sends a prompt for a
  // "pdl:" repository, answering whether it took it.
  panelSend: ((text: string) => Promise<boolean>) | null = null;
  panelStop: (() => Promise<void>) | null = null;
  // Whether the control panel is still generating an answer; a prompt waits in the composer.
  panelGenerating: () => boolean = () => false;
  private sendNowPending: { key: string; prompt: { text: string; message?: ChatMessage } } | null = null;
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
    sessions: StoreApi<ChatSessionState> = chatSessionStore,
    deps: ChatDeps = defaultDeps,
    hooks: HistoryHooks = { reloadSessionList: () => {}, reloadHistory: async () => {} },
  ) {
    super(sessions, deps, hooks);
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
    this.stream.turns.set(requestId, turn);
    try {
      turn.unlisten = await deps.listen(CORE_EVENTS.cliContinueStep, (payload) => this.stream.onStep(turn, payload));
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
      await this.stream.onAnswer(turn, Array.isArray(steps) ? steps : []);
    } catch (err) {
      this.stream.onFailure(turn, errorText(err));
    } finally {
      this.afterTurn(turn);
    }
  }

  private afterTurn(turn: Turn): void {
    // An answer sent during a run started a newer turn of the same conversation; the older
    // turn's end must leave that one running, its statistics open and its queue waiting.
    if (!this.stream.finish(turn)) return;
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
    this.stream.interrupted.add(requestId);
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

  runningTurns(): number {
    return this.stream.turns.size;
  }
}

export const chatController = new ChatController();

export function useChatView<T>(selector: (s: ChatViewState) => T): T {
  return useStore(chatController.view, selector);
}
