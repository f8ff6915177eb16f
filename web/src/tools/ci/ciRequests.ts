// The provider matrix: for each provider and operation, the one HTTP request that carries it,
// with the provider's own authentication. A pure module: the client sends what it builds.
import { type CiProviderConfig, type CiProviderType, type CiRequestOptions, defaultBaseUrl } from "./ciTypes";
import { utf8ToBase64 } from "../../frame/base64";

export type CiOp =
  "runs" | "run" | "workflows" | "workflowFile" | "trigger" | "cancel" | "retry" | "runLogs" | "jobLogs" | "jobs";

export interface OpParams {
  runId?: string;
  jobId?: number | string;
  branch?: string;
  workflowId?: string;
  inputs?: Record<string, string> | null;
  path?: string;
}

export interface ProviderRequest {
  method: "GET" | "POST";
  url: string;
  headers: Record<string, string>;
  body: string | null;
}

export class UnsupportedOp extends Error {
  constructor(provider: string, op: string) {
    super(`Unsupported provider/op: ${provider}/${op}`);
  }
}

const enc = encodeURIComponent;

export function baseOf(provider: CiProviderType, config: Pick<CiProviderConfig, "baseUrl"> | null | undefined): string {
  const base = config?.baseUrl?.trim() || defaultBaseUrl(provider);
  return base.replace(/\/+$/, "");
}

export function authHeaders(
  provider: CiProviderType,
  config: CiProviderConfig | null | undefined,
): Record<string, string> {
  const token = config?.token ?? "";
  const username = config?.username ?? "";
  const password = config?.password ?? "";
  const h: Record<string, string> = { "Content-Type": "application/json" };
  switch (provider) {
    case "github":
      h.Accept = "application/vnd.github+json";
      h["User-Agent"] = "Tarnix";
      h["X-GitHub-Api-Version"] = "2022-11-28";
      if (token) h.Authorization = `Bearer ${token}`;
      break;
    case "gitea":
      h.Accept = "application/json";
      h["User-Agent"] = "Tarnix";
      if (token) h.Authorization = `token ${token}`;
      break;
    case "gitlab":
      if (token) h["PRIVATE-TOKEN"] = token;
      break;
    case "onedev":
      if (username || password || token)
        h.Authorization = `Basic ${utf8ToBase64(`${username || "admin"}:${password || token}`)}`;
      break;
    case "bitbucket":
      if (token) h.Authorization = `Bearer ${token}`;
      else if (username || password) h.Authorization = `Basic ${utf8ToBase64(`${username}:${password}`)}`;
      break;
  }
  return h;
}

// OneDev's query language names the project in quotes; the whole query is one URL parameter.
const onedevQuery = (repo: string) => enc(`"Project" is "${repo}"`);

type Built = { method: "GET" | "POST"; path: string; body?: unknown; accept?: string };

function githubLike(o: string, r: string, op: CiOp, p: OpParams, github: boolean): Built | null {
  const repo = `/repos/${enc(o)}/${enc(r)}`;
  const run = `${repo}/actions/runs/${enc(p.runId ?? "")}`;
  switch (op) {
    case "runs":
      return { method: "GET", path: `${repo}/actions/runs?per_page=50` };
    case "run":
      return { method: "GET", path: run };
    case "workflows":
      return { method: "GET", path: `${repo}/actions/workflows?per_page=100` };
    case "workflowFile":
      return { method: "GET", path: `${repo}/contents/${enc(p.path ?? "")}`, accept: "application/vnd.github.raw" };
    case "trigger":
      return {
        method: "POST",
        path: `${repo}/actions/workflows/${enc(p.workflowId ?? "")}/dispatches`,
        body: { ref: p.branch || "main", inputs: p.inputs ?? {} },
      };
    case "cancel":
      return { method: "POST", path: `${run}/cancel` };
    case "retry":
      return { method: "POST", path: `${run}/rerun` };
    case "runLogs":
      return { method: "GET", path: `${run}/logs`, accept: github ? "application/vnd.github+json" : undefined };
    case "jobLogs":
      return { method: "GET", path: `${repo}/actions/jobs/${enc(String(p.jobId ?? ""))}/logs` };
    case "jobs":
      return { method: "GET", path: `${run}/jobs` };
  }
}

function gitlab(o: string, r: string, op: CiOp, p: OpParams): Built | null {
  const project = `/projects/${enc(`${o}/${r}`)}`;
  const pipe = `${project}/pipelines/${enc(p.runId ?? "")}`;
  switch (op) {
    case "runs":
      return { method: "GET", path: `${project}/pipelines` };
    case "run":
      return { method: "GET", path: pipe };
    case "trigger":
      return { method: "POST", path: `${project}/pipeline?ref=${enc(p.branch || "main")}` };
    case "cancel":
      return { method: "POST", path: `${pipe}/cancel` };
    case "retry":
      return { method: "POST", path: `${pipe}/retry` };
    case "jobs":
      return { method: "GET", path: `${pipe}/jobs` };
    default:
      return null;
  }
}

function onedev(r: string, op: CiOp, p: OpParams): Built | null {
  const build = `/builds/${enc(p.runId ?? "")}`;
  switch (op) {
    case "runs":
      return { method: "GET", path: `/builds?query=${onedevQuery(r)}` };
    case "run":
      return { method: "GET", path: build };
    case "workflows":
      return { method: "GET", path: `/jobs?query=${onedevQuery(r)}` };
    case "trigger":
      return {
        method: "POST",
        path: "/builds",
        body: { projectId: 0, jobName: p.workflowId ?? "", branch: p.branch ?? "" },
      };
    case "cancel":
      return { method: "POST", path: `${build}/cancel` };
    case "retry":
      return { method: "POST", path: `${build}/retry` };
    default:
      return null;
  }
}

function bitbucket(o: string, r: string, op: CiOp, p: OpParams): Built | null {
  const repo = `/repositories/${enc(o)}/${enc(r)}`;
  const pipe = `${repo}/pipelines/${enc(p.runId ?? "")}`;
  switch (op) {
    case "runs":
      return { method: "GET", path: `${repo}/pipelines/?pagelen=50` };
    case "run":
      return { method: "GET", path: pipe };
    case "trigger":
      return {
        method: "POST",
        path: `${repo}/pipelines/`,
        body: { target: { ref_type: "branch", type: "pipeline_ref_target", ref_name: p.branch ?? "" } },
      };
    case "cancel":
      return { method: "POST", path: `${pipe}/stopPipeline` };
    default:
      return null;
  }
}

export function providerRequest(
  opts: Pick<CiRequestOptions, "provider" | "config" | "owner" | "repo">,
  op: CiOp,
  p: OpParams = {},
): ProviderRequest {
  const { provider, owner, repo } = opts;
  let built: Built | null;
  switch (provider) {
    case "github":
    case "gitea":
      built = githubLike(owner, repo, op, p, provider === "github");
      break;
    case "gitlab":
      built = gitlab(owner, repo, op, p);
      break;
    case "onedev":
      built = onedev(repo, op, p);
      break;
    case "bitbucket":
      built = bitbucket(owner, repo, op, p);
      break;
    default:
      built = null;
  }
  if (!built || (op === "workflowFile" && provider !== "github" && provider !== "gitea"))
    throw new UnsupportedOp(provider, op);
  const headers = authHeaders(provider, opts.config);
  if (built.accept) headers.Accept = built.accept;
  return {
    method: built.method,
    url: baseOf(provider, opts.config) + built.path,
    headers,
    body: built.body === undefined ? null : JSON.stringify(built.body),
  };
}

// The control panel's proxy of the same operations, for repositories linked to one of its servers.
export function panelPath(
  op: Exclude<CiOp, "workflowFile" | "run">,
  serverId: string | number,
  owner: string,
  repo: string,
  runId = "",
  jobId = "",
): string {
  const s = enc(String(serverId));
  const q = `owner=${enc(owner)}&repo=${enc(repo)}`;
  const id = enc(runId);
  switch (op) {
    case "runs":
      return `/api/v2/CiPipelines/GetRuns/${s}?${q}`;
    case "workflows":
      return `/api/v2/CiPipelines/GetWorkflows/${s}?${q}`;
    case "trigger":
      return `/api/v2/CiPipelines/TriggerRun/${s}`;
    case "cancel":
      return `/api/v2/CiPipelines/CancelRun/${s}/${id}?${q}`;
    case "retry":
      return `/api/v2/CiPipelines/RetryRun/${s}/${id}?${q}`;
    case "runLogs":
    case "jobLogs":
      // The panel has one log route per run; a job's log is part of it.
      void jobId;
      return `/api/v2/CiPipelines/GetRunLogs/${s}/${id}?${q}`;
    case "jobs":
      return `/api/v2/CiPipelines/GetJobs/${s}/${id}?${q}`;
  }
}

export function panelFilePath(
  serverId: string | number,
  owner: string,
  repo: string,
  path: string,
  branch: string,
): string {
  return `/api/v2.0/GitServer/GetFileContent/${enc(String(serverId))}/${enc(owner)}/${enc(repo)}/content?path=${enc(path)}&branch=${enc(branch)}`;
}

// The gh route's argument lists; "o/r" is owner/repo.
export function ghArgs(op: CiOp, owner: string, repo: string, p: OpParams = {}): string[] | null {
  const or = `${owner}/${repo}`;
  switch (op) {
    case "runs":
      return [
        "run",
        "list",
        "--repo",
        or,
        "--limit",
        "50",
        "--json",
        "databaseId,displayTitle,status,conclusion,headBranch,headSha,createdAt,event",
      ];
    case "workflows":
      return ["workflow", "list", "--repo", or, "--all", "--json", "id,name,path,state"];
    case "trigger": {
      const args = ["workflow", "run"];
      if (p.workflowId) args.push(p.workflowId);
      args.push("--repo", or, "--ref", p.branch ?? "");
      for (const [k, v] of Object.entries(p.inputs ?? {})) args.push("--field", `${k}=${v}`);
      return args;
    }
    case "cancel":
      return ["run", "cancel", "--repo", or, p.runId ?? ""];
    case "retry":
      return ["run", "rerun", "--repo", or, p.runId ?? ""];
    case "runLogs":
      return ["run", "view", "--repo", or, "--log", p.runId ?? ""];
    case "jobLogs":
      return ["run", "view", p.runId ?? "", "--repo", or, "--job", String(p.jobId ?? ""), "--log"];
    case "jobs":
      return ["run", "view", p.runId ?? "", "--repo", or, "--json", "jobs"];
    case "workflowFile":
      return [
        "api",
        "--method",
        "GET",
        `repos/${owner}/${repo}/contents/${p.path ?? ""}`,
        "-H",
        "Accept: application/vnd.github.raw",
        "-f",
        `ref=${p.branch ?? ""}`,
      ];
    default:
      return null;
  }
}
