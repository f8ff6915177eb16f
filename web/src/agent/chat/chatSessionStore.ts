// The page's conversations by key ("task:…", "cli:…", "pdl:…"), their queues and the one shown.
import { createStore, type StoreApi, useStore } from "zustand";
import { deriveTitle } from "./chatText";
import type { ChatMessage } from "../render";
import type { ChatSession, QueuedPrompt, RunContext } from "./chatTypes";

export interface ChatSessionState {
  sessions: Record<string, ChatSession>;
  queues: Record<string, QueuedPrompt[]>;
  activeKey: string | null;
  setActiveKey(key: string | null): void;
  ensure(key: string): void;
  setMessages(key: string, messages: ChatMessage[]): void;
  appendMessages(key: string, messages: ChatMessage[]): void;
  patch(key: string, fields: Partial<Omit<ChatSession, "key">>): void;
  beginRun(key: string, requestId: string, context: RunContext): void;
  endRun(key: string): void;
  clear(key: string): void;
  remove(key: string): void;
  setQueue(key: string, list: QueuedPrompt[]): void;
  getQueue(key: string): QueuedPrompt[];
  isRunning(key: string): boolean;
  runningCount(): number;
  isCliIdRunning(id: string): boolean;
}

export function emptySession(key: string, now: number): ChatSession {
  return {
    key,
    messages: [],
    cliSessionId: null,
    running: false,
    requestId: null,
    context: null,
    startedAt: 0,
    updatedAt: now,
    title: "",
    agent: null,
    autoApprove: false,
  };
}

export function createChatSessionStore(now: () => number = Date.now): StoreApi<ChatSessionState> {
  return createStore<ChatSessionState>()((set, get) => {
    const update = (key: string, fn: (s: ChatSession) => ChatSession) =>
      set((st) => {
        const s = st.sessions[key] ?? emptySession(key, now());
        return { sessions: { ...st.sessions, [key]: fn(s) } };
      });
    const withMessages = (s: ChatSession, messages: ChatMessage[]): ChatSession => ({
      ...s,
      messages,
      updatedAt: now(),
      title: s.title || deriveTitle(messages),
    });
    return {
      sessions: {},
      queues: {},
      activeKey: null,
      setActiveKey(key) {
        set({ activeKey: key });
      },
      ensure(key) {
        if (!get().sessions[key]) update(key, (s) => s);
      },
      setMessages(key, messages) {
        update(key, (s) => withMessages(s, messages));
      },
      appendMessages(key, messages) {
        update(key, (s) => withMessages(s, [...s.messages, ...messages]));
      },
      patch(key, fields) {
        update(key, (s) => ({ ...s, ...fields, key, updatedAt: now() }));
      },
      beginRun(key, requestId, context) {
        const t = now();
        update(key, (s) => ({ ...s, running: true, requestId, context, startedAt: t, updatedAt: t }));
      },
      endRun(key) {
        if (!get().sessions[key]) return;
        update(key, (s) => ({ ...s, running: false, requestId: null, updatedAt: now() }));
      },
      clear(key) {
        update(key, (s) => ({
          ...s,
          messages: [],
          cliSessionId: null,
          running: false,
          requestId: null,
          title: "",
          autoApprove: false,
        }));
      },
      remove(key) {
        set((st) => {
          const sessions = { ...st.sessions };
          const queues = { ...st.queues };
          delete sessions[key];
          delete queues[key];
          return { sessions, queues };
        });
      },
      setQueue(key, list) {
        set((st) => ({ queues: { ...st.queues, [key]: list } }));
      },
      getQueue(key) {
        return get().queues[key] ?? [];
      },
      isRunning(key) {
        return get().sessions[key]?.running === true;
      },
      runningCount() {
        return Object.values(get().sessions).filter((s) => s.running).length;
      },
      isCliIdRunning(id) {
        return Object.values(get().sessions).some((s) => s.running && s.cliSessionId === id);
      },
    };
  });
}

export const chatSessionStore = createChatSessionStore();

export function useChatSessions<T>(selector: (state: ChatSessionState) => T): T {
  return useStore(chatSessionStore, selector);
}
