// The session history's door: the chat controller's hooks filled, and the window events of the
// sessions panel, the renderer's subagent chip and the page's visibility followed.
import { WINDOW_EVENTS } from "../../frame/windowEvents";
import type { ChatController } from "../chat/chatController";
import { OPEN_SUBSESSION_EVENT } from "../render";
import { useChatSelection } from "../chat/selection";
import { SessionHistory } from "./sessionHistory";
import { useHistoryStore } from "./historyStore";

export { convertRecords, mergeOwnPrompts, readHistoryAnswer, type HistoryRecord } from "./convert";
export { useHistoryStore, type CliSession, type HistoryState } from "./historyStore";
export { engineQuota, quotaReader } from "./quotaCache";
export { SessionHistory } from "./sessionHistory";

export let sessionHistory: SessionHistory | null = null;

export function attachHistory(controller: ChatController, target: Window = window): () => void {
  const history = new SessionHistory(controller);
  sessionHistory = history;
  controller.hooks = {
    reloadSessionList: () => history.reloadSessionList(),
    reloadHistory: (key, options) => history.reloadHistory(key, options),
    openSession: (key, agent) => history.open(key, agent),
  };
  const offs: (() => void)[] = [];
  const on = (name: string, fn: (detail: unknown) => void) => {
    const listener = (e: Event) => fn((e as CustomEvent).detail);
    target.addEventListener(name, listener);
    offs.push(() => target.removeEventListener(name, listener));
  };
  on(WINDOW_EVENTS.agenticToggleCliSessions, () => toggleSessionsPanel(history));
  on(OPEN_SUBSESSION_EVENT, (d) => {
    if (typeof d !== "object" || d === null) return;
    const { id, agent, title } = d as { id?: unknown; agent?: unknown; title?: unknown };
    if (typeof id === "string" && id !== "")
      void history.openChild(id, typeof agent === "string" ? agent : undefined, typeof title === "string" ? title : "");
  });
  const onVisible = () => {
    if (document.visibilityState === "visible") history.resume();
  };
  document.addEventListener("visibilitychange", onVisible);
  offs.push(() => document.removeEventListener("visibilitychange", onVisible));
  offs.push(
    useChatSelection.subscribe((s, prev) => {
      if (!s.loaded) return;
      if (!prev.loaded || s.agent !== prev.agent || s.repoKey !== prev.repoKey) void history.loadModels();
    }),
  );
  if (useChatSelection.getState().loaded) void history.loadModels();
  offs.push(() => history.stop());
  return () => {
    offs.forEach((off) => off());
    if (sessionHistory === history) sessionHistory = null;
  };
}

export function toggleSessionsPanel(history: SessionHistory | null = sessionHistory): void {
  const open = !useHistoryStore.getState().panelOpen;
  useHistoryStore.setState({ panelOpen: open });
  if (open) history?.reloadSessionList();
}
