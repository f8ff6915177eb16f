// The projects list's rules: which projects an answer lists, their titles, the search and tiles.
import type { PmAnswer } from "./projectManagementClient";
import type { PmProject } from "./projectsStore";

const nonBlank = (v: unknown): v is string => typeof v === "string" && v.trim() !== "";

// The title shown: the language value's, else the first language's, else the plain title.
export function projectTitle(p: PmProject): string | null {
  if (nonBlank(p.langValue?.title)) return p.langValue.title;
  const first = Array.isArray(p.langValues) ? p.langValues[0] : undefined;
  if (nonBlank(first?.title)) return first.title;
  if (nonBlank(p.title)) return p.title;
  return null;
}

// A project is listed when one of its languages names it.
function hasLangTitle(p: PmProject): boolean {
  return nonBlank(p.langValue?.title) || (Array.isArray(p.langValues) && nonBlank(p.langValues[0]?.title));
}

export type ProjectsLoad = { projects: PmProject[] } | { error: string };

export function readProjectsAnswer(answer: PmAnswer | null | undefined): ProjectsLoad {
  if (answer && answer.isSuccess) {
    const list = Array.isArray(answer.returnObject) ? (answer.returnObject as PmProject[]) : [];
    return { projects: list.filter((p) => p && typeof p === "object" && hasLangTitle(p)) };
  }
  return { error: answer?.message || "Failed to load projects" };
}

export function failureText(err: unknown): string {
  const text = err instanceof Error ? err.message : typeof err === "string" ? err : "";
  return text || "Connection failed";
}

// The search matches the title (the plain one, else the language value's), case aside.
export function filterProjects(list: readonly PmProject[], query: string): PmProject[] {
  const q = query.trim().toLowerCase();
  if (!q) return [...list];
  return list.filter((p) => ((nonBlank(p.title) ? p.title : p.langValue?.title) ?? "").toLowerCase().includes(q));
}

export const ACTIVE_STATUSES = ["Active", "InProgress", "Incomplete"];

export function projectTiles(list: readonly PmProject[]): { total: number; active: number } {
  return { total: list.length, active: list.filter((p) => ACTIVE_STATUSES.includes(String(p.status ?? ""))).length };
}

export type StatusIcon = { glyph: string; color: string };

export function statusIcon(status: string | null | undefined): StatusIcon {
  if (status === "Completed") return { glyph: "✓", color: "#10b981" };
  if (status === "Active" || status === "InProgress") return { glyph: "▶", color: "#3b82f6" };
  return { glyph: "✕", color: "#6b7280" };
}
