// The chat's conversations on the control panel: its repositories and providers, its task hub
// with the streamed answers, sending, approving, stopping and the panel's git changes. One per
// page (`panelChat`); what it reaches outside comes in a `PanelDeps` value, so the tests run it
// on fakes and a clock of their own.
import type { HubConnection } from "@microsoft/signalr";
import { create, type StoreApi, type UseBoundStore } from "zustand";
import { i18n } from "../../i18n";
import { loadSetting, parseJsonArray, saveSetting } from "../../frame/settings";
import { showToast, type ToastType } from "../../frame/toastStore";
import { buildHub, HubClient, pageTaskHub, setPageTaskHub } from "../../services/hubs/hubClient";
import { invokeWhenReady, pageClock, sleep, type HubClock } from "../../services/hubs/hubRules";
import {
  panDrelRequest,
  readPanDrelConnection,
  type PanDrelConnection,
  type PanDrelRequestOptions,
} from "../../services/panDrel";
import type { RepoTarget } from "../chat/chatTypes";
import type { ChatMessage } from "../render";
import {
  applyChunk,
  approvalOf,
  choosePanelProviders,
  gitStatusOf,
  needsNewConversation,
  normalizeConversation,
  providersOf,
  repositoriesOf,
  TOOL_OUTPUT_MAX,
  withToolResult,
  type PanelConversation,
  type PanelGitStatus,
  type PanelProvider,
  type PanelRepository,
  type PendingApproval,
} from "./panelStream";

const t = (key: string, options?: Record<string, unknown>) => i18n.t(key, options);

export const PROVIDERS_CACHE_KEY = "localAiProviders";
export const LISTS_ATTEMPTS = 3;
export const LISTS_GAP_MS = 800;
export const CONVERSATIONS_ATTEMPTS = 3;
export const CONVERSATIONS_GAP_MS = 500;
export const CREATE_SETTLE_MS = 100;
export const SEND_DELAY_MS = 10;
export const GIT_POLL_MS = 30000;

export interface PanelChatState {
  connected: boolean;
  conversations: PanelConversation[];
  active: PanelConversation | null;
  messages: ChatMessage[];
  generating: boolean;
  pendingApproval: PendingApproval | null;
  cliOutput: string[];
  sending: boolean;
  repositories: PanelRepository[];
  providers: PanelProvider[];
}

export interface PanelDeps {
  connection(): Promise<PanDrelConnection>;
  request<T>(url: string, key: string, path: string, options?: PanDrelRequestOptions): Promise<T>;
  clock: HubClock;
  toast(message: string, type: ToastType): void;
  loadCachedProviders(): Promise<unknown[]>;
  cacheProviders(list: PanelProvider[]): void;
  hubClient(): HubClient;
  buildTaskHub(url: string, key: string): HubConnection;
  // Runs `fn` before the next drawing (the next animation frame, or soon when none come).
  frame(fn: () => void): void;
}

const pageFrame = (fn: () => void) => {
  if (
    typeof document !== "undefined" &&
    document.visibilityState === "visible" &&
    typeof requestAnimationFrame === "function"
  )
    requestAnimationFrame(fn);
  else setTimeout(fn, 16);
};

export const pageDeps: PanelDeps = {
  connection: readPanDrelConnection,
  request: panDrelRequest,
  clock: pageClock,
  toast: showToast,
  loadCachedProviders: () => loadSetting(PROVIDERS_CACHE_KEY, parseJsonArray, []),
  cacheProviders: (list) => saveSetting(PROVIDERS_CACHE_KEY, list),
  hubClient: () => new HubClient(),
  // This mode's own task hub sends no credentials (cookies); the key still goes as the token.
  buildTaskHub: (url, key) => buildHub(url, key, false),
  frame: pageFrame,
};

export const panelRepoTarget = (r: PanelRepository): RepoTarget => ({
  key: `pdl:${r.path}`,
  name: r.name,
  path: r.path,
  mode: "pandrel",
});

const errorText = (err: unknown) => (err instanceof Error ? err.message : String(err));

export interface PanelPrompt {
  text: string;
  agent: string;
  agentName: string;
  providerId: string;
  modelId: string;
  // The chosen panel repository's path; empty for other repositories.
  workingDirectory: string;
}

export class PanelChat {
  readonly store: UseBoundStore<StoreApi<PanelChatState>>;
  hubs: HubClient | null = null;
  private taskHub: HubConnection | null = null;
  // The group this page follows: "agent-<id>" of the active conversation.
  private joined: string | null = null;

  constructor(readonly deps: PanelDeps = pageDeps) {
    this.store = create<PanelChatState>()(() => ({
      connected: false,
      conversations: [],
      active: null,
      messages: [],
      generating: false,
      pendingApproval: null,
      cliOutput: [],
      sending: false,
      repositories: [],
      providers: [],
    }));
  }

  get state(): PanelChatState {
    return this.store.getState();
  }

  private set(patch: Partial<PanelChatState> | ((s: PanelChatState) => Partial<PanelChatState>)): void {
    this.store.setState(patch);
  }

  private async call<T>(path: string, options?: PanDrelRequestOptions): Promise<T> {
    const { url, apiKey } = await this.deps.connection();
    if (!url || !apiKey) throw new Error("Pandrel is not configured");
    return this.deps.request<T>(url, apiKey, path, options);
  }

  // The chat's first load: lists, hubs, conversations, providers.
  async load(): Promise<void> {
    try {
      const { url, apiKey } = await this.deps.connection();
      if (!url || !apiKey) {
        await this.useCachedProviders();
        return;
      }
      await this.loadLists();
      try {
        const hubs = this.deps.hubClient();
        this.hubs = hubs;
        await hubs.connect(url, apiKey);
        if (hubs.connected) this.deps.toast(t("agentic:terminalHubConnected"), "success");
      } catch {
        // The chat works without the terminal hub.
      }
      if (!this.state.connected) {
        await this.connectTaskHub().catch((err) => console.warn(`[Pandrel] task hub: ${errorText(err)}`));
      }
      await this.loadConversations();
      await this.reloadProviders();
    } catch {
      if (this.state.providers.length === 0) await this.useCachedProviders();
    }
  }

  private async useCachedProviders(): Promise<void> {
    const cached = providersOf(await this.deps.loadCachedProviders().catch(() => []));
    if (cached.length > 0) this.set({ providers: cached });
  }

  private async loadLists(): Promise<void> {
    for (let attempt = 1; attempt <= LISTS_ATTEMPTS; attempt++) {
      try {
        const [repos, settings] = await Promise.all([
          this.call("/api/v2/AICodingChat/GetAvailableRepositories"),
          this.call("/api/v2/AIProvider/GetProvidersSettings?lang=en"),
        ]);
        this.set({ repositories: repositoriesOf(repos) });
        const providers = choosePanelProviders(null, settings);
        if (providers.length > 0) {
          this.set({ providers });
          this.deps.cacheProviders(providers);
        }
        return;
      } catch {
        if (attempt < LISTS_ATTEMPTS) await sleep(this.deps.clock, LISTS_GAP_MS);
      }
    }
  }

  // The providers: the CLI proxy's, else the panel's settings, else the last list cached.
  async reloadProviders(): Promise<void> {
    const { url, apiKey } = await this.deps.connection();
    if (!url || !apiKey) return this.useCachedProviders();
    try {
      const proxy = await this.call("/api/v2.0/AiCli/GetCliProxyConfig?toolName=OpenCodeCLI&refresh=true").catch(
        () => null,
      );
      let providers = choosePanelProviders(proxy, null);
      if (providers.length === 0)
        providers = choosePanelProviders(null, await this.call("/api/v2/AIProvider/GetProvidersSettings?lang=en"));
      if (providers.length > 0) {
        this.set({ providers });
        this.deps.cacheProviders(providers);
      } else {
        await this.useCachedProviders();
      }
    } catch {
      await this.useCachedProviders();
    }
  }

  async connectTaskHub(): Promise<void> {
    const { url, apiKey } = await this.deps.connection();
    if (!url || !apiKey) throw new Error("Pandrel URL or API key is missing (Settings → Advanced)");
    const shared = pageTaskHub();
    let hub: HubConnection;
    if (shared && shared.state === "Connected") {
      hub = shared;
      this.addHandlers(hub);
    } else {
      hub = this.deps.buildTaskHub(`${url.replace(/\/+$/, "")}/taskhub`, apiKey);
      this.addHandlers(hub);
      await hub.start();
      setPageTaskHub(hub);
    }
    this.taskHub = hub;
    this.set({ connected: true });
    hub.onclose(() => {
      if (this.taskHub === hub) this.set({ connected: false });
    });
    hub.onreconnected(() => {
      if (this.taskHub !== hub) return;
      this.set({ connected: true });
      // Groups are the connection's: a new connection joins again.
      if (this.joined) void invokeWhenReady(hub, "JoinTaskGroup", [this.joined], this.deps.clock).catch(() => {});
    });
  }

  private handlersOn = new WeakSet<HubConnection>();
  private addHandlers(hub: HubConnection): void {
    if (this.handlersOn.has(hub)) return;
    this.handlersOn.add(hub);
    hub.on("StreamChunk", (chunk: unknown) => this.queue({ chunk }));
    hub.on("ToolApprovalRequired", (raw: unknown) => this.queue({ approval: raw }));
    hub.on("ToolResult", (raw: unknown) => this.queue({ result: raw }));
  }

  // A stream of chunks costs one store write per frame: they are folded in together, in order.
  private pending: { chunk?: unknown; approval?: unknown; result?: unknown }[] = [];
  private queue(item: { chunk?: unknown; approval?: unknown; result?: unknown }): void {
    this.pending.push(item);
    if (this.pending.length === 1) this.deps.frame(() => this.flush());
  }

  private flush(): void {
    const items = this.pending;
    this.pending = [];
    if (items.length === 0) return;
    const s = this.state;
    let next = { messages: s.messages, pendingApproval: s.pendingApproval, cliOutput: s.cliOutput };
    const now = this.deps.clock.now();
    for (const item of items) {
      if ("chunk" in item) next = applyChunk(next, item.chunk, now);
      else if ("approval" in item)
        next = { ...next, pendingApproval: approvalOf(item.approval) ?? next.pendingApproval };
      else next = { ...next, messages: withToolResult(next.messages, item.result) };
    }
    this.set(next);
  }

  // Follows one conversation's group: the one followed before is left, so its late chunks
  // never reach the conversation shown.
  private async follow(id: string | null): Promise<void> {
    const group = id ? `agent-${id}` : null;
    if (group === this.joined) return;
    const old = this.joined;
    this.joined = group;
    const hub = this.taskHub;
    if (!hub) return;
    if (old) await invokeWhenReady(hub, "LeaveTaskGroup", [old], this.deps.clock).catch(() => {});
    if (group) await invokeWhenReady(hub, "JoinTaskGroup", [group], this.deps.clock).catch(() => {});
  }

  // Bumped by every selection, clearing and created conversation: a selection whose reading
  // finishes after another of them is dropped, so the last choice is the one shown.
  private shown = 0;

  private activate(conv: PanelConversation | null): void {
    // Chunks not yet drawn belong to the conversation being left.
    this.pending = [];
    this.set({ active: conv, messages: conv?.messages ?? [], pendingApproval: null, cliOutput: [], generating: false });
  }

  async loadConversations(): Promise<void> {
    for (let attempt = 1; attempt <= CONVERSATIONS_ATTEMPTS; attempt++) {
      try {
        const answer = await this.call<{ isSuccess?: boolean; returnObject?: unknown }>(
          "/api/v2/AIAgent/GetConversations",
        );
        if (answer?.isSuccess && Array.isArray(answer.returnObject)) {
          const list = answer.returnObject.map(normalizeConversation).filter((c): c is PanelConversation => c !== null);
          this.set({ conversations: list });
        }
        return;
      } catch {
        if (attempt < CONVERSATIONS_ATTEMPTS) await sleep(this.deps.clock, CONVERSATIONS_GAP_MS);
      }
    }
  }

  // Answers whether it is the one shown (false: another was chosen while it was read).
  async select(id: string): Promise<boolean> {
    const shown = ++this.shown;
    const answer = await this.call<{ isSuccess?: boolean; returnObject?: unknown; message?: unknown }>(
      `/api/v2/AIAgent/GetConversation?id=${encodeURIComponent(id)}`,
    );
    const conv = answer?.isSuccess ? normalizeConversation(answer.returnObject) : null;
    if (shown !== this.shown) return false;
    // What the sidebar asked for cannot be shown: the panel's reason, never a silent nothing.
    if (!conv)
      throw new Error(
        typeof answer?.message === "string" && answer.message ? answer.message : "Conversation not found",
      );
    this.keepShown();
    this.activate(conv);
    await this.follow(conv.id);
    return true;
  }

  // The shown messages go back into their conversation in the list before another is shown.
  private keepShown(): void {
    const { active, messages } = this.state;
    if (!active) return;
    this.set((s) => ({ conversations: s.conversations.map((c) => (c.id === active.id ? { ...c, messages } : c)) }));
  }

  // The chat changed agent or started a new conversation.
  clear(): void {
    this.shown++;
    this.keepShown();
    this.activate(null);
    void this.follow(null);
  }

  // A prompt for the panel: false when it was not taken (it goes back into the composer).
  async send(prompt: PanelPrompt): Promise<boolean> {
    if (!this.state.connected) {
      this.deps.toast(t("agentic:notConnected"), "error");
      return false;
    }
    if (this.state.generating || this.state.sending) return false;
    this.set({ sending: true });
    try {
      const chosen = { agent: prompt.agent, providerId: prompt.providerId, modelId: prompt.modelId };
      if (needsNewConversation(this.state.active, chosen)) {
        if (this.state.active) this.clear();
        let created: PanelConversation | null = null;
        try {
          const answer = await this.call<{ isSuccess?: boolean; returnObject?: unknown }>(
            "/api/v2/AIAgent/CreateConversation",
            {
              method: "POST",
              body: {
                agentType: prompt.agent,
                providerId: prompt.providerId,
                modelId: prompt.modelId,
                workingDirectory: prompt.workingDirectory,
                title: `Chat with ${prompt.agentName}`,
              },
            },
          );
          created = answer?.isSuccess ? normalizeConversation(answer.returnObject) : null;
        } catch {
          created = null;
        }
        if (!created) {
          this.deps.toast(t("agentic:failedCreateConversation"), "error");
          return false;
        }
        const conv: PanelConversation = {
          ...created,
          agentType: created.agentType || prompt.agent,
          providerId: created.providerId || prompt.providerId,
          modelId: created.modelId || prompt.modelId,
        };
        this.set((s) => ({ conversations: [conv, ...s.conversations.filter((c) => c.id !== conv.id)] }));
        this.shown++;
        this.activate(conv);
        // A created conversation's group is joined before its first message, as a selected one's is.
        await this.follow(conv.id);
        await sleep(this.deps.clock, CREATE_SETTLE_MS);
      }
      // The step ends once the message is posted: another conversation may be started while
      // this one's answer is still coming.
      const { answered } = await this.postMessage(prompt);
      this.set({ sending: false });
      await answered;
      return true;
    } catch {
      this.deps.toast(t("errors:general"), "error");
      return true;
    } finally {
      this.set({ sending: false });
    }
  }

  // Posts the message; answers the handling of its answer (wrapped: an async function would
  // wait for a promise it returns).
  private async postMessage(prompt: PanelPrompt): Promise<{ answered: Promise<void> }> {
    const conv = this.state.active;
    if (!conv || this.state.generating) return { answered: Promise.resolve() };
    const now = this.deps.clock.now();
    const user: ChatMessage = {
      id: `user-${now}`,
      role: "user",
      content: prompt.text,
      timestamp: now,
      status: "completed",
      modelId: prompt.modelId,
    };
    const placeholder: ChatMessage = {
      id: `asst-${now}`,
      role: "assistant",
      content: "",
      timestamp: now,
      status: "streaming",
    };
    this.set((s) => ({ generating: true, cliOutput: [], messages: [...s.messages, user, placeholder] }));
    await sleep(this.deps.clock, SEND_DELAY_MS);
    // The answer belongs to this conversation: when another is shown by then, it goes into this
    // one's copy in the list, never into the one shown.
    const finish = (edit: (messages: ChatMessage[]) => ChatMessage[]) => {
      if (this.state.active?.id === conv.id) {
        this.set((s) => ({ messages: edit(s.messages), generating: false }));
      } else {
        this.set((s) => ({
          conversations: s.conversations.map((c) => (c.id === conv.id ? { ...c, messages: edit(c.messages) } : c)),
        }));
      }
    };
    const answered = this.call<{ returnObject?: { text?: unknown }; text?: unknown }>("/api/v2/AIAgent/SendMessage", {
      method: "POST",
      body: { conversationId: conv.id, message: prompt.text, stream: true },
    }).then(
      (answer) => {
        const text =
          typeof answer?.returnObject?.text === "string"
            ? answer.returnObject.text
            : typeof answer?.text === "string"
              ? answer.text
              : "";
        finish((messages) => completeLast(messages, text));
      },
      (err) => finish((messages) => failLast(messages, errorText(err))),
    );
    return { answered };
  }

  async approve(approved: boolean): Promise<void> {
    const a = this.state.pendingApproval;
    const conv = this.state.active;
    this.set({ pendingApproval: null });
    if (!a || !conv) return;
    await this.call("/api/v2/AIAgent/ApproveToolCall", {
      method: "POST",
      body: { conversationId: conv.id, callId: a.callId, approved },
    }).catch(() => {});
  }

  async stop(): Promise<void> {
    const conv = this.state.active;
    this.set((s) => ({
      generating: false,
      messages: s.messages.map((m) => (m.status === "streaming" ? { ...m, status: "completed" } : m)),
    }));
    if (conv)
      await this.call(`/api/v2/AIAgent/StopGeneration?conversationId=${encodeURIComponent(conv.id)}`, {
        method: "POST",
      }).catch(() => {});
  }

  async remove(id: string): Promise<void> {
    await this.call(`/api/v2/AIAgent/DeleteConversation?conversationId=${encodeURIComponent(id)}`, { method: "POST" });
    this.set((s) => ({ conversations: s.conversations.filter((c) => c.id !== id) }));
    if (this.state.active?.id === id) this.clear();
  }

  async rename(id: string, title: string): Promise<void> {
    const trimmed = title.trim();
    if (!trimmed) return;
    this.set((s) => ({
      conversations: s.conversations.map((c) => (c.id === id ? { ...c, title: trimmed } : c)),
      active: s.active?.id === id ? { ...s.active, title: trimmed } : s.active,
    }));
    await this.call("/api/v2/AIAgent/RenameConversation", {
      method: "POST",
      body: { conversationId: id, title: trimmed },
    }).catch(() => {});
  }

  async gitStatus(dir: string): Promise<PanelGitStatus | null> {
    return gitStatusOf(await this.call("/api/v2/TerminalHub/git_status", { method: "POST", body: { dir } }));
  }

  async disconnect(): Promise<void> {
    const hub = this.taskHub;
    this.taskHub = null;
    this.joined = null;
    this.set({ connected: false });
    if (hub && pageTaskHub() === hub && !this.hubs?.taskHubConnection) setPageTaskHub(null);
    await this.hubs?.disconnect();
    this.hubs = null;
    if (hub && hub !== pageTaskHub()) await hub.stop().catch(() => {});
  }
}

// The answer's text completes the last assistant message (else what streamed, else "No response").
export function completeLast(messages: ChatMessage[], text: string): ChatMessage[] {
  const i = messages.map((m) => m.role).lastIndexOf("assistant");
  if (i < 0) return messages;
  const m = messages[i];
  const content = text || m.content || "No response";
  const out = messages.slice();
  out[i] = { ...m, content, status: "completed" };
  return out.map((x) => (x.status === "streaming" ? { ...x, status: "completed" } : x));
}

export function failLast(messages: ChatMessage[], error: string): ChatMessage[] {
  const m = messages.at(-1);
  if (!m || m.role !== "assistant" || m.status !== "streaming") return messages;
  return [
    ...messages.slice(0, -1),
    { ...m, content: `Error: Failed to send message. ${error}`.slice(0, TOOL_OUTPUT_MAX), status: "error" },
  ];
}

export const panelChat = new PanelChat();
