import { describe, expect, it } from "vitest";
import {
  cronJobRows,
  dashboardCounts,
  envelopeList,
  normalizeTask,
  pauseOrResume,
  prettyModelName,
  providerChoices,
  reportJobs,
  ScheduledTasksClient,
  taskCreateBody,
  templateBody,
  type NewTaskForm,
  type PanelCall,
} from "./scheduling";
import { panelSucceeded } from "../../services/panDrel";

describe("prettyModelName", () => {
  it.each([
    // one row per step, in order
    ["opencode-go/kimi-k2", "Kimi K2"],
    ["opencode/big-pickle", "Big Pickle"],
    ["llama3:70b", "Llama3:70B"],
    ["llama3:70B", "Llama3:70B"],
    ["mistral:latest", "Mistral"],
    ["phi-LATEST", "Phi"],
    ["deepseek-v3:cloud", "DeepSeek V3 (Cloud)"],
    ["GLM-4.6", "GLM4.6"],
    ["claude-sonnet-4-5", "Claude Sonnet45"],
    ["foo_bar-baz", "Foo Bar Baz"],
    ["gemma open ai", "Gemma Open Ai"],
    ["openai gpt glm kimi", "OpenAI GPT GLM Kimi"],
    ["  spaced  ", "Spaced"],
    // the two cases every reader checks
    ["opencode/qwen3-coder:30b", "Qwen3 Coder:30B"],
    ["gpt-4o", "GPT4o"],
    // a "latest" inside a word stays
    ["greatest", "Greatest"],
  ])("%s -> %s", (id, want) => expect(prettyModelName(id)).toBe(want));
});

const form = (over: Partial<NewTaskForm> = {}): NewTaskForm => ({
  title: "Weekly",
  useTemplate: false,
  templateId: "",
  prompt: "",
  agentType: "opencode",
  providerId: "",
  modelId: "",
  repositoryPath: "",
  cronExpression: "0 1 * * 4",
  ...over,
});

describe("a new task's body", () => {
  it.each([
    ["no title", form({ title: "  ", prompt: "x" })],
    ["template on, none chosen", form({ useTemplate: true, prompt: "typed before" })],
    ["template off, prompt blank", form({ prompt: "   " })],
  ])("is not sent: %s", (_what, f) => expect(taskCreateBody(f)).toBeNull());

  it("carries the prompt, no templateId, and the cron text as typed", () => {
    expect(
      taskCreateBody(
        form({ prompt: "fix bugs", providerId: "openai", modelId: "gpt-x", cronExpression: "0 */6 * * *" }),
      ),
    ).toStrictEqual({
      title: "Weekly",
      customPrompt: "fix bugs",
      agentType: "opencode",
      providerId: "openai",
      modelId: "gpt-x",
      repositoryPath: "",
      cronExpression: "0 */6 * * *",
      isActive: true,
    });
  });

  it("carries the chosen template's own id and no prompt", () => {
    const body = taskCreateBody(form({ useTemplate: true, templateId: "7", prompt: "ignored" }), [
      { id: 7, title: "T", description: "", systemPrompt: "p", defaultAgentType: "claude", isSystem: true },
    ]);
    expect(body?.templateId).toBe(7);
    expect(body && "customPrompt" in body).toBe(false);
  });

  it("saves a template as the user's own, and needs title and prompt", () => {
    expect(templateBody({ title: "t", description: "d", defaultAgentType: "", systemPrompt: "p" })).toStrictEqual({
      title: "t",
      description: "d",
      systemPrompt: "p",
      defaultAgentType: "opencode",
      isSystem: false,
    });
    expect(templateBody({ title: "t", description: "", defaultAgentType: "claude", systemPrompt: " " })).toBeNull();
  });
});

describe("panel answers", () => {
  it("lists keep the old content on a refusal and drop malformed rows", () => {
    expect(envelopeList({ isSuccess: false, returnObject: [{ id: 1 }] }, normalizeTask)).toBeNull();
    expect(
      envelopeList(
        { isSuccess: true, returnObject: [{ id: 1, title: "a" }, { title: "no id" }, 5] },
        normalizeTask,
      )?.map((t) => t.id),
    ).toEqual([1]);
  });

  it("cron jobs come from returnObject.data; reports hide system jobs; counts and the pause action", () => {
    const rows = cronJobRows({
      isSuccess: true,
      returnObject: {
        data: [
          { id: 1, name: "a", status: "Active", jobType: "Report", isSystemJob: false },
          { id: 2, name: "b", status: "Running", jobType: "Report", isSystemJob: true },
          { id: 3, name: "c", status: "Failed", jobType: "Backup" },
          { id: 4, name: "d", status: "Paused", jobType: "AI" },
          { id: 5, name: "e", status: "Active", jobType: "AI" },
        ],
      },
    })!;
    expect(reportJobs(rows).map((j) => j.id)).toEqual([1, 3, 4, 5]);
    expect(dashboardCounts(rows)).toEqual({ total: 5, active: 2, running: 1, failed: 1, jobTypes: 3 });
    expect(rows.map(pauseOrResume)).toEqual(["pause", "pause", "pause", "resume", "pause"]);
    expect(cronJobRows({ isSuccess: true, returnObject: [] })).toBeNull();
  });

  it("offers only providers with models, by id else name", () => {
    expect(
      providerChoices([
        { provider: "openai", Models: [{ id: "gpt-x" }, { name: "named" }] },
        { provider: "empty", models: [] },
        { provider: "anthropic", models: [{ id: "claude-x", name: "Claude X" }] },
      ]),
    ).toEqual([
      { name: "openai", models: ["gpt-x", "named"] },
      { name: "anthropic", models: ["claude-x"] },
    ]);
  });
});

function recorder(answers: Record<string, unknown> = {}) {
  const sent: { path: string; method: string; body?: unknown }[] = [];
  const call: PanelCall = async (path, options) => {
    sent.push({ path, method: options?.method ?? "GET", body: options?.body });
    const key = `${options?.method ?? "GET"} ${path.split("?")[0]}`;
    if (key in answers) {
      const a = answers[key];
      if (a instanceof Error) throw a;
      return a;
    }
    return { isSuccess: true, returnObject: [] };
  };
  return { sent, call };
}

describe("ScheduledTasksClient", () => {
  it("Run sends nothing without a cron job, and posts the execute path with one, then reloads", async () => {
    const r = recorder();
    const c = new ScheduledTasksClient(r.call);
    expect(await c.runNow(null)).toBeNull();
    expect(await c.runNow("")).toBeNull();
    expect(r.sent).toEqual([]);
    await c.runNow("job 9");
    expect(r.sent.map((s) => `${s.method} ${s.path}`)).toEqual([
      "POST /api/v2/CronJob/job%209/execute?triggeredBy=Tarnix",
      "GET /api/v2/AIScheduledTask/GetAll",
    ]);
  });

  it("a refused create answers the refusal and reloads nothing; load failures keep the lists", async () => {
    const r = recorder({
      "POST /api/v2/AIScheduledTask/Create": { isSuccess: false, message: "bad cron" },
      "GET /api/v2/AIScheduledTask/GetAll": { isSuccess: true, returnObject: [{ id: 1, title: "kept" }] },
    });
    const c = new ScheduledTasksClient(r.call);
    await c.loadTasks();
    expect(c.tasks.map((t) => t.title)).toEqual(["kept"]);
    const answer = await c.createTask(taskCreateBody(form({ prompt: "p" }))!);
    expect(panelSucceeded(answer)).toBe(false);
    expect(r.sent.filter((s) => s.path.includes("GetAll")).length).toBe(1);

    const failing = recorder({ "GET /api/v2/AIScheduledTask/GetAll": new Error("[500] down") });
    const c2 = new ScheduledTasksClient(failing.call);
    c2.tasks = [normalizeTask({ id: 2, title: "old" })!];
    await c2.loadTasks();
    expect(c2.tasks.map((t) => t.title)).toEqual(["old"]);
    expect(c2.loading).toBe(false);
  });

  it("conversations answer an empty list on any failure", async () => {
    const r = recorder({ "GET /api/v2/AIScheduledTask/GetConversations": new Error("[401] no") });
    expect(await new ScheduledTasksClient(r.call).getConversations(3)).toEqual([]);
    expect(r.sent[0].path).toBe("/api/v2/AIScheduledTask/GetConversations?taskId=3");
  });

  it("does nothing at all without a connection", async () => {
    const c = new ScheduledTasksClient(async () => null);
    await c.loadTasks();
    expect(await c.createTask(taskCreateBody(form({ prompt: "p" }))!)).toBeNull();
    expect(c.tasks).toEqual([]);
  });
});
