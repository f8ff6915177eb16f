import { describe, expect, it } from "vitest";
import { CiClient, type CiClientDeps, withPanelFallback } from "./ciClient";
import { cleanLog, normalizeJobs, normalizeRuns, normalizeWorkflows } from "./ciNormalize";
import { credentialKey, deleteProvider, loadProviders, saveProvider } from "./ciProviders";
import {
  branchList,
  type CiRepo,
  linkServerIds,
  localAuthChip,
  mergeRepos,
  ownerRepoFromUrl,
  panelRepoEntry,
  providerFromPanelText,
  providerFromUrl,
  requestOptions,
  workspaceFolders,
} from "./ciRepos";
import { type CiOp, ghArgs, providerRequest } from "./ciRequests";
import {
  badgeTone,
  type CiProviderConfig,
  type CiProviderType,
  type CiRequestOptions,
  isLiveStatus,
  isUnfinished,
} from "./ciTypes";
import { dispatchInputs, parseWorkflowInputs, workflowText } from "./workflowInputs";

const cfg = (id: CiProviderType, extra: Partial<CiProviderConfig> = {}): CiProviderConfig => ({
  id,
  name: id,
  baseUrl: `https://${id}.test/api/`,
  ...extra,
});
const opts = (provider: CiProviderType, extra: Partial<CiProviderConfig> = {}) => ({
  provider,
  config: cfg(provider, extra),
  owner: "acme",
  repo: "app",
});

describe("provider requests", () => {
  it.each<[CiProviderType, CiOp, Record<string, unknown>, string, string, string | null]>([
    ["github", "runs", {}, "GET", "https://github.test/api/repos/acme/app/actions/runs?per_page=50", null],
    [
      "github",
      "trigger",
      { workflowId: "ci.yml", branch: "dev", inputs: { env: "prod" } },
      "POST",
      "https://github.test/api/repos/acme/app/actions/workflows/ci.yml/dispatches",
      '{"ref":"dev","inputs":{"env":"prod"}}',
    ],
    [
      "github",
      "trigger",
      { workflowId: "ci.yml" },
      "POST",
      "https://github.test/api/repos/acme/app/actions/workflows/ci.yml/dispatches",
      '{"ref":"main","inputs":{}}',
    ],
    [
      "github",
      "jobLogs",
      { runId: "5", jobId: 9 },
      "GET",
      "https://github.test/api/repos/acme/app/actions/jobs/9/logs",
      null,
    ],
    [
      "github",
      "workflowFile",
      { path: ".github/workflows/ci.yml" },
      "GET",
      "https://github.test/api/repos/acme/app/contents/.github%2Fworkflows%2Fci.yml",
      null,
    ],
    ["gitea", "retry", { runId: "3" }, "POST", "https://gitea.test/api/repos/acme/app/actions/runs/3/rerun", null],
    ["gitlab", "runs", {}, "GET", "https://gitlab.test/api/projects/acme%2Fapp/pipelines", null],
    [
      "gitlab",
      "trigger",
      { branch: "a b" },
      "POST",
      "https://gitlab.test/api/projects/acme%2Fapp/pipeline?ref=a%20b",
      null,
    ],
    ["gitlab", "jobs", { runId: "7" }, "GET", "https://gitlab.test/api/projects/acme%2Fapp/pipelines/7/jobs", null],
    ["onedev", "runs", {}, "GET", "https://onedev.test/api/builds?query=%22Project%22%20is%20%22app%22", null],
    [
      "onedev",
      "trigger",
      { workflowId: "ci", branch: "main" },
      "POST",
      "https://onedev.test/api/builds",
      '{"projectId":0,"jobName":"ci","branch":"main"}',
    ],
    [
      "bitbucket",
      "cancel",
      { runId: "{u-1}" },
      "POST",
      "https://bitbucket.test/api/repositories/acme/app/pipelines/%7Bu-1%7D/stopPipeline",
      null,
    ],
    [
      "bitbucket",
      "trigger",
      { branch: "main" },
      "POST",
      "https://bitbucket.test/api/repositories/acme/app/pipelines/",
      '{"target":{"ref_type":"branch","type":"pipeline_ref_target","ref_name":"main"}}',
    ],
  ])("%s %s", (provider, op, params, method, url, body) => {
    const r = providerRequest(opts(provider), op, params);
    expect([r.method, r.url, r.body]).toEqual([method, url, body]);
    expect(r.headers["Content-Type"]).toBe("application/json");
  });

  it.each<[CiProviderType, CiOp]>([
    ["bitbucket", "retry"],
    ["gitlab", "workflows"],
    ["gitlab", "runLogs"],
    ["onedev", "jobs"],
    ["bitbucket", "jobLogs"],
    ["gitlab", "workflowFile"],
  ])("%s/%s is unsupported", (provider, op) => {
    expect(() => providerRequest(opts(provider), op, { runId: "1" })).toThrow(
      `Unsupported provider/op: ${provider}/${op}`,
    );
  });

  it("owner, repository and ids are encoded, so they cannot change the path", () => {
    const r = providerRequest({ ...opts("github"), owner: "../x", repo: "a?b#c" }, "cancel", {
      runId: "1/../../admin",
    });
    expect(r.url).toBe("https://github.test/api/repos/..%2Fx/a%3Fb%23c/actions/runs/1%2F..%2F..%2Fadmin/cancel");
  });

  it.each<[CiProviderType, Partial<CiProviderConfig>, Record<string, string>]>([
    [
      "github",
      { token: "tok-1" },
      {
        Authorization: "Bearer tok-1",
        "User-Agent": "Tarnix",
        "X-GitHub-Api-Version": "2022-11-28",
        Accept: "application/vnd.github+json",
      },
    ],
    ["gitea", { token: "t" }, { Authorization: "token t", "User-Agent": "Tarnix", Accept: "application/json" }],
    ["gitlab", { token: "t" }, { "PRIVATE-TOKEN": "t" }],
    ["onedev", { token: "t" }, { Authorization: `Basic ${btoa("admin:t")}` }],
    ["onedev", { username: "u", password: "p", token: "t" }, { Authorization: `Basic ${btoa("u:p")}` }],
    ["bitbucket", { username: "u", password: "p" }, { Authorization: `Basic ${btoa("u:p")}` }],
    ["bitbucket", { token: "t", username: "u", password: "p" }, { Authorization: "Bearer t" }],
  ])("%s authenticates as the provider expects (%j)", (provider, extra, headers) => {
    expect(providerRequest(opts(provider, extra), "runs").headers).toMatchObject(headers);
  });

  it("sends no authorization without secrets", () => {
    for (const p of ["github", "gitea", "gitlab", "onedev", "bitbucket"] as const) {
      const h = providerRequest(opts(p), "runs").headers;
      expect(h.Authorization ?? h["PRIVATE-TOKEN"]).toBeUndefined();
    }
  });

  it("gh's argument lists", () => {
    expect(
      ghArgs("trigger", "acme", "app", { workflowId: "ci.yml", branch: "main", inputs: { env: "prod", dry: "false" } }),
    ).toEqual([
      "workflow",
      "run",
      "ci.yml",
      "--repo",
      "acme/app",
      "--ref",
      "main",
      "--field",
      "env=prod",
      "--field",
      "dry=false",
    ]);
    expect(ghArgs("trigger", "acme", "app", { workflowId: "", branch: "main" })).toEqual([
      "workflow",
      "run",
      "--repo",
      "acme/app",
      "--ref",
      "main",
    ]);
    expect(ghArgs("jobLogs", "acme", "app", { runId: "5", jobId: 9 })).toEqual([
      "run",
      "view",
      "5",
      "--repo",
      "acme/app",
      "--job",
      "9",
      "--log",
    ]);
  });
});

describe("normalizers", () => {
  it.each<[CiProviderType, unknown, Partial<ReturnType<typeof normalizeRuns>[number]>]>([
    [
      "github",
      {
        workflow_runs: [
          {
            id: 5,
            name: "CI",
            status: "in_progress",
            conclusion: null,
            head_branch: "main",
            head_sha: "abc",
            created_at: "t",
            html_url: "u",
          },
        ],
      },
      { id: "5", name: "CI", status: "in_progress", conclusion: "", branch: "main", commitSha: "abc", url: "u" },
    ],
    [
      "gitea",
      [
        {
          databaseId: 6,
          displayTitle: "Build",
          status: "completed",
          conclusion: "success",
          headBranch: "dev",
          headSha: "d",
        },
      ],
      { id: "6", name: "Build", branch: "dev", commitSha: "d" },
    ],
    [
      "gitlab",
      [{ id: 7, status: "running", ref: "main", sha: "s", created_at: "c", finished_at: "f" }],
      { id: "7", name: "#7", status: "running", conclusion: "running", finishedAt: "f" },
    ],
    [
      "onedev",
      [{ number: 8, status: "SUCCESSFUL", branch: "main", commitHash: "h", startDate: "d" }],
      { id: "8", name: "#8", conclusion: "SUCCESSFUL", commitSha: "h", createdAt: "d" },
    ],
    ["onedev", [{ number: 9, jobName: "ci", status: "RUNNING" }], { id: "9", name: "ci" }],
    [
      "bitbucket",
      {
        values: [
          {
            uuid: "{u}",
            build_number: 3,
            state: { name: "COMPLETED", result: { name: "FAILED" } },
            target: { ref_name: "main", commit: { hash: "x" } },
            links: { html: { href: "h" } },
          },
        ],
      },
      { id: "{u}", name: "#3", status: "COMPLETED", conclusion: "FAILED", branch: "main", commitSha: "x", url: "h" },
    ],
  ])("%s runs", (provider, answer, expected) => {
    const runs = normalizeRuns(provider, JSON.stringify(answer));
    expect(runs).toHaveLength(1);
    expect(runs[0]).toMatchObject(expected);
  });

  it.each(["<html>", "", "null", "42", '{"workflow_runs":"x"}', '[1, "a", null]'])(
    "an unreadable answer %j gives no runs",
    (body) => {
      for (const p of ["github", "gitlab", "onedev", "bitbucket"] as const) expect(normalizeRuns(p, body)).toEqual([]);
      expect(normalizeWorkflows(body)).toEqual([]);
      expect(normalizeJobs(body)).toEqual([]);
    },
  );

  it("workflows and jobs", () => {
    expect(
      normalizeWorkflows(
        '{"workflows":[{"id":1,"name":"CI","path":".github/workflows/ci.yml","state":"active"},{"name":"only"}]}',
      ),
    ).toEqual([
      { id: "1", name: "CI", path: ".github/workflows/ci.yml", state: "active" },
      { id: "only", name: "only", path: "", state: "" },
    ]);
    expect(
      normalizeJobs(
        '{"jobs":[{"id":9,"name":"build","status":"completed","conclusion":"success","steps":[{"name":"checkout","status":"completed","conclusion":"success","number":1}]}]}',
      ),
    ).toEqual([
      {
        id: 9,
        name: "build",
        status: "completed",
        conclusion: "success",
        steps: [{ name: "checkout", status: "completed", conclusion: "success", number: 1 }],
      },
    ]);
  });

  it("cleans a runner's log", () => {
    const raw = [
      "noise before",
      "2024-01-01T00:00:00Z Determining the checkout info",
      "2024-01-01T00:00:01Z ##[group]Run actions/checkout",
      "\u001b[36;1mcoloured\u001b[0m  ",
      "##[endgroup]",
      "job UNKNOWN STEP abc123 real text",
    ].join("\n");
    expect(cleanLog(raw)).toBe(
      ["Determining the checkout info", "2024-01-01T00:00:01Z Run actions/checkout", "coloured", "", "real text"].join(
        "\n",
      ),
    );
  });
});

describe("live rules and badges", () => {
  it.each([
    ["in_progress", true],
    ["IN-PROGRESS", true],
    ["running", true],
    ["building", true],
    ["queued", true],
    ["waiting", true],
    ["created", true],
    ["completed", false],
    ["pending", false],
    ["", false],
  ])("%s live: %s", (status, live) => expect(isLiveStatus(status)).toBe(live));

  it.each([
    [{ status: "completed", conclusion: "success" }, false],
    [{ status: "pending", conclusion: "" }, true],
    [{ status: "completed", conclusion: "requested" }, true],
    [{ status: "in_progress", conclusion: null }, true],
  ])("unfinished %j: %s", (item, expected) => expect(isUnfinished(item)).toBe(expected));

  it.each([
    ["success", "", "green"],
    ["", "failed", "red"],
    ["timed_out", "", "red"],
    ["skipped", "", "amber"],
    ["", "queued", "blue"],
    ["", "requested", "amber"],
    ["", "odd", "grey"],
  ])("%s/%s is %s", (c, s, tone) => expect(badgeTone(c, s)).toBe(tone));
});

describe("workflow inputs", () => {
  const file = [
    "name: Deploy",
    "on:",
    "  # comment",
    "  workflow_dispatch:",
    "    inputs:",
    "      env:",
    "        description: 'Target env' # where",
    "        required: true",
    "      dry:",
    "        type: boolean",
    '        default: "false"',
    "      level:",
    "        type: choice",
    "        options:",
    "          - low",
    "          - high",
    "        default: low",
    "  push:",
    "    branches: [main]",
    "jobs:",
    "  build:",
    "    inputs:",
    "      nope: 1",
  ].join("\n");
  const expected = [
    { name: "env", type: "string", description: "Target env", required: true, defaultValue: "", options: [] },
    { name: "dry", type: "boolean", description: "", required: false, defaultValue: "false", options: [] },
    { name: "level", type: "choice", description: "", required: false, defaultValue: "low", options: ["low", "high"] },
  ];

  it.each([
    ["plain YAML", file],
    ["one line of base64", btoa(file)],
    ["CRLF lines", file.replaceAll("\n", "\r\n")],
  ])("reads %s", (_name, text) => expect(parseWorkflowInputs(text)).toEqual(expected));

  it.each([
    ["no trigger", "name: x\non: push\n"],
    ["dispatch without inputs", "on:\n  workflow_dispatch:\n  push:\n    inputs:\n      x: 1\n"],
    ["base64 of something else", btoa("hello")],
    ["empty", ""],
  ])("%s has no inputs", (_name, text) => expect(parseWorkflowInputs(text)).toEqual([]));

  it("keeps a base64 look-alike that decodes to nothing useful", () => {
    expect(workflowText("abcd")).toBe("abcd");
  });

  it.each<[Record<string, string | boolean>, unknown]>([
    [{ env: "", dry: false, level: "low" }, { missing: ["env"] }],
    [{ env: "prod", dry: false, level: "high" }, { inputs: { env: "prod", dry: "false", level: "high" } }],
    [{ env: "prod", dry: true, level: "" }, { inputs: { env: "prod", dry: "true" } }],
  ])("dispatch of %j", (values, result) => expect(dispatchInputs(expected, values)).toEqual(result));
});

describe("repositories", () => {
  it.each([
    ["git@github.com:acme/app.git", "github"],
    ["https://gitlab.com/acme/app", "gitlab"],
    ["https://code.example/gitlab/acme/app", "gitlab"],
    ["https://gitea.example/acme/app", "gitea"],
    ["https://ci.onedev.example/app", "onedev"],
    ["git@bitbucket.org:acme/app.git", "bitbucket"],
    ["ssh://git@example.com/acme/app", null],
  ])("provider of %s", (url, provider) => expect(providerFromUrl(url)).toBe(provider));

  it.each([
    ["GitHub Enterprise", "github"],
    ["self-hosted GitLab", "gitlab"],
    ["Bitbucket Server", "bitbucket"],
    [42, null],
  ])("provider text %j", (text, provider) => expect(providerFromPanelText(text)).toBe(provider));

  it.each([
    ["git@github.com:acme/app.git", { owner: "acme", repo: "app" }],
    ["ssh://git@127.0.0.1:2222/srv/acme/app.git", { owner: "acme", repo: "app" }],
    ["app", null],
  ])("owner and repo of %s", (url, expected) => expect(ownerRepoFromUrl(url)).toEqual(expected));

  it.each([
    [{ stdout: "main\n  feature/x \n\n", code: 0 }, ["main", "feature/x"]],
    [{ stdout: "main\n", code: 128 }, []],
    [{ stdout: "", code: null }, []],
  ])("branches git listed %j", (out, expected) => expect(branchList(out)).toEqual(expected));

  it.each([
    ["local", "github", false, "in", "gh"],
    ["local", "github", false, "out", "ghHint"],
    ["local", "github", false, "unknown", null],
    ["local", "github", true, "in", null],
    ["local", "gitlab", false, "unknown", "noConfig"],
    ["local", "gitlab", true, "unknown", null],
    ["pandrel", "gitlab", false, "unknown", null],
    ["ssh", "github", false, "out", null],
  ] as const)("a %s %s repository, configured %s, gh %s: chip %s", (mode, provider, hasConfig, gh, chip) =>
    expect(localAuthChip({ ...opts(provider), mode } as CiRequestOptions, hasConfig, gh)).toBe(chip),
  );

  it("takes every workspace folder, relative ones under the workspace file", () => {
    expect(
      workspaceFolders([
        {
          path: "/w/one.code-workspace",
          folders: [{ path: "../a" }, { path: "x", resolved_path: "/abs/x" }, { path: "b/./c" }],
        },
        { nope: 1 },
      ]),
    ).toEqual(["/w", "/a", "/abs/x", "/w/b/c"]);
  });

  it("merges by mode and owner/repo and lends the control panel's server", () => {
    const local: CiRepo = {
      key: "local:/a",
      name: "acme/app",
      owner: "acme",
      repo: "app",
      provider: "github",
      mode: "local",
      localPath: "/a",
      defaultBranch: "main",
    };
    const local2: CiRepo = { ...local, key: "local:/b", localPath: "/b", provider: null };
    const panel = panelRepoEntry({ name: "acme/App", serverConfigurationId: 7, provider: "GitHub", path: "/srv/app" })!;
    const merged = linkServerIds(mergeRepos([local, local2, panel]));
    expect(merged.map((r) => [r.key, r.serverId])).toEqual([
      ["local:/a", 7],
      ["pandrel:7:/srv/app", 7],
    ]);
    expect(panel).toMatchObject({ owner: "acme", repo: "App", provider: "github", defaultBranch: "main" });
  });

  const repo = (extra: Partial<CiRepo>): CiRepo => ({
    key: "k",
    name: "acme/app",
    owner: "acme",
    repo: "app",
    provider: "github",
    mode: "local",
    defaultBranch: "main",
    ...extra,
  });
  const ssh = { host: "h", port: 22, username: "u" };
  it.each<[string, CiRepo | null, CiProviderConfig[], typeof ssh | null, string]>([
    ["nothing chosen", null, [], null, "ci:selectRepo"],
    ["no owner", repo({ owner: "" }), [], null, "ci:invalidRepo"],
    ["panel without server", repo({ mode: "pandrel" }), [], null, "ci:noPandrellServer"],
    ["panel with server", repo({ mode: "pandrel", serverId: 7, provider: null }), [], null, "pandrel/github"],
    ["ssh without provider, linked", repo({ mode: "ssh", provider: null, serverId: 7 }), [], null, "pandrel/github"],
    ["no provider", repo({ provider: null }), [], null, "ci:noProvider"],
    ["ssh without host", repo({ mode: "ssh", provider: "gitlab" }), [], null, "ci:selectSshHost"],
    ["ssh without token, linked", repo({ mode: "ssh", serverId: 7 }), [], ssh, "pandrel/github"],
    ["ssh with token", repo({ mode: "ssh", serverId: 7 }), [cfg("github", { token: "t" })], ssh, "ssh/github"],
    ["local", repo({}), [], null, "local/github"],
  ])("%s", (_n, r, configs, target, expected) => {
    const o = requestOptions(r, configs, target);
    expect(o.ok ? `${o.options.mode}/${o.options.provider}` : o.errorKey).toBe(expected);
  });
});

// A core that answers by command; http answers come from a table of URL to answer.
function fakeCore(
  http: Record<string, { status: number; body: string }[]>,
  extra: Record<string, (args: Record<string, unknown>) => unknown> = {},
) {
  const calls: { cmd: string; args: Record<string, unknown> }[] = [];
  let clock = 1_000_000;
  const deps: CiClientDeps = {
    now: () => clock,
    panel: async (path) => {
      calls.push({ cmd: "panel", args: { path } });
      return { data: [{ id: 1, name: "from panel", status: "completed" }] };
    },
    invoke: async <T>(cmd: string, args: Record<string, unknown> = {}) => {
      calls.push({ cmd, args });
      if (extra[cmd]) return extra[cmd](args) as T;
      if (cmd === "http_request" || cmd === "remote_ci_exec") {
        const url = (args.request as { url: string }).url;
        const queue = http[url];
        if (!queue?.length) return { ok: false, status: 404, body: "Not Found" } as T;
        const a = queue.length > 1 ? queue.shift()! : queue[0];
        return { ok: a.status < 300, status: a.status, body: a.body } as T;
      }
      if (cmd === "which_tool") return null as T;
      throw new Error(`unexpected ${cmd}`);
    },
  };
  return { deps, calls, advance: (ms: number) => (clock += ms) };
}

const ghOpts = (extra: Partial<CiRequestOptions> = {}): CiRequestOptions => ({
  mode: "local",
  provider: "github",
  config: cfg("github"),
  owner: "acme",
  repo: "app",
  ...extra,
});

describe("CiClient", () => {
  const jobsUrl = "https://github.test/api/repos/acme/app/actions/runs/5/jobs";
  it("answers jobs asked twice within 4 s from its cache, and asks again after", async () => {
    const core = fakeCore({ [jobsUrl]: [{ status: 200, body: '{"jobs":[{"id":1,"name":"a"}]}' }] });
    const client = new CiClient(core.deps);
    await client.jobs(ghOpts(), "5");
    core.advance(3999);
    await client.jobs(ghOpts(), "5");
    expect(core.calls.filter((c) => c.cmd === "http_request")).toHaveLength(1);
    core.advance(1);
    await client.jobs(ghOpts(), "5");
    expect(core.calls.filter((c) => c.cmd === "http_request")).toHaveLength(2);
  });

  it("builds GitHub's run log from its jobs' plain-text logs, never the ZIP route", async () => {
    const core = fakeCore({
      [jobsUrl]: [{ status: 200, body: '{"jobs":[{"id":1,"name":"build"},{"id":2,"name":"test"}]}' }],
      "https://github.test/api/repos/acme/app/actions/jobs/1/logs": [{ status: 200, body: "built" }],
      "https://github.test/api/repos/acme/app/actions/jobs/2/logs": [{ status: 200, body: "tested" }],
    });
    const log = await new CiClient(core.deps).runLogs(ghOpts(), "5");
    expect(log).toBe("=== build ===\nbuilt\n\n=== test ===\ntested");
    expect(
      core.calls.some((c) => (c.args.request as { url?: string } | undefined)?.url?.endsWith("/runs/5/logs")),
    ).toBe(false);
  });

  it("fails a refused answer with its status and the start of its body", async () => {
    const core = fakeCore({
      "https://github.test/api/repos/acme/app/actions/runs?per_page=50": [
        { status: 403, body: "API rate limit exceeded ".repeat(40) },
      ],
    });
    await expect(new CiClient(core.deps).listRuns(ghOpts())).rejects.toThrow(/^\[403\] API rate limit exceeded/);
    const err = await new CiClient(core.deps).listRuns(ghOpts()).catch((e: Error) => e.message);
    expect(err.length).toBe("[403] ".length + 400);
  });

  it("goes through the SSH host with remote_ci_exec, empty secrets as null", async () => {
    const core = fakeCore({
      "https://github.test/api/repos/acme/app/actions/runs?per_page=50": [
        { status: 200, body: '{"workflow_runs":[{"id":1}]}' },
      ],
    });
    const runs = await new CiClient(core.deps).listRuns(
      ghOpts({ mode: "ssh", ssh: { host: "h", port: 2222, username: "u", password: "" } }),
    );
    expect(runs.map((r) => r.id)).toEqual(["1"]);
    const call = core.calls.find((c) => c.cmd === "remote_ci_exec")!;
    expect(call.args.request).toMatchObject({
      host: "h",
      port: 2222,
      username: "u",
      password: null,
      keyPath: null,
      method: "GET",
    });
  });

  it("uses the control panel's path for a linked repository, and falls back to it", async () => {
    const core = fakeCore({});
    const client = new CiClient(core.deps);
    const runs = await withPanelFallback(ghOpts({ serverId: 7 }), (o) => client.listRuns(o));
    expect(runs.map((r) => r.name)).toEqual(["from panel"]);
    expect(core.calls.filter((c) => c.cmd === "panel").map((c) => c.args.path)).toEqual([
      "/api/v2/CiPipelines/GetRuns/7?owner=acme&repo=app",
    ]);
    await expect(withPanelFallback(ghOpts(), (o) => client.listRuns(o))).rejects.toThrow("[404]");
  });

  it.each([
    [
      "gh signed in",
      0,
      { code: 0, stdout: '[{"databaseId":4,"displayTitle":"via gh","status":"completed"}]', stderr: "" },
      ["via gh"],
      0,
    ],
    ["gh failing", 0, { code: 1, stdout: "", stderr: "boom" }, ["via rest"], 1],
    ["gh signed out", 1, null, ["via rest"], 1],
  ])("%s", async (_n, authCode, listAnswer, names, httpCalls) => {
    const base = "https://api.github.com";
    const core = fakeCore(
      {
        [`${base}/repos/acme/app/actions/runs?per_page=50`]: [
          { status: 200, body: '{"workflow_runs":[{"id":1,"name":"via rest"}]}' },
        ],
      },
      {
        which_tool: () => "/usr/bin/gh",
        run_command: (a) =>
          (a.args as string[])[0] === "auth" ? { code: authCode, stdout: "", stderr: "" } : listAnswer,
      },
    );
    const client = new CiClient(core.deps);
    const runs = await client.listRuns(ghOpts({ config: { id: "github", name: "GitHub", baseUrl: "" } }));
    expect(runs.map((r) => r.name)).toEqual(names);
    expect(core.calls.filter((c) => c.cmd === "http_request")).toHaveLength(httpCalls);
    if (authCode === 0) {
      expect(core.calls.filter((c) => c.cmd === "run_command").map((c) => c.args.args)).toContainEqual([
        "run",
        "list",
        "--repo",
        "acme/app",
        "--limit",
        "50",
        "--json",
        "databaseId,displayTitle,status,conclusion,headBranch,headSha,createdAt,event",
      ]);
    }
    // gh's sign-in is asked once within 30 s.
    await client.listRuns(ghOpts({ config: { id: "github", name: "GitHub", baseUrl: "" } }));
    expect(core.calls.filter((c) => c.cmd === "run_command" && (c.args.args as string[])[0] === "auth")).toHaveLength(
      1,
    );
    expect(core.calls.filter((c) => c.cmd === "which_tool")).toHaveLength(1);
  });
});

describe("saved providers", () => {
  function settingsCore(initial: string | null) {
    const settings: Record<string, string> = initial === null ? {} : { ciProviders: initial };
    const creds: Record<string, string> = {};
    const order: string[] = [];
    const failing = new Set<string>();
    const invoke = async <T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> => {
      const key = args.key as string;
      order.push(cmd);
      if (failing.has(cmd)) throw new Error(`${cmd} failed`);
      switch (cmd) {
        case "get_setting":
          return (settings[key] ?? null) as T;
        case "save_setting":
          settings[key] = args.value as string;
          return null as T;
        case "get_credential":
          return (creds[key] ?? null) as T;
        case "save_credential":
          creds[key] = args.secret as string;
          return null as T;
        case "delete_credential":
          delete creds[key];
          return null as T;
      }
      throw new Error(cmd);
    };
    return { settings, creds, order, failing, invoke };
  }

  it("moves a legacy row's secrets into the credential store and reads them back", async () => {
    const core = settingsCore(
      JSON.stringify([
        { id: "bitbucket", name: "BB", baseUrl: "https://b", token: "t1", username: "u", password: "p1" },
      ]),
    );
    const list = await loadProviders(core.invoke);
    expect(list[0]).toMatchObject({ token: "t1", password: "p1", username: "u" });
    expect(core.settings.ciProviders).not.toMatch(/t1|p1/);
    expect(JSON.parse(core.creds[credentialKey(list[0])])).toEqual({ token: "t1", password: "p1" });
    expect((await loadProviders(core.invoke))[0]).toMatchObject({ token: "t1", password: "p1" });
  });

  it("saves without the token, replaces by id and name, and deletes the secret with the entry", async () => {
    const core = settingsCore(null);
    let list = await saveProvider(core.invoke, [], { id: "github", name: "GH", baseUrl: "https://x", token: "tok-1" });
    list = await saveProvider(core.invoke, list, { id: "github", name: "GH", baseUrl: "https://y", token: "tok-2" });
    expect(JSON.parse(core.settings.ciProviders)).toEqual([{ id: "github", name: "GH", baseUrl: "https://y" }]);
    expect(core.creds[credentialKey(list[0])]).toContain("tok-2");
    list = await deleteProvider(core.invoke, list, list[0]);
    expect(list).toEqual([]);
    expect(core.creds).toEqual({});
  });

  it("removes the secret before the row that names it, and keeps the row when the secret stays", async () => {
    const core = settingsCore(null);
    const withToken = await saveProvider(core.invoke, [], {
      id: "github",
      name: "GH",
      baseUrl: "https://x",
      token: "tok-1",
    });
    const both = await saveProvider(core.invoke, withToken, { id: "gitlab", name: "Lab", baseUrl: "https://l" });
    const row = core.settings.ciProviders;

    core.failing.add("delete_credential");
    await expect(deleteProvider(core.invoke, both, both[0])).rejects.toThrow("delete_credential failed");
    expect(core.settings.ciProviders).toBe(row);
    expect(core.creds[credentialKey(both[0])]).toContain("tok-1");
    // Holding no secret, a configuration goes even when the store cannot be reached.
    const left = await deleteProvider(core.invoke, both, both[1]);
    expect(JSON.parse(core.settings.ciProviders)).toEqual([{ id: "github", name: "GH", baseUrl: "https://x" }]);
    core.failing.clear();

    core.order.length = 0;
    expect(await deleteProvider(core.invoke, left, left[0])).toEqual([]);
    expect(core.order).toEqual(["delete_credential", "save_setting"]);
    expect(core.creds).toEqual({});
    expect(JSON.parse(core.settings.ciProviders)).toEqual([]);
  });
});
