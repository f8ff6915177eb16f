// The Antigravity chips' rules: whether a conversation's tools are auto-approved, what toggling
// writes, and the project chip's label and menu. Pure, so they are tested by table.
import { autoApproveKey, cliAutoApproveKey } from "../../frame/webStorage";
import { autoApproveOn, resumeSessionId } from "../chat/sendPlan";
import type { Translate } from "./composerText";

export { autoApproveOn };

export interface AutoApproveWrite {
  // The conversation's own storage key, then (with an agent session) the session's.
  keys: string[];
  // The agent session told about it, none before the agent has named one.
  sessionId: string | null;
}

export function autoApproveWrite(conversationKey: string, cliSessionId: string | null): AutoApproveWrite {
  const sessionId = resumeSessionId(cliSessionId, conversationKey);
  const keys = [autoApproveKey(conversationKey)];
  const cliKey = sessionId ? cliAutoApproveKey(sessionId) : null;
  if (cliKey && cliKey !== keys[0]) keys.push(cliKey);
  return { keys, sessionId };
}

export interface AgyProject {
  id: string;
  name: string;
  folders: string[];
  is_default: boolean;
}

// An answer of the project commands read defensively: what is not a project is left out.
export function projectOf(raw: unknown): AgyProject | null {
  if (typeof raw !== "object" || raw === null) return null;
  const r = raw as Record<string, unknown>;
  if (typeof r.id !== "string" || r.id === "") return null;
  return {
    id: r.id,
    name: typeof r.name === "string" ? r.name : "",
    folders: Array.isArray(r.folders) ? r.folders.filter((f): f is string => typeof f === "string") : [],
    is_default: r.is_default === true,
  };
}

export const projectName = (p: AgyProject) => p.name || p.id;

// The value a local turn is given: "auto", else the chosen project's name (its id without one).
export function projectArg(chosen: string, projects: readonly AgyProject[]): string {
  if (chosen === "auto") return "auto";
  const p = projects.find((x) => x.id === chosen);
  return p ? projectName(p) : chosen;
}

export function projectLabel(
  t: Translate,
  chosen: string,
  projects: readonly AgyProject[],
  matched: AgyProject | null,
): string {
  if (chosen !== "auto") return projectArg(chosen, projects);
  return t("agentic:agyProjectAuto", { name: matched ? projectName(matched) : t("agentic:agyCliProject") });
}

export interface ProjectMenuItem {
  id: string;
  label: string;
  sub: string;
  title: string;
  checked: boolean;
}

export function projectMenu(
  t: Translate,
  chosen: string,
  projects: readonly AgyProject[],
  matched: AgyProject | null,
): ProjectMenuItem[] {
  const auto: ProjectMenuItem = {
    id: "auto",
    label: matched ? `${t("agentic:agyAutoMatch")} (${projectName(matched)})` : t("agentic:agyAutoMatch"),
    sub: matched ? t("agentic:agyMatchedFromPath") : t("agentic:agyDefaultsToCli"),
    title: "",
    checked: chosen === "auto",
  };
  return [
    auto,
    ...projects.map((p) => ({
      id: p.id,
      label: p.is_default ? t("agentic:agyProjectDefault", { name: projectName(p) }) : projectName(p),
      sub: p.folders[0] ?? "",
      title: p.folders.join(", "),
      checked: chosen === p.id,
    })),
  ];
}
