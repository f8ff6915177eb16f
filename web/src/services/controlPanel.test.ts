import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { installBridge } from "../frame/bridge";
import { fakeBridge } from "../testSupport/fakeTransport";
import { useControlPanel } from "./controlPanel";

type Http = { ok: boolean; status: number; status_text: string; body: string };
const ok = (v: unknown): Http => ({ ok: true, status: 200, status_text: "OK", body: JSON.stringify(v) });
const failed: Http = { ok: false, status: 500, status_text: "Internal Server Error", body: "" };

function panel(url: string, answers: Record<string, Http>) {
  const bridge = fakeBridge((call) => {
    if (call.cmd === "get_setting") return { value: call.args.key === "panDrelUrl" ? url : null };
    if (call.cmd === "pandrel_api_key_get") return { value: "k" };
    if (call.cmd === "http_request") {
      const target = String((call.args.request as { url: string }).url);
      const path = Object.keys(answers).find((p) => target.endsWith(p));
      return { value: path ? answers[path] : failed };
    }
    return undefined;
  });
  installBridge(bridge.client);
  return bridge.transport;
}

const REPOS = "/api/v2/AICodingChat/GetAvailableRepositories";
const SETTINGS = "/api/v2.0/AiCli/GetSettings";
const known = { repos: [{ name: "old", path: "/old" }], terminalsOn: false };

describe("the workspace menu's control-panel sources", () => {
  beforeEach(() => useControlPanel.setState(known));
  afterEach(() => installBridge(null));

  it.each([
    [
      "repositories in returnObject (one without a path left out), terminals switched off",
      {
        [REPOS]: ok({ returnObject: [{ name: "api", path: "/r/api" }, { name: "x" }, { path: "/r/web" }] }),
        [SETTINGS]: ok({ returnObject: { signalRTerminalEnabled: false } }),
      },
      {
        repos: [
          { name: "api", path: "/r/api" },
          { name: "", path: "/r/web" },
        ],
        terminalsOn: false,
      },
    ],
    [
      "repositories in data, the switch absent: on",
      { [REPOS]: ok({ data: [{ name: "d", path: "/d" }] }), [SETTINGS]: ok({ returnObject: {} }) },
      { repos: [{ name: "d", path: "/d" }], terminalsOn: true },
    ],
    [
      "an empty list keeps the previous one; failures change nothing",
      { [REPOS]: ok({ returnObject: [] }), [SETTINGS]: failed },
      known,
    ],
  ])("%s", async (_, answers, expected) => {
    panel("http://127.0.0.1:9", answers);
    await useControlPanel.getState().refreshSources();
    const { repos, terminalsOn } = useControlPanel.getState();
    expect({ repos, terminalsOn }).toEqual(expected);
  });

  it("asks nothing without an address", async () => {
    const transport = panel("", { [REPOS]: ok({ returnObject: [{ name: "n", path: "/n" }] }) });
    await useControlPanel.getState().refreshSources();
    expect(transport.calls("http_request")).toEqual([]);
    expect(useControlPanel.getState().repos).toEqual(known.repos);
  });
});
