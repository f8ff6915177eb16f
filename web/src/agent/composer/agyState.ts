// The Antigravity chips' state: the projects the CLI knows and the one matched to the chosen
// repository's folder, the project chosen for the next turns (not saved), and the auto-approve
// flag of the conversation the next prompt goes to.
import { useEffect } from "react";
import { create } from "zustand";
import { invoke } from "../../frame/bridge";
import { removeWebStorage, writeWebStorage } from "../../frame/webStorage";
import { agentHas } from "../../services/agentCatalog";
import { chatController, useChatView } from "../chat/chatController";
import { useChatSessions } from "../chat/chatSessionStore";
import { conversationAutoApprove, newTaskKey, targetKey } from "../chat/sendPlan";
import { useChatSelection } from "../chat/selection";
import { type AgyProject, autoApproveWrite, projectArg, projectOf } from "./agyChips";

interface AgyProjectsState {
  projects: AgyProject[];
  matched: AgyProject | null;
  chosen: string;
  // Bumped by every toggle, so the flag read from the page's storage is drawn anew.
  flagTick: number;
}

export const useAgyState = create<AgyProjectsState>()(() => ({
  projects: [],
  matched: null,
  chosen: "auto",
  flagTick: 0,
}));

export function chooseAgyProject(id: string): void {
  const { projects } = useAgyState.getState();
  useAgyState.setState({ chosen: id });
  // The run reads the name the CLI knows the project by.
  useChatSelection.setState({ agyProject: projectArg(id, projects) });
}

// Read while the agent is Antigravity, again when the repository's folder changes; an answer
// for a folder no longer chosen is dropped. Failures give no projects and no match.
export function useAgyProjects(agent: string, path: string | null): void {
  useEffect(() => {
    if (!agentHas(agent, "projects")) return;
    let live = true;
    void invoke<unknown>("cli_list_antigravity_projects").then(
      (list) => {
        if (!live) return;
        const projects = Array.isArray(list) ? list.map(projectOf).filter((p): p is AgyProject => p !== null) : [];
        useAgyState.setState({ projects });
        const { chosen } = useAgyState.getState();
        useChatSelection.setState({ agyProject: projectArg(chosen, projects) });
      },
      () => live && useAgyState.setState({ projects: [] }),
    );
    if (!path) useAgyState.setState({ matched: null });
    else
      void invoke<unknown>("cli_resolve_antigravity_project", { path }).then(
        (p) => live && useAgyState.setState({ matched: projectOf(p) }),
        () => live && useAgyState.setState({ matched: null }),
      );
    return () => {
      live = false;
    };
  }, [agent, path]);
}

// The conversation the next prompt goes to, as sending finds it; none before the first prompt.
const flagKey = (
  activeKey: string | null,
  currentTask: { key: string; repoKey: string } | null,
  repoKey: string | null,
) => targetKey({ activeKey, repoKey, currentTask }, () => null);

export function useAutoApprove(): boolean {
  const activeKey = useChatSessions((s) => s.activeKey);
  const currentTask = useChatView((s) => s.currentTask);
  const repoKey = useChatSelection((s) => s.repoKey);
  const key = flagKey(activeKey, currentTask, repoKey);
  const storeFlag = useChatSessions((s) => (key ? s.sessions[key]?.autoApprove === true : false));
  useAgyState((s) => s.flagTick);
  return key ? conversationAutoApprove(key, storeFlag) : false;
}

export function setAutoApprove(on: boolean): void {
  const sessions = chatController.sessions.getState();
  const view = chatController.view.getState();
  const repoKey = useChatSelection.getState().repoKey;
  let key = flagKey(sessions.activeKey, view.currentTask, repoKey);
  if (!key) {
    // Before the first prompt: the flag waits under the key that prompt will be sent to.
    key = newTaskKey(Date.now());
    chatController.view.setState({ currentTask: { key, repoKey: repoKey ?? "" } });
  }
  const session = sessions.sessions[key];
  if (session) sessions.patch(key, { autoApprove: on });
  const write = autoApproveWrite(key, session?.cliSessionId ?? null);
  for (const k of write.keys) {
    if (on) writeWebStorage(k, "true");
    else removeWebStorage(k);
  }
  useAgyState.setState((s) => ({ flagTick: s.flagTick + 1 }));
  if (write.sessionId)
    void invoke("agy_set_session_auto_approve", { sessionId: write.sessionId, autoApprove: on }).catch(() => {});
}
