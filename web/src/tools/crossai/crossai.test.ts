import { describe, expect, it } from "vitest";
import { callCli, callCloud, providerBase } from "./crossAiEngines";
import {
  type CrossAiRun,
  isSecretKey,
  markdownReport,
  parseVerdict,
  restoreRuns,
  serializeRuns,
  workerPrompt,
} from "./crossAiModel";
import { CrossAiRunner, keyFromConfig } from "./crossAiRunner";

describe("verdict", () => {
  it.each([
    ["VERDICT: APPROVE\nLooks good.", "approve", false, "Looks good."],
    ["  verdict: approve  \nfine", "approve", false, "fine"],
    ["Intro\nVerdict: Revise\nFix the tests.", "revise", false, "Intro\nFix the tests."],
    ["I think VERDICT: APPROVE is right", "revise", true, "I think VERDICT: APPROVE is right"],
    ["  no verdict here  ", "revise", true, "no verdict here"],
    ["VERDICT: APPROVED\nx", "revise", true, "VERDICT: APPROVED\nx"],
  ])("%j", (answer, verdict, noVerdict, body) => {
    expect(parseVerdict(answer)).toEqual({ verdict, noVerdict, body });
  });
});

describe("prompts", () => {
  it("round 1 is the task; later rounds carry the previous output and the whole review", () => {
    expect(workerPrompt("T", 1, "", "")).toBe("T");
    expect(workerPrompt("T", 2, "out", "VERDICT: REVISE\nmore")).toBe(
      "T\n\n--- Previous output ---\nout\n\n--- Reviewer advice ---\nVERDICT: REVISE\nmore\n\nRevise the work.",
    );
  });
});

const run = (n: number, extra: Partial<CrossAiRun> = {}): CrossAiRun => ({
  id: `cross-ai-${n}`,
  agentA: { engine: "cloud", providerId: "openai", modelId: "gpt" },
  agentB: { engine: "cloud", providerId: "anthropic", modelId: "claude" },
  task: `task ${n}`,
  cwd: "/",
  maxRounds: 3,
  currentRound: 1,
  status: "completed",
  rounds: [],
  messages: [],
  ...extra,
});

function keysDeep(v: unknown, out: string[] = []): string[] {
  if (Array.isArray(v)) v.forEach((x) => keysDeep(x, out));
  else if (typeof v === "object" && v !== null) for (const [k, x] of Object.entries(v)) (out.push(k), keysDeep(x, out));
  return out;
}

describe("saved history", () => {
  it.each(["apiKey", "API_KEY", "x-api-key", "key", "accessToken", "Authorization", "clientSecret", "password"])(
    "%s is a secret key",
    (k) => expect(isSecretKey(k)).toBe(true),
  );
  it.each(["keyboard", "monkey", "providerId", "modelId", "keys"])("%s is kept", (k) =>
    expect(isSecretKey(k)).toBe(false),
  );

  it("strips secret keys at any depth and keeps no context text", () => {
    const r = run(1, {
      context: "SECRET CONTEXT",
      agentA: {
        engine: "cloud",
        providerId: "openai",
        modelId: "gpt",
        ...({ apiKey: "sk-1", nested: { token: "t", deeper: [{ password: "p", ok: 1 }] } } as object),
      },
    });
    const text = serializeRuns([r]);
    expect(text).not.toMatch(/sk-1|SECRET CONTEXT|"t"|"p"/);
    expect(keysDeep(JSON.parse(text)).filter(isSecretKey)).toEqual([]);
    expect(JSON.parse(text)[0]).toMatchObject({
      contextLabel: "context",
      contextSize: 14,
      agentA: { nested: { deeper: [{ ok: 1 }] } },
    });
  });

  it("keeps ten runs, and drops the oldest while the text is too long", () => {
    const runs = Array.from({ length: 11 }, (_, i) => run(i));
    expect(JSON.parse(serializeRuns(runs))).toHaveLength(10);
    const big = Array.from({ length: 3 }, (_, i) => run(i, { finalResult: "x".repeat(90 * 1024) }));
    const saved = JSON.parse(serializeRuns(big)) as { id: string }[];
    expect(saved.map((r) => r.id)).toEqual(["cross-ai-0", "cross-ai-1"]);
    expect(JSON.parse(serializeRuns([run(0, { finalResult: "x".repeat(300 * 1024) })]))).toHaveLength(1);
  });

  it("restores a run that was under way as paused, its unfinished sides cancelled", () => {
    const saved = JSON.stringify([
      run(1, {
        status: "running",
        rounds: [
          { index: 1, status: "done", workerStatus: "done", reviewerStatus: "done" },
          { index: 2, status: "running", workerStatus: "done", reviewerStatus: "running" },
        ],
      }),
      run(2, {
        status: "running",
        rounds: [{ index: 1, status: "running", workerStatus: "running", reviewerStatus: "waiting" }],
      }),
      ...Array.from({ length: 10 }, (_, i) => run(10 + i)),
    ]);
    const runs = restoreRuns(saved);
    expect(runs).toHaveLength(10);
    expect(runs[0].status).toBe("paused");
    expect(runs[0].rounds.map((r) => [r.status, r.workerStatus, r.reviewerStatus])).toEqual([
      ["done", "done", "done"],
      ["cancelled", "done", "cancelled"],
    ]);
    expect(runs[1].rounds[0]).toMatchObject({
      status: "cancelled",
      workerStatus: "cancelled",
      reviewerStatus: "cancelled",
    });
    expect(restoreRuns("not json")).toEqual([]);
    expect(restoreRuns('{"a":1}')).toEqual([]);
  });
});

describe("report", () => {
  it("matches its golden text", () => {
    const r = run(1, {
      task: "Write a haiku",
      rounds: [
        {
          index: 1,
          status: "done",
          workerStatus: "done",
          reviewerStatus: "done",
          worker: "draft",
          review: "too long",
          verdict: "revise",
        },
        {
          index: 2,
          status: "done",
          workerStatus: "done",
          reviewerStatus: "done",
          worker: "final",
          review: "good",
          verdict: "approve",
        },
      ],
      finalResult: "final",
      finalReview: "good",
    });
    expect(markdownReport(r)).toBe(
      [
        "# Cross-AI run",
        "",
        "**Task:** Write a haiku",
        "",
        "## Round 1",
        "",
        "### Worker",
        "",
        "draft",
        "",
        "### Reviewer",
        "",
        "too long",
        "",
        "**Verdict:** REVISE",
        "",
        "## Round 2",
        "",
        "### Worker",
        "",
        "final",
        "",
        "### Reviewer",
        "",
        "good",
        "",
        "**Verdict:** APPROVE",
        "",
        "## Final result",
        "",
        "final",
        "",
        "## Final review",
        "",
        "good",
        "",
      ].join("\n"),
    );
  });
});

describe("cloud calls", () => {
  it.each([
    ["openai", true],
    ["anthropic", true],
    ["deepseek-ai", true],
    ["google-ai", true],
    ["opencode", true],
    ["mistral", false],
    ["", false],
  ])("%s has an address: %s", (p, has) => {
    expect(providerBase(p, "m") !== null).toBe(has);
  });

  it("an unknown provider fails as configuration and sends nothing", async () => {
    const sent: string[] = [];
    const invoke = async <T>(cmd: string): Promise<T> => {
      sent.push(cmd);
      return null as T;
    };
    await expect(
      callCloud(invoke, {
        turns: [],
        instruction: "i",
        provider: "mistral",
        modelId: "m",
        apiKey: "k",
        signal: new AbortController().signal,
      }),
    ).rejects.toMatchObject({
      kind: "config",
      message: "No API address for provider mistral",
    });
    expect(sent).toEqual([]);
  });

  it.each([
    [401, "auth", "Auth failed (401) — check provider key"],
    [403, "auth", "Auth failed (403) — check provider key"],
    [429, "rate_limit", "Rate limited (429)"],
    [500, "provider", "API 500: boom"],
    [400, "config", "API 400: boom"],
    [200, "provider", "Invalid JSON from provider"],
  ])("status %s is %s", async (status, kind, message) => {
    const invoke = async <T>(): Promise<T> =>
      ({ ok: status < 300, status, body: status < 300 ? "<html>" : "boom" }) as T;
    await expect(
      callCloud(invoke, {
        turns: [],
        instruction: "i",
        provider: "openai",
        modelId: "m",
        apiKey: "k",
        signal: new AbortController().signal,
      }),
    ).rejects.toMatchObject({ kind, message });
  });

  it("takes the key from the zen or go part first", () => {
    expect(keyFromConfig({ returnObject: { apiKey: "plain", go: { apikey: "go-key" } } })).toBe("go-key");
    expect(keyFromConfig({ returnObject: { apiKey: "plain" } })).toBe("plain");
    expect(keyFromConfig(null)).toBe("");
  });
});

describe("runner", () => {
  it("runs rounds until approval, with the Reviewer's whole answer in the next Worker prompt", async () => {
    const reviews = ["verdict: revise\nadd more", "hmm", "VERDICT: APPROVE\nfine"];
    const bodies: { url: string; body: Record<string, unknown> }[] = [];
    const saved: string[] = [];
    const invoke = async <T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> => {
      if (cmd === "save_setting") return void saved.push(args.value as string) as T;
      const req = args.request as { url: string; body: string };
      bodies.push({ url: req.url, body: JSON.parse(req.body) });
      if (req.url.endsWith("/chat/completions"))
        return {
          ok: true,
          status: 200,
          body: JSON.stringify({
            choices: [{ message: { content: `work ${bodies.length}` } }],
            usage: { total_tokens: 5 },
          }),
        } as T;
      return {
        ok: true,
        status: 200,
        body: JSON.stringify({
          content: [{ type: "text", text: reviews.shift() }],
          usage: { input_tokens: 2, output_tokens: 3 },
        }),
      } as T;
    };
    const panel = async (path: string) =>
      path.includes("Connection") ? { returnObject: { apiKey: "k" } } : { data: [] };
    const runner = new CrossAiRunner({ invoke, panel, now: () => 42 });
    const r = runner.create(
      { engine: "cloud", providerId: "openai", modelId: "gpt" },
      { providerId: "anthropic", modelId: "claude" },
      "  Do it ",
      "/w",
      3,
    );
    await runner.start(r.id);
    const done = runner.run(r.id)!;
    expect(done.status).toBe("completed");
    expect(done.verdict).toBe("approve");
    expect(done.rounds.map((x) => [x.verdict, x.noVerdict])).toEqual([
      ["revise", false],
      ["revise", true],
      ["approve", false],
    ]);
    expect(done.rounds[2].reviewerUsage).toEqual({ input: 2, output: 3, total: 5 });
    const worker2 = bodies[2].body.messages as { role: string; content: string }[];
    expect(worker2[0]).toMatchObject({ role: "system" });
    expect(worker2.at(-1)!.content).toContain("--- Reviewer advice ---\nverdict: revise\nadd more\n");
    expect(bodies[1].body).toMatchObject({ model: "claude", max_tokens: 4096 });
    expect(keysDeep(JSON.parse(saved.at(-1)!)).filter(isSecretKey)).toEqual([]);
  });

  it("a stop while an answer is held pauses the run at once, and the late answer changes nothing", async () => {
    let release: (v: unknown) => void = () => {};
    const invoke = async <T>(cmd: string): Promise<T> => {
      if (cmd === "save_setting") return null as T;
      return new Promise((resolve) => (release = resolve as (v: unknown) => void)) as Promise<T>;
    };
    const runner = new CrossAiRunner({ invoke, panel: async () => ({ returnObject: { apiKey: "k" } }), now: () => 1 });
    const r = runner.create(
      { providerId: "openai", modelId: "m" },
      { providerId: "openai", modelId: "m" },
      "t",
      "/",
      2,
    );
    const done = runner.start(r.id);
    await new Promise((res) => setTimeout(res, 0));
    runner.stop();
    expect(runner.run(r.id)).toMatchObject({
      status: "paused",
      rounds: [{ status: "cancelled", workerStatus: "cancelled" }],
    });
    expect(runner.state.stopNote).toBe("stopped");
    release({ ok: true, status: 200, body: JSON.stringify({ choices: [{ message: { content: "late" } }] }) });
    await done;
    expect(runner.run(r.id)).toMatchObject({
      status: "paused",
      rounds: [{ status: "cancelled" }],
      messages: [{ sender: "user" }],
    });
  });

  it("a cloud slot without a key fails as auth before any round", async () => {
    const invoke = async <T>(): Promise<T> => null as T;
    const runner = new CrossAiRunner({ invoke, panel: async () => ({ returnObject: {} }), now: () => 1 });
    const r = runner.create(
      { providerId: "openai", modelId: "m" },
      { engine: "cli", cliAgent: "opencode" },
      "t",
      "/",
      2,
    );
    await runner.start(r.id);
    expect(runner.run(r.id)).toMatchObject({
      status: "error",
      error: { kind: "auth", message: "No API key for openai" },
      rounds: [],
    });
  });

  it("an unknown provider fails as configuration before any request, its key not even asked for", async () => {
    const asked: string[] = [];
    const invoke = async <T>(cmd: string): Promise<T> => (cmd === "save_setting" ? null : (asked.push(cmd), null)) as T;
    const runner = new CrossAiRunner({
      invoke,
      panel: async (path) => (asked.push(path), { returnObject: { apiKey: "k" } }),
      now: () => 1,
    });
    const r = runner.create(
      { providerId: "mistral", modelId: "m" },
      { providerId: "openai", modelId: "m" },
      "t",
      "/",
      2,
    );
    await runner.start(r.id);
    expect(runner.run(r.id)).toMatchObject({
      status: "error",
      error: { kind: "config", message: "No API address for provider mistral" },
    });
    expect(asked).toEqual([]);
  });

  it("eleven runs leave ten", () => {
    const runner = new CrossAiRunner({
      invoke: async <T>() => null as T,
      panel: null,
      now: (() => {
        let n = 0;
        return () => ++n;
      })(),
    });
    for (let i = 0; i < 11; i++)
      runner.create({ engine: "cli", cliAgent: "a" }, { engine: "cli", cliAgent: "b" }, `t${i}`, "/", 1);
    expect(runner.state.runs).toHaveLength(10);
    expect(runner.state.runs[0].task).toBe("t10");
  });
});

describe("CLI calls", () => {
  const call = (steps: unknown) =>
    callCli(async <T>() => steps as T, {
      turns: [{ role: "user", content: "hi" }],
      instruction: "I",
      agent: "opencode",
      cwd: "/w",
      signal: new AbortController().signal,
      requestId: "r",
    });
  it.each([
    [
      [
        { kind: "assistant", content: "a" },
        { kind: "tool", content: "x" },
        { kind: "text", content: "b" },
      ],
      "a\nb",
    ],
    [
      [
        { kind: "thinking", content: "hmm" },
        { kind: "assistant", content: " done " },
      ],
      "done",
    ],
  ])("takes the assistant and text steps of %j", async (steps, text) => {
    expect((await call(steps)).text).toBe(text);
  });
  it.each([[[]], [[{ kind: "assistant", content: "(no output)" }]], [[{ kind: "tool", content: "t" }]], [null]])(
    "%j is no assistant text",
    async (steps) => {
      await expect(call(steps)).rejects.toMatchObject({
        kind: "provider",
        message: "opencode returned no assistant text",
      });
    },
  );
  it("sends the instruction and the conversation as one message, with the run's folder", async () => {
    let args: Record<string, unknown> = {};
    await callCli(
      async <T>(_c: string, a?: Record<string, unknown>) => ((args = a ?? {}), [{ kind: "text", content: "ok" }]) as T,
      {
        turns: [
          { role: "user", content: "task" },
          { role: "assistant", content: "answer" },
        ],
        instruction: "I",
        agent: "opencode",
        modelId: "",
        cwd: "/w",
        signal: new AbortController().signal,
        requestId: "cross-ai-1-abcdef",
      },
    );
    expect(args).toEqual({
      requestId: "cross-ai-1-abcdef",
      agent: "opencode",
      path: "/w",
      message: "I\n\n--- Conversation ---\nUser:\ntask\n\nAssistant:\nanswer",
      sessionId: null,
      modelId: null,
      variant: null,
      autoApprove: false,
      project: null,
    });
  });
});
