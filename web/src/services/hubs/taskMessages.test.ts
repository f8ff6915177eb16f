// The coding-task calls of the hub client against the fake control panel (tests/support): the
// requests go out through the page's own control-panel request, over real HTTP.
import type { HubConnection } from "@microsoft/signalr";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { installBridge } from "../../frame/bridge";
import { fakeBridge, type FakeTransport } from "../../testSupport/fakeTransport";
import { HubClient, setPageTaskHub } from "./hubClient";
import { fakePanelServer } from "../../testSupport/fakePanelServer";

const KEY = "sk-abc123";
const panel = fakePanelServer();
const control = panel.control;

interface LoggedRequest {
  method: string;
  path: string;
  body: string;
  lines: string[];
}

// The core's http_request, done for real.
function realHttp(): void {
  let transport: FakeTransport;
  const bridge = fakeBridge((call) => {
    if (call.cmd === "get_setting") return { value: null };
    if (call.cmd !== "http_request") return { error: `unexpected ${call.cmd}` };
    const r = call.args.request as {
      url: string;
      method: string;
      headers: Record<string, string>;
      body: string | null;
    };
    void fetch(r.url, { method: r.method, headers: r.headers, body: r.body ?? undefined }).then(
      async (a) =>
        transport.deliver({
          t: "reply",
          id: call.id,
          ok: true,
          value: { ok: a.ok, status: a.status, status_text: a.statusText, body: await a.text() },
        }),
      (err) => transport.deliver({ t: "reply", id: call.id, ok: false, error: String(err) }),
    );
    return undefined;
  });
  transport = bridge.transport;
  installBridge(bridge.client);
}

// A task hub that is connected at once and records what is invoked on it.
class StubHub {
  state = "Connected";
  calls: unknown[][] = [];
  on() {}
  onclose() {}
  onreconnected() {}
  async start() {}
  async stop() {}
  async invoke(method: string, ...args: unknown[]) {
    this.calls.push([method, ...args]);
  }
}

async function connectedClient() {
  const hubs: StubHub[] = [];
  const client = new HubClient({
    build: () => {
      const hub = new StubHub();
      hubs.push(hub);
      return hub as unknown as HubConnection;
    },
  });
  await client.connect(panel.base, KEY);
  return { client, taskHub: hubs[0] };
}

describe("coding tasks on the panel", () => {
  beforeEach(async () => {
    realHttp();
    setPageTaskHub(null);
    await control("PUT", "/__fake/state", { codingTasks: {} });
    await control("PUT", "/__fake/routes", []);
    await control("DELETE", "/__fake/log");
  });
  afterEach(() => installBridge(null));

  it("sendTaskMessage posts the task, joins the task's group and answers its id; getTaskStatus reads it back", async () => {
    const { client, taskHub } = await connectedClient();
    expect(await client.sendTaskMessage(`${panel.base}/`, KEY, "add a README", "/srv/app", "claude")).toBe("task-1");
    expect(await client.sendTaskMessage(panel.base, KEY, "review it", "/srv/app", "codex", "Review")).toBe("task-2");
    const log = ((await control("GET", "/__fake/log")) as LoggedRequest[]).filter(
      (e) => e.path === "/api/v2/AICodingChat/SendMessage",
    );
    expect(log.map((e) => JSON.parse(e.body))).toEqual([
      { message: "add a README", taskType: "Agent", targetRepository: "/srv/app", aiAgentType: "claude" },
      { message: "review it", taskType: "Review", targetRepository: "/srv/app", aiAgentType: "codex" },
    ]);
    expect(log.every((e) => e.lines.includes(`X-API-Key: ${KEY}`))).toBe(true);
    expect(taskHub.calls).toEqual([
      ["JoinTaskGroup", "task-1"],
      ["JoinTaskGroup", "task-2"],
    ]);

    expect(await client.getTaskStatus(panel.base, KEY, "task-2")).toMatchObject({
      isSuccess: true,
      returnObject: { taskId: "task-2", status: "Queued" },
    });
    const status = ((await control("GET", "/__fake/log")) as LoggedRequest[]).find((e) =>
      e.path.startsWith("/api/v2/AICodingChat/GetTaskStatus"),
    );
    expect(status?.path).toBe("/api/v2/AICodingChat/GetTaskStatus?taskId=task-2");
  });

  it.each<[string, () => Promise<unknown>, string]>([
    ["the panel refuses the message", async () => undefined, ""],
    ["a wrong key", async () => undefined, "sk-wrong"],
    [
      "the panel fails",
      () =>
        control("PUT", "/__fake/routes", [
          { method: "POST", path: "/api/v2/AICodingChat/SendMessage", status: 500, body: { error: "boom" } },
        ]),
      KEY,
    ],
    [
      "the panel goes away mid-answer",
      () =>
        control("PUT", "/__fake/routes", [{ method: "POST", path: "/api/v2/AICodingChat/SendMessage", down: true }]),
      KEY,
    ],
  ])("sendTaskMessage answers null and joins nothing when %s", async (name, arrange, key) => {
    await arrange();
    const { client, taskHub } = await connectedClient();
    const message = name === "the panel refuses the message" ? "" : "do it";
    expect(await client.sendTaskMessage(panel.base, key, message, "/srv/app", "claude")).toBeNull();
    expect(taskHub.calls).toEqual([]);
  });

  it.each<[string, string, string]>([
    ["an unknown task", "task-404", KEY],
    ["a wrong key", "task-1", "sk-wrong"],
  ])("getTaskStatus answers null for %s", async (_n, taskId, key) => {
    const { client } = await connectedClient();
    await client.sendTaskMessage(panel.base, KEY, "x", "/srv/app", "claude");
    expect(await client.getTaskStatus(panel.base, key, taskId)).toBeNull();
  });
});
