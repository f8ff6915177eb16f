// A turn's live stream: its steps drawn into the conversation (batched to a frame), and its end,
// answered, failed or stopped, with the note, toasts and reloads that go with it. The types the
// controller and its parts share live here too.
import type { StoreApi } from "zustand";
import type { ToastType } from "../../frame/toastStore";
import { i18n } from "../../i18n";
import { agentDisplayName } from "../../services/agentCatalog";
import type { SavedConnection } from "../../services/sshConnections";
import type { ChatSessionState } from "./chatSessionStore";
import { cutCodePoints } from "./chatText";
import type { ChangedFile, ChatMessage, ChatPart } from "../render";
import type { ContinueStep, RepoTarget, RunContext } from "./chatTypes";
import type { ContextUsage } from "./contextUsage";
import {
  applyStep,
  attachChangedFiles,
  finalMessages,
  keepLiveIds,
  liveBlock,
  mergeBlock,
  settleParts,
  stepEffects,
  stepFor,
  type TodoItem,
} from "./liveSteps";
import type { AskQuestion } from "./question";

export const STREAM_REFRESH_MS = 12;
const RUN_FAILED_LIMIT = 220;

const t = (key: string, options?: Record<string, unknown>) => i18n.t(key, options);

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

// Filled by the session history (agent/history): the agent's session list and a session's
// transcript, and the opening of a session the page does not hold yet.
export interface HistoryHooks {
  reloadSessionList(): void;
  reloadHistory(key: string, options: { silent: boolean; allowRunning: boolean }): Promise<void>;
  openSession?(key: string, agent?: string): Promise<void>;
}

export interface Turn {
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

/** What a turn's stream reads and writes of the controller. */
export interface TurnHost {
  sessions: StoreApi<ChatSessionState>;
  view: StoreApi<ChatViewState>;
  deps: ChatDeps;
  hooks(): HistoryHooks;
  findChangedFiles(messages: ChatMessage[]): ChangedFile[];
}

export class TurnStream {
  // The running turns by request id, and those the user stopped.
  readonly turns = new Map<string, Turn>();
  readonly interrupted = new Set<string>();

  constructor(private host: TurnHost) {}

  private get deps(): ChatDeps {
    return this.host.deps;
  }

  private get sessions(): StoreApi<ChatSessionState> {
    return this.host.sessions;
  }

  private get store(): ChatSessionState {
    return this.host.sessions.getState();
  }

  private get hooks(): HistoryHooks {
    return this.host.hooks();
  }

  private setView(patch: Partial<ChatViewState> | ((s: ChatViewState) => Partial<ChatViewState>)): void {
    this.host.view.setState(patch);
  }

  private findChangedFiles(messages: ChatMessage[]): ChangedFile[] {
    return this.host.findChangedFiles(messages);
  }

  onStep(turn: Turn, payload: unknown): void {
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

  stopListening(turn: Turn): void {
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

  async onAnswer(turn: Turn, steps: ContinueStep[]): Promise<void> {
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

  onFailure(turn: Turn, message: string): void {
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

  // The turn is over: its listener and timers go. Answers whether it is still the conversation's
  // latest turn (an answer sent during a run starts a newer one).
  finish(turn: Turn): boolean {
    this.interrupted.delete(turn.requestId);
    this.stopListening(turn);
    this.turns.delete(turn.requestId);
    return this.sessions.getState().sessions[turn.key]?.requestId === turn.requestId;
  }
}
