// The chat's repository as the sidebar's footer names it ("agentic-context"). Kept for the page,
// so a sidebar shown again (a drawer opened, the sidebar brought back) still names it.
import { create } from "zustand";
import { WINDOW_EVENTS } from "../../frame/windowEvents";

export interface RepoContext {
  repoName: string;
  repoMode: string;
  repoPath: string;
}

export function repoContextOf(detail: unknown): RepoContext | null {
  if (typeof detail !== "object" || detail === null) return null;
  const d = detail as Record<string, unknown>;
  const text = (v: unknown) => (typeof v === "string" ? v : "");
  return { repoName: text(d.repoName), repoMode: text(d.repoMode), repoPath: text(d.repoPath) };
}

export const useRepoContext = create<{ context: RepoContext | null }>()(() => ({ context: null }));

export function listenRepoContext(): () => void {
  const on = (e: Event) => {
    const context = repoContextOf((e as CustomEvent).detail);
    if (context) useRepoContext.setState({ context });
  };
  window.addEventListener(WINDOW_EVENTS.agenticContext, on);
  return () => window.removeEventListener(WINDOW_EVENTS.agenticContext, on);
}
