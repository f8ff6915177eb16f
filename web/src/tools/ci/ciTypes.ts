// The records the CI views share, whatever provider a run comes from.
import { endpoint } from "../endpoints";

export const CI_PROVIDERS = ["github", "gitlab", "gitea", "onedev", "bitbucket"] as const;
export type CiProviderType = (typeof CI_PROVIDERS)[number];

export const PROVIDER_LABELS: Record<CiProviderType, string> = {
  github: "GitHub Actions",
  gitlab: "GitLab CI",
  gitea: "Gitea Actions",
  onedev: "OneDev Builds",
  bitbucket: "Bitbucket Pipelines",
};

export function defaultBaseUrl(provider: CiProviderType): string {
  return endpoint(provider);
}

export interface CiProviderConfig {
  id: CiProviderType;
  name: string;
  baseUrl: string;
  token?: string;
  username?: string;
  password?: string;
  preferCli?: boolean;
}

export type CiMode = "local" | "pandrel" | "ssh";

export interface SshTarget {
  host: string;
  port: number;
  username: string;
  password?: string;
  keyPath?: string;
}

export interface CiRequestOptions {
  mode: CiMode;
  provider: CiProviderType;
  config: CiProviderConfig;
  owner: string;
  repo: string;
  serverId?: number | string | null;
  ssh?: SshTarget | null;
}

export interface CiRun {
  id: string;
  name: string;
  status: string;
  conclusion: string;
  branch: string;
  commitSha: string;
  createdAt: string;
  finishedAt: string;
  url: string;
}

export interface CiStep {
  name: string;
  status: string;
  conclusion: string;
  number: number;
}

export interface CiJob {
  id: number;
  name: string;
  status: string;
  conclusion: string;
  steps: CiStep[];
}

export interface CiWorkflow {
  id: string;
  name: string;
  path: string;
  state: string;
}

export interface WorkflowInput {
  name: string;
  type: string;
  description: string;
  required: boolean;
  defaultValue: string;
  options: string[];
}

const LIVE = ["in_progress", "in-progress", "running", "building", "queued", "waiting", "created"];
const UNFINISHED = [...LIVE, "pending", "requested"];

export function isLiveStatus(status: string | null | undefined): boolean {
  return LIVE.includes((status ?? "").toLowerCase());
}

// A job or step whose conclusion is not in yet is judged by its status.
export function isUnfinished(item: { status?: string | null; conclusion?: string | null }): boolean {
  const word = (item.conclusion || item.status || "").toLowerCase();
  return UNFINISHED.includes(word);
}

export function statusLabelKey(status: string): { key?: string; text: string } {
  const s = status.toLowerCase();
  if (s === "in_progress" || s === "in-progress") return { key: "ci:statusInProgress", text: "in progress" };
  if (s === "timed_out") return { key: "ci:statusTimedOut", text: "timed out" };
  return { text: status.replaceAll("_", " ") };
}

export type BadgeTone = "green" | "red" | "amber" | "blue" | "grey";

export function badgeTone(conclusion: string, status: string): BadgeTone {
  const word = (conclusion || status || "").toLowerCase();
  if (["success", "completed", "passed"].includes(word)) return "green";
  if (["failure", "failed", "error", "timed_out"].includes(word)) return "red";
  if (["cancelled", "canceled", "stopped", "skipped"].includes(word)) return "amber";
  if (["in_progress", "in-progress", "running", "building", "queued"].includes(word)) return "blue";
  if (["pending", "waiting", "created", "requested"].includes(word)) return "amber";
  return "grey";
}
