// The CI operations over their three routes: the control panel's proxy for repositories linked
// to one of its servers, the gh program for GitHub when it is signed in, and the provider's REST
// interface, from this machine or, for a repository on an SSH host, from that host with curl.
import { invoke as bridgeInvoke } from "../../frame/bridge";
import { panDrelRequest, readPanDrelConnection } from "../../services/panDrel";
import { endpoint } from "../endpoints";
import {
  type CiOp,
  ghArgs,
  type OpParams,
  panelFilePath,
  panelPath,
  providerRequest,
  type ProviderRequest,
  baseOf,
} from "./ciRequests";
import {
  normalizeGhRuns,
  normalizeJobs,
  normalizeRuns,
  normalizeWorkflows,
  panelData,
  parseJsonOrNull,
} from "./ciNormalize";
import type { CiJob, CiRequestOptions, CiRun, CiWorkflow, WorkflowInput } from "./ciTypes";
import { parseWorkflowInputs } from "./workflowInputs";

export type Invoke = <T = unknown>(cmd: string, args?: Record<string, unknown>) => Promise<T>;
export type PanelRequest = (path: string, options?: { method?: string; body?: unknown }) => Promise<unknown>;

export interface CiClientDeps {
  invoke: Invoke;
  panel: PanelRequest;
  now: () => number;
}

interface HttpAnswer {
  ok: boolean;
  status: number;
  body: string;
}

interface CommandOutput {
  stdout: string;
  stderr: string;
  code: number | null;
}

export const GH_AUTH_CACHE_MS = 30_000;
export const JOBS_CACHE_MS = 4_000;

export function errorText(err: unknown): string {
  if (err instanceof Error) return err.message;
  return typeof err === "string" ? err : String(err);
}

// The page's control panel, its connection read afresh for every request.
export const defaultPanelRequest: PanelRequest = async (path, options) => {
  const conn = await readPanDrelConnection();
  if (!conn.url || !conn.apiKey) throw new Error("Pandrel URL/API key missing");
  return panDrelRequest(conn.url, conn.apiKey, path, options);
};

export class CiClient {
  private ghPath: Promise<string | null> | null = null;
  private ghAuth: { at: number; ok: boolean } | null = null;
  private jobsCache = new Map<string, { at: number; jobs: Promise<CiJob[]> }>();

  constructor(private readonly deps: CiClientDeps) {}

  // ---- routes

  private usesPanel(o: CiRequestOptions): boolean {
    return o.mode === "pandrel" && o.serverId !== undefined && o.serverId !== null && o.serverId !== "";
  }

  // gh is looked up once per page; its sign-in is asked at most every 30 s.
  async ghReady(o: CiRequestOptions): Promise<string | null> {
    if (o.provider !== "github" || baseOf("github", o.config) !== endpoint("github")) return null;
    this.ghPath ??= this.deps.invoke<string | null>("which_tool", { tool: "gh" }).then(
      (p) => (typeof p === "string" && p !== "" ? p : null),
      () => null,
    );
    const path = await this.ghPath;
    if (!path) return null;
    const now = this.deps.now();
    if (!this.ghAuth || now - this.ghAuth.at >= GH_AUTH_CACHE_MS) {
      let ok = false;
      try {
        const out = await this.deps.invoke<CommandOutput>("run_command", {
          cmd: path,
          args: ["auth", "status"],
          cwd: null,
        });
        ok = out?.code === 0;
      } catch {
        ok = false;
      }
      this.ghAuth = { at: now, ok };
    }
    return this.ghAuth.ok ? path : null;
  }

  private async gh(path: string, args: string[]): Promise<string> {
    const out = await this.deps.invoke<CommandOutput>("run_command", { cmd: path, args, cwd: null });
    if (out.code !== 0 && (out.stdout ?? "").trim() === "") {
      throw new Error((out.stderr ?? "").trim() || `gh ${args.join(" ")} failed (code ${out.code ?? "?"})`);
    }
    return out.stdout ?? "";
  }

  private async send(o: CiRequestOptions, req: ProviderRequest): Promise<string> {
    let answer: HttpAnswer;
    if (o.mode === "ssh") {
      const t = o.ssh;
      if (!t) throw new Error("Select SSH host");
      answer = await this.deps.invoke<HttpAnswer>("remote_ci_exec", {
        request: {
          host: t.host,
          port: t.port,
          username: t.username,
          password: t.password ? t.password : null,
          keyPath: t.keyPath ? t.keyPath : null,
          method: req.method,
          url: req.url,
          headers: req.headers,
          body: req.body,
        },
      });
    } else {
      answer = await this.deps.invoke<HttpAnswer>("http_request", {
        request: { url: req.url, method: req.method, headers: req.headers, body: req.body, skip_tls_verify: false },
      });
    }
    if (!answer.ok) throw new Error(`[${answer.status}] ${(answer.body ?? "").slice(0, 400)}`);
    return answer.body ?? "";
  }

  private rest(o: CiRequestOptions, op: CiOp, p: OpParams = {}): Promise<string> {
    return this.send(o, providerRequest(o, op, p));
  }

  // Tries gh first when it may, and the provider's interface when gh is not there or fails.
  private async ghOrRest<T>(
    o: CiRequestOptions,
    op: CiOp,
    p: OpParams,
    fromGh: (out: string) => T,
    fromRest: () => Promise<T>,
  ): Promise<T> {
    const path = await this.ghReady(o);
    if (path) {
      const args = ghArgs(op, o.owner, o.repo, p);
      if (args) {
        try {
          return fromGh(await this.gh(path, args));
        } catch {
          // falls through to the provider's own interface
        }
      }
    }
    return fromRest();
  }

  private panelOf(
    o: CiRequestOptions,
    op: Exclude<CiOp, "workflowFile" | "run">,
    runId = "",
    options?: { method?: string; body?: unknown },
  ) {
    return this.deps.panel(panelPath(op, o.serverId as string | number, o.owner, o.repo, runId), options);
  }

  // ---- operations

  async listRuns(o: CiRequestOptions): Promise<CiRun[]> {
    if (this.usesPanel(o)) return normalizeRuns(o.provider, panelData(await this.panelOf(o, "runs")));
    return this.ghOrRest(o, "runs", {}, normalizeGhRuns, async () =>
      normalizeRuns(o.provider, await this.rest(o, "runs")),
    );
  }

  async listWorkflows(o: CiRequestOptions): Promise<CiWorkflow[]> {
    if (this.usesPanel(o)) return normalizeWorkflows(panelData(await this.panelOf(o, "workflows")));
    return this.ghOrRest(o, "workflows", {}, normalizeWorkflows, async () =>
      normalizeWorkflows(await this.rest(o, "workflows")),
    );
  }

  async trigger(
    o: CiRequestOptions,
    branch: string,
    workflowId: string,
    inputs: Record<string, string> | null,
  ): Promise<void> {
    if (this.usesPanel(o)) {
      await this.deps.panel(panelPath("trigger", o.serverId as string | number, o.owner, o.repo), {
        method: "POST",
        body: {
          Owner: o.owner,
          Repo: o.repo,
          Branch: branch,
          WorkflowId: workflowId || null,
          Inputs: inputs && Object.keys(inputs).length ? inputs : null,
        },
      });
      return;
    }
    const p = { branch, workflowId, inputs };
    await this.ghOrRest(
      o,
      "trigger",
      p,
      () => undefined,
      async () => void (await this.rest(o, "trigger", p)),
    );
  }

  async cancel(o: CiRequestOptions, runId: string): Promise<void> {
    if (this.usesPanel(o)) return void (await this.panelOf(o, "cancel", runId, { method: "POST" }));
    await this.ghOrRest(
      o,
      "cancel",
      { runId },
      () => undefined,
      async () => void (await this.rest(o, "cancel", { runId })),
    );
  }

  async retry(o: CiRequestOptions, runId: string): Promise<void> {
    if (this.usesPanel(o)) return void (await this.panelOf(o, "retry", runId, { method: "POST" }));
    await this.ghOrRest(
      o,
      "retry",
      { runId },
      () => undefined,
      async () => void (await this.rest(o, "retry", { runId })),
    );
  }

  async runLogs(o: CiRequestOptions, runId: string): Promise<string> {
    if (this.usesPanel(o)) return textOf(panelData(await this.panelOf(o, "runLogs", runId)));
    return this.ghOrRest(
      o,
      "runLogs",
      { runId },
      (t) => t,
      () => (o.provider === "github" ? this.githubRunLog(o, runId) : this.rest(o, "runLogs", { runId })),
    );
  }

  // GitHub's run log is a ZIP archive behind a redirect; the jobs' logs are plain text, so the
  // run's log is made of them, each under its job's name.
  private async githubRunLog(o: CiRequestOptions, runId: string): Promise<string> {
    const jobs = normalizeJobs(await this.rest(o, "jobs", { runId }));
    const parts: string[] = [];
    let firstError: unknown = null;
    for (const job of jobs) {
      try {
        parts.push(`=== ${job.name} ===\n${await this.rest(o, "jobLogs", { runId, jobId: job.id })}`);
      } catch (err) {
        firstError ??= err;
      }
    }
    if (parts.length === 0 && firstError) throw firstError;
    return parts.join("\n\n");
  }

  async jobLogs(o: CiRequestOptions, runId: string, jobId: number): Promise<string> {
    if (this.usesPanel(o)) return textOf(panelData(await this.panelOf(o, "jobLogs", runId)));
    return this.ghOrRest(
      o,
      "jobLogs",
      { runId, jobId },
      (t) => t,
      () => this.rest(o, "jobLogs", { runId, jobId }),
    );
  }

  jobs(o: CiRequestOptions, runId: string): Promise<CiJob[]> {
    const key = `${o.mode}:${o.owner}/${o.repo}:${runId}`;
    const now = this.deps.now();
    const hit = this.jobsCache.get(key);
    if (hit && now - hit.at < JOBS_CACHE_MS) return hit.jobs;
    const jobs = this.loadJobs(o, runId);
    this.jobsCache.set(key, { at: now, jobs });
    // A failure is not kept: the next tick asks again.
    jobs.catch(() => this.jobsCache.delete(key));
    return jobs;
  }

  private async loadJobs(o: CiRequestOptions, runId: string): Promise<CiJob[]> {
    if (this.usesPanel(o)) return normalizeJobs(panelData(await this.panelOf(o, "jobs", runId)));
    return this.ghOrRest(o, "jobs", { runId }, normalizeJobs, async () =>
      normalizeJobs(await this.rest(o, "jobs", { runId })),
    );
  }

  async workflowFile(o: CiRequestOptions, path: string, branch: string): Promise<string> {
    if (this.usesPanel(o)) {
      let last: unknown = new Error("not found");
      for (const b of unique([branch, "master", "main"])) {
        try {
          const data = panelData(
            await this.deps.panel(panelFilePath(o.serverId as string | number, o.owner, o.repo, path, b)),
          );
          const obj = data as { decodedContent?: unknown; content?: unknown } | null;
          return textOf(obj?.decodedContent ?? obj?.content ?? data);
        } catch (err) {
          last = err;
        }
      }
      throw last;
    }
    const gh = await this.ghReady(o);
    if (gh) {
      for (const b of unique([branch, "main", "master"])) {
        try {
          return await this.gh(gh, ghArgs("workflowFile", o.owner, o.repo, { path, branch: b })!);
        } catch {
          // next branch, then the provider's interface
        }
      }
    }
    return this.rest(o, "workflowFile", { path, branch });
  }

  async workflowInputs(o: CiRequestOptions, path: string, branch: string): Promise<WorkflowInput[]> {
    if (o.provider !== "github" && o.provider !== "gitea") return [];
    try {
      return parseWorkflowInputs(await this.workflowFile(o, path, branch));
    } catch {
      return [];
    }
  }
}

function unique(list: string[]): string[] {
  return [...new Set(list.filter((b) => b !== ""))];
}

function textOf(v: unknown): string {
  if (typeof v === "string") return v;
  if (v === null || v === undefined) return "";
  return JSON.stringify(v);
}

// The run list and the others a panel repeats through the control panel when the repository is
// linked to one of its servers and its own route failed.
export async function withPanelFallback<T>(o: CiRequestOptions, call: (o: CiRequestOptions) => Promise<T>): Promise<T> {
  try {
    return await call(o);
  } catch (err) {
    if (
      (o.mode === "local" || o.mode === "ssh") &&
      o.serverId !== undefined &&
      o.serverId !== null &&
      o.serverId !== ""
    ) {
      return call({ ...o, mode: "pandrel" });
    }
    throw err;
  }
}

export function pageCiClient(): CiClient {
  return new CiClient({ invoke: bridgeInvoke, panel: defaultPanelRequest, now: () => Date.now() });
}

export { parseJsonOrNull };
