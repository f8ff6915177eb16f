// Providers' answers turned into one form of runs, workflows and jobs. Anything unreadable gives
// an empty list, never an error: a provider that answers oddly shows no runs rather than a crash.
import type { CiJob, CiProviderType, CiRun, CiStep, CiWorkflow } from "./ciTypes";

type Obj = Record<string, unknown>;

const isObj = (v: unknown): v is Obj => typeof v === "object" && v !== null && !Array.isArray(v);
const text = (v: unknown): string =>
  typeof v === "string" ? v : typeof v === "number" || typeof v === "boolean" ? String(v) : "";
const first = (o: Obj, ...keys: string[]): string => {
  for (const k of keys) {
    const t = text(o[k]);
    if (t !== "") return t;
  }
  return "";
};
const at = (o: unknown, ...path: string[]): unknown => {
  let cur: unknown = o;
  for (const p of path) cur = isObj(cur) ? cur[p] : undefined;
  return cur;
};

export function parseJsonOrNull(body: unknown): unknown {
  if (typeof body !== "string") return body ?? null;
  try {
    return JSON.parse(body);
  } catch {
    return null;
  }
}

function listIn(v: unknown, ...keys: string[]): unknown[] {
  if (Array.isArray(v)) return v;
  if (!isObj(v)) return [];
  for (const k of keys) if (Array.isArray(v[k])) return v[k] as unknown[];
  return [];
}

export function normalizeRuns(provider: CiProviderType, answer: unknown): CiRun[] {
  const data = parseJsonOrNull(answer);
  const empty = { finishedAt: "", url: "" };
  switch (provider) {
    case "github":
    case "gitea":
      return listIn(data, "workflow_runs", "workflowRuns")
        .filter(isObj)
        .map((r) => ({
          ...empty,
          id: first(r, "id", "databaseId"),
          name: first(r, "name", "displayTitle", "display_title"),
          status: first(r, "status"),
          conclusion: first(r, "conclusion"),
          branch: first(r, "head_branch", "headBranch"),
          commitSha: first(r, "head_sha", "headSha"),
          createdAt: first(r, "created_at", "createdAt"),
          url: first(r, "html_url", "htmlUrl"),
        }));
    case "gitlab":
      return listIn(data)
        .filter(isObj)
        .map((r) => ({
          id: first(r, "id"),
          name: `#${first(r, "id")}`,
          status: first(r, "status"),
          conclusion: first(r, "status"),
          branch: first(r, "ref"),
          commitSha: first(r, "sha"),
          createdAt: first(r, "created_at"),
          finishedAt: first(r, "finished_at"),
          url: first(r, "web_url"),
        }));
    case "onedev":
      return listIn(data)
        .filter(isObj)
        .map((r) => {
          const number = first(r, "number", "id");
          return {
            ...empty,
            id: number,
            name: first(r, "jobName") || `#${first(r, "number")}`,
            status: first(r, "status"),
            conclusion: first(r, "status"),
            branch: first(r, "branch"),
            commitSha: first(r, "commitHash"),
            createdAt: first(r, "startDate"),
          };
        });
    case "bitbucket":
      return listIn(data, "values")
        .filter(isObj)
        .map((r) => ({
          id: first(r, "uuid"),
          name: `#${first(r, "build_number")}`,
          status: text(at(r, "state", "name")) || text(at(r, "state", "type", "name")) || text(at(r, "state", "type")),
          conclusion: text(at(r, "state", "result", "name")),
          branch: text(at(r, "target", "ref_name")),
          commitSha: text(at(r, "target", "commit", "hash")),
          createdAt: first(r, "created_on"),
          finishedAt: first(r, "completed_on"),
          url: text(at(r, "links", "html", "href")),
        }));
  }
  return [];
}

// The gh route's run list, in gh's own field names.
export function normalizeGhRuns(answer: unknown): CiRun[] {
  return listIn(parseJsonOrNull(answer))
    .filter(isObj)
    .map((r) => ({
      id: first(r, "databaseId", "id"),
      name: first(r, "displayTitle", "name"),
      status: first(r, "status"),
      conclusion: first(r, "conclusion"),
      branch: first(r, "headBranch"),
      commitSha: first(r, "headSha"),
      createdAt: first(r, "createdAt"),
      finishedAt: "",
      url: first(r, "url"),
    }));
}

export function normalizeWorkflows(answer: unknown): CiWorkflow[] {
  return listIn(parseJsonOrNull(answer), "workflows", "values")
    .filter(isObj)
    .map((w) => ({
      id: first(w, "id") || first(w, "name"),
      name: first(w, "name"),
      path: first(w, "path"),
      state: first(w, "state"),
    }));
}

function step(s: Obj): CiStep {
  const n = Number(s.number);
  return {
    name: first(s, "name"),
    status: first(s, "status"),
    conclusion: first(s, "conclusion"),
    number: Number.isFinite(n) ? n : 0,
  };
}

export function normalizeJobs(answer: unknown): CiJob[] {
  return listIn(parseJsonOrNull(answer), "jobs")
    .filter(isObj)
    .map((j) => {
      const id = Number(j.id ?? j.databaseId);
      return {
        id: Number.isFinite(id) ? id : 0,
        name: first(j, "name"),
        status: first(j, "status"),
        conclusion: first(j, "conclusion"),
        steps: Array.isArray(j.steps) ? j.steps.filter(isObj).map(step) : [],
      };
    });
}

// A control-panel answer carries its list or text in `data`.
export function panelData(answer: unknown): unknown {
  const v = parseJsonOrNull(answer);
  return isObj(v) && "data" in v ? v.data : v;
}

const CHECKOUT = "Determining the checkout info";
// Colour and cursor sequences of a terminal, as runners print them.
// eslint-disable-next-line no-control-regex
const ANSI = /\u001b\[[0-9;?]*[ -/]*[@-~]/g;

export function cleanLog(raw: string): string {
  let t = raw;
  const at = t.indexOf(CHECKOUT);
  if (at > 0) t = t.slice(at);
  return t
    .split(/\r?\n/)
    .map((line) => {
      let l = line;
      const m = /UNKNOWN STEP \S+ /.exec(l);
      if (m) l = l.slice(m.index + m[0].length);
      l = l.replace(ANSI, "");
      // Lines carry a runner's time stamp before the marker.
      l = l.replace(/^(\S+Z\s+)?##\[(group|endgroup)\]/, "$1");
      return l.trim();
    })
    .join("\n");
}
