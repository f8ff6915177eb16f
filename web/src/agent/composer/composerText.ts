// The composer's choices of text: the prompt's placeholder, the footer line, the chips' labels
// and the agent menu's search.
import { lastSegment } from "../../services/workspaceTarget";
import type { RepoTarget } from "../chat/chatTypes";
import type { ChatMessage } from "../render";
import type { PermissionMode } from "../chat/selection";

export type Translate = (key: string, options?: Record<string, unknown>) => string;

export function placeholder(
  t: Translate,
  o: { repos: number; blocked: boolean; plan: boolean; panelActive: boolean; agentName: string },
): string {
  if (o.repos === 0 || o.blocked) return t("agentic:noReposAvailable");
  if (o.plan) return t("agentic:analyzePlaceholder");
  if (o.panelActive) return t("agentic:messageAgent", { agent: o.agentName });
  return t("agentic:askAgent", { agent: o.agentName });
}

export function footerLine(
  t: Translate,
  messages: readonly ChatMessage[],
  panelActive: boolean,
  running: boolean,
): string {
  const users = messages.filter((m) => m.role === "user").length;
  const tools = messages.filter((m) => m.role === "tool").length;
  const left =
    panelActive || messages.length > 0 ? t("agentic:msgsTools", { msgs: users, tools }) : t("agentic:newSession");
  return `${left} · ${running ? t("agentic:escHint") : t("agentic:aiDisclaimer")}`;
}

export const PERMISSION_MODES: readonly PermissionMode[] = ["default", "approve", "full"];
export const permissionKey = (m: PermissionMode) =>
  m === "default" ? "agentic:permDefault" : m === "approve" ? "agentic:permApprove" : "agentic:permFull";

export function repoLabel(t: Translate, repo: RepoTarget | null): string {
  if (!repo) return t("agentic:allRepos");
  return `${lastSegment(repo.name) || repo.name} (${repo.mode})`;
}

export function filterAgents(keys: readonly string[], names: (k: string) => string, query: string): string[] {
  const q = query.trim().toLowerCase();
  if (q === "") return [...keys];
  return keys.filter((k) => k.toLowerCase().includes(q) || names(k).toLowerCase().includes(q));
}

export const variantLabel = (v: string, fallback: string) => (v ? v[0].toUpperCase() + v.slice(1) : fallback);
