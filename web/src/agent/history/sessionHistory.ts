// The chat's session history: the agent's sessions for the chosen repository, a session's
// transcript read page by page into the chat's conversations, the children of an OpenCode
// session, the agent's models and the model rule. It fills the chat controller's history hooks.
import type { StoreApi } from "zustand";
import { invoke as bridgeInvoke } from "../../frame/bridge";
import { showToast, type ToastType } from "../../frame/toastStore";
import { i18n } from "../../i18n";
import { loadConnections, remoteCredentials, type SavedConnection } from "../../services/sshConnections";
import type { ChatController } from "../chat/chatController";
import type { RepoTarget } from "../chat/chatTypes";
import { agentHas } from "../../services/agentCatalog";
import { useChatSelection } from "../chat/selection";
import { type LocalModel, matchModel, modelRuleChoice } from "../composer/models";
import { convertRecords, mergeOwnPrompts, newestModel, readHistoryAnswer } from "./convert";
import { childChip, childRail, childrenSignature, childPollDelay } from "./children";
import { type CliSession, type HistoryState, useHistoryStore } from "./historyStore";

export const EMPTY_LIST_RETRY_MS = 450;
export const FAILED_LIST_RETRY_MS = 600;
export const OPENCODE_LIST_MS = 10_000;
export const LOADING_TOAST_MS = 8_000;

export interface HistoryDeps {
  invoke<T>(cmd: string, args: Record<string, unknown>): Promise<T>;
  now(): number;
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
  toast(message: string, type: ToastType): void;
  loadConnections(): Promise<SavedConnection[]>;
  visible(): boolean;
}

export const defaultHistoryDeps: HistoryDeps = {
  invoke: (cmd, args) => bridgeInvoke(cmd, args),
  now: () => Date.now(),
  setTimeout: (fn, ms) => globalThis.setTimeout(fn, ms),
  clearTimeout: (h) => globalThis.clearTimeout(h as ReturnType<typeof setTimeout>),
  toast: (m, type) => showToast(m, type),
  loadConnections,
  visible: () => typeof document === "undefined" || document.visibilityState !== "hidden",
};

const t = (key: string, options?: Record<string, unknown>) => i18n.t(key, options);
const errorText = (err: unknown): string => (err instanceof Error ? err.message : String(err));
const idOf = (key: string) => (key.startsWith("cli:") ? key.slice(4) : key);

export interface Remote {
  host: string;
  port: number;
  username: string;
  password: string | null;
  keyPath: string | null;
}

export const remoteArgs = (c: SavedConnection): Remote => ({
  host: c.host,
  port: c.port || 22,
  username: c.username,
  ...remoteCredentials(c),
});

export class SessionHistory {
  private listSerial = 0;
  private modelSerial = 0;
  private listTimer: unknown = null;
  private childTimer: unknown = null;
  private childSig = "";

  constructor(
    private chat: ChatController,
    private deps: HistoryDeps = defaultHistoryDeps,
    readonly store: StoreApi<HistoryState> = useHistoryStore,
  ) {}

  private get state(): HistoryState {
    return this.store.getState();
  }

  private set(patch: Partial<HistoryState>): void {
    this.store.setState(patch);
  }

  private sleep(ms: number): Promise<void> {
    return new Promise((resolve) => this.deps.setTimeout(resolve, ms));
  }

  // The repository a read may use: local or SSH, with an absolute path.
  private readableRepo(): RepoTarget | null {
    const repo = this.chat.repoByKey(useChatSelection.getState().repoKey);
    if (!repo || repo.mode === "pandrel" || !repo.path.startsWith("/")) return null;
    return repo;
  }

  private async connectionOf(repo: RepoTarget): Promise<SavedConnection | null> {
    if (repo.mode !== "ssh" || repo.sshConnId === undefined) return null;
    const list = await this.deps.loadConnections().catch(() => [] as SavedConnection[]);
    return list.find((c) => c.id === repo.sshConnId) ?? null;
  }

  // The command and arguments of one read of the agent's store, local or on the host; null for
  // an SSH repository whose connection is gone.
  private async target(
    repo: RepoTarget,
    local: string,
    ssh: string,
    args: Record<string, unknown>,
  ): Promise<[string, Record<string, unknown>] | null> {
    if (repo.mode !== "ssh") return [local, args];
    const c = await this.connectionOf(repo);
    return c ? [ssh, { ...args, ...remoteArgs(c) }] : null;
  }

  // ---- Session list ----

  reloadSessionList(): void {
    void this.loadList();
  }

  async loadList(): Promise<void> {
    const serial = ++this.listSerial;
    const agent = useChatSelection.getState().agent;
    const repo = this.readableRepo();
    this.scheduleOpencodeList(agent, repo);
    if (!repo) {
      this.set({ listed: [], listedAgent: agent, listLoading: false });
      return;
    }
    this.set({ listLoading: true });
    const call = await this.target(repo, "cli_list_sessions", "cli_list_sessions_ssh", { agent, path: repo.path });
    const read = async (): Promise<CliSession[]> => {
      if (!call) return [];
      const answer = await this.deps.invoke<unknown>(call[0], call[1]);
      return Array.isArray(answer) ? (answer.filter((x) => x && typeof x.id === "string") as CliSession[]) : [];
    };
    let list: CliSession[] | null = null;
    try {
      list = await read();
      if (list.length === 0) {
        await this.sleep(EMPTY_LIST_RETRY_MS);
        if (serial !== this.listSerial) return;
        list = await read();
      }
    } catch (err) {
      console.warn(`session list: ${errorText(err)}`);
      await this.sleep(FAILED_LIST_RETRY_MS);
      if (serial !== this.listSerial) return;
      list = await read().catch(() => null);
    }
    if (serial !== this.listSerial) return;
    this.set(list === null ? { listLoading: false } : { listed: list, listedAgent: agent, listLoading: false });
  }

  private scheduleOpencodeList(agent: string, repo: RepoTarget | null): void {
    if (this.listTimer !== null) this.deps.clearTimeout(this.listTimer);
    this.listTimer = null;
    if (!agentHas(agent, "liveSessions") || !repo) return;
    this.listTimer = this.deps.setTimeout(() => {
      this.listTimer = null;
      if (this.deps.visible() && !this.state.panelOpen) this.reloadSessionList();
      else this.scheduleOpencodeList(useChatSelection.getState().agent, this.readableRepo());
    }, OPENCODE_LIST_MS);
  }

  // ---- Opening ----

  // Opens "cli:<id>" (a listed session, a child, or one named by an event).
  async open(key: string, givenAgent?: string): Promise<void> {
    const id = idOf(key);
    // A conversation of this page running that session is the live one: no read of the store.
    const live = Object.values(this.chat.sessions.getState().sessions).find(
      (c) => c.running && c.messages.length > 0 && (c.key === key || c.cliSessionId === id),
    );
    if (live) {
      this.chat.setActiveKey(live.key);
      this.chat.view.setState({
        currentTask: { key: live.key, repoKey: live.context?.repoKey ?? useChatSelection.getState().repoKey ?? "" },
      });
      this.set({ panelOpen: false });
      return;
    }
    const listed = this.state.listed.find((s) => s.id === id);
    const agent = listed?.agent || givenAgent || this.state.listedAgent || useChatSelection.getState().agent;
    if (listed?.parent_id) {
      this.set({
        openChild: { id, parentId: listed.parent_id, agent, title: listed.title ?? "" },
        rootParent: listed.parent_id,
      });
    } else {
      this.set({ openChild: null, rootParent: id });
    }
    this.childSig = "";
    this.pollChildren();
    this.makeActive(`cli:${id}`, id, agent);
    if (listed?.model) this.applyModel(listed.model);
    this.set({ panelOpen: false });
    await this.readFirst(id, agent, { silent: false, allowRunning: false });
  }

  // A child session from a tool call or the rail; its parent is the root whose children show.
  async openChild(id: string, agent: string | undefined, title: string): Promise<void> {
    const st = this.state;
    let parentId = st.rootParent;
    if (!parentId && st.openChild && st.openChild.id !== id) {
      parentId = st.openChild.parentId;
      this.set({ rootParent: parentId });
    }
    const a = agent || useChatSelection.getState().agent;
    this.set({ openChild: { id, parentId: parentId ?? "", agent: a, title } });
    this.makeActive(`cli:${id}`, id, a);
    await this.readFirst(id, a, { silent: false, allowRunning: false });
  }

  async backToParent(): Promise<void> {
    const child = this.state.openChild;
    if (!child) return;
    this.set({ openChild: null });
    const parent = child.parentId || this.state.rootParent;
    if (!parent) return;
    this.makeActive(`cli:${parent}`, parent, child.agent);
    await this.readFirst(parent, child.agent, { silent: false, allowRunning: false });
  }

  private makeActive(key: string, id: string, agent: string): void {
    const store = this.chat.sessions.getState();
    store.ensure(key);
    store.patch(key, { cliSessionId: id, agent });
    this.chat.setActiveKey(key);
    this.chat.view.setState({ currentTask: { key, repoKey: useChatSelection.getState().repoKey ?? "" } });
  }

  // ---- Reading ----

  // The chat's hook: a conversation's transcript read again (after a turn, on refresh).
  async reloadHistory(key: string, options: { silent: boolean; allowRunning: boolean }): Promise<void> {
    const session = this.chat.sessions.getState().sessions[key];
    const id = key.startsWith("cli:") ? key.slice(4) : session?.cliSessionId;
    if (!id) return;
    await this.readFirst(id, session?.agent ?? session?.context?.agent ?? undefined, options, key);
  }

  async readFirst(
    rawId: string,
    agentIn: string | undefined,
    o: { silent: boolean; allowRunning: boolean },
    keyIn?: string,
  ): Promise<void> {
    const id = idOf(rawId);
    const key = keyIn ?? `cli:${id}`;
    const agent = agentIn || useChatSelection.getState().agent;
    const repo = this.readableRepo();
    if (!repo) {
      this.deps.toast(t("agentic:historyNeedsRepoPath"), "error");
      return;
    }
    const store = this.chat.sessions.getState();
    const held = store.sessions[key];
    if (held?.running && held.messages.length > 0 && !o.allowRunning) {
      this.chat.setActiveKey(key);
      return;
    }
    const call = await this.target(repo, "cli_read_session", "cli_read_session_ssh", {
      agent,
      path: repo.path,
      sessionId: id,
      skipNewest: 0,
    });
    if (!call) {
      this.deps.toast(t("agentic:sshConnectionNotFound"), "error");
      return;
    }
    let slow: unknown = null;
    if (!o.silent) {
      this.set({ loadingFirst: key });
      slow = this.deps.setTimeout(() => this.deps.toast(t("agentic:loadingHistory"), "info"), LOADING_TOAST_MS);
    }
    try {
      const page = readHistoryAnswer(await this.deps.invoke<unknown>(call[0], call[1]));
      this.set({
        pages: {
          ...this.state.pages,
          [key]: { hasMore: page.hasMore, loaded: page.records.length, loadingOlder: false },
        },
      });
      if (page.records.length === 0) {
        this.makeActive(key, id, agent);
        if (!o.silent) this.deps.toast(t("agentic:noTranscript"), "info");
        return;
      }
      const converted = convertRecords(page.records, {
        now: this.deps.now(),
        idPrefix: "cli-hist-",
        older: false,
        askFallback: t("agentic:askNeedsInput"),
      });
      const existing = this.chat.sessions.getState().sessions[key]?.messages ?? [];
      const messages = mergeOwnPrompts(converted.messages, existing);
      const s = this.chat.sessions.getState();
      s.ensure(key);
      s.patch(key, { cliSessionId: id, agent });
      // A quiet read after a turn must not take away what the turn drew: some stores keep no
      // reasoning or tool calls, and the live transcript is then the fuller one.
      if (!(o.silent && messages.length < existing.length)) s.setMessages(key, messages);
      const usage = converted.usage ?? page.usage;
      if (usage) this.chat.view.setState((v) => ({ usage: { ...v.usage, [key]: usage } }));
      if (converted.question) this.chat.view.setState({ pendingQuestion: converted.question });
      const model = newestModel(messages);
      if (model) this.applyModel(model);
      if (!o.silent) {
        const n = page.records.length;
        this.deps.toast(
          page.truncated ? t("agentic:loadedMessagesTrimmed", { count: n }) : t("agentic:loadedMessages", { count: n }),
          page.truncated ? "info" : "success",
        );
      }
    } catch (err) {
      this.deps.toast(t("agentic:failedLoadHistory", { message: errorText(err) }), "error");
    } finally {
      if (slow !== null) this.deps.clearTimeout(slow);
      if (this.state.loadingFirst === key) this.set({ loadingFirst: null });
    }
  }

  // The next older page of the active conversation, put before what is shown.
  async loadOlder(key: string): Promise<void> {
    const page = this.state.pages[key];
    if (!page || !page.hasMore || page.loadingOlder) return;
    const session = this.chat.sessions.getState().sessions[key];
    const id = key.startsWith("cli:") ? key.slice(4) : session?.cliSessionId;
    const repo = this.readableRepo();
    if (!id || !repo) return;
    const agent = session?.agent ?? useChatSelection.getState().agent;
    const setPage = (p: Partial<typeof page>) =>
      this.set({ pages: { ...this.state.pages, [key]: { ...this.state.pages[key], ...p } } });
    setPage({ loadingOlder: true });
    try {
      const call = await this.target(repo, "cli_read_session", "cli_read_session_ssh", {
        agent,
        path: repo.path,
        sessionId: id,
        skipNewest: page.loaded,
      });
      if (!call) return;
      const answer = readHistoryAnswer(await this.deps.invoke<unknown>(call[0], call[1]));
      if (answer.records.length === 0) {
        setPage({ hasMore: false });
        return;
      }
      const converted = convertRecords(answer.records, {
        now: this.deps.now(),
        idPrefix: `cli-hist-${this.deps.now()}-`,
        older: true,
      });
      const current = this.chat.sessions.getState().sessions[key]?.messages ?? [];
      this.chat.sessions.getState().setMessages(key, [...converted.messages, ...current]);
      setPage({ hasMore: answer.hasMore, loaded: page.loaded + answer.records.length });
    } catch (err) {
      this.deps.toast(t("agentic:failedLoadHistory", { message: errorText(err) }), "error");
    } finally {
      setPage({ loadingOlder: false });
    }
  }

  // ---- Models ----

  async loadModels(): Promise<void> {
    const serial = ++this.modelSerial;
    const agent = useChatSelection.getState().agent;
    const repo = this.chat.repoByKey(useChatSelection.getState().repoKey);
    this.set({ models: [], modelsLoading: true, modelError: "" });
    try {
      let list: unknown = [];
      if (repo?.mode === "ssh") {
        const c = await this.connectionOf(repo);
        list = c ? await this.deps.invoke<unknown>("cli_list_local_models_ssh", { agent, ...remoteArgs(c) }) : [];
      } else {
        list = await this.deps.invoke<unknown>("cli_list_local_models", { agent });
      }
      if (serial !== this.modelSerial) return;
      const models = (Array.isArray(list) ? list : []).filter((m) => m && typeof m.id === "string") as LocalModel[];
      this.set({ models, modelsLoading: false });
    } catch (err) {
      if (serial !== this.modelSerial) return;
      this.set({ models: [], modelsLoading: false, modelError: errorText(err) });
    }
  }

  // The view's model rule for an id from a session or transcript.
  applyModel(name: string): void {
    const models = this.state.models;
    const sel = useChatSelection.getState();
    const hit = matchModel(name, models, sel.provider || undefined);
    if (!hit) return;
    const choice = modelRuleChoice(
      hit.id,
      models.map((m) => m.id),
      sel.provider,
    );
    sel.chooseModel(choice.provider, choice.model, choice.variant ?? sel.variant);
  }

  // ---- Children of an OpenCode session ----

  private pollChildren(): void {
    if (this.childTimer !== null) this.deps.clearTimeout(this.childTimer);
    this.childTimer = null;
    const parent = this.state.rootParent;
    if (!parent || !agentHas(useChatSelection.getState().agent, "liveSessions")) {
      if (this.state.children.length) this.set({ children: [] });
      return;
    }
    const round = async () => {
      this.childTimer = null;
      if (this.state.rootParent !== parent) return;
      if (this.deps.visible()) {
        try {
          const list = await this.deps.invoke<unknown>("cli_list_child_sessions", { parentId: parent });
          if (this.state.rootParent !== parent) return;
          const children = (Array.isArray(list) ? list : []).filter(
            (c) => c && typeof c.id === "string",
          ) as CliSession[];
          const sig = childrenSignature(children);
          if (sig !== this.childSig) {
            this.childSig = sig;
            this.set({ children });
          }
        } catch {
          // The next round tries again.
        }
      }
      if (this.state.rootParent !== parent) return;
      this.childTimer = this.deps.setTimeout(
        () => void round(),
        childPollDelay(this.parentRunning(), this.state.children, this.deps.now()),
      );
    };
    void round();
  }

  parentRunning(): boolean {
    const parent = this.state.rootParent;
    return parent !== null && this.chat.sessions.getState().isCliIdRunning(parent);
  }

  childDisplays(now = this.deps.now()) {
    const open = this.state.openChild?.id ?? null;
    return {
      rail: childRail(this.state.children, open, now),
      chip: childChip(this.state.children, open, this.parentRunning(), now),
    };
  }

  // A page that becomes visible again polls at once rather than at the end of a 10 s wait.
  resume(): void {
    if (this.state.rootParent) this.pollChildren();
  }

  stop(): void {
    if (this.listTimer !== null) this.deps.clearTimeout(this.listTimer);
    if (this.childTimer !== null) this.deps.clearTimeout(this.childTimer);
    this.listTimer = null;
    this.childTimer = null;
  }
}
