import { afterEach, describe, expect, it } from "vitest";
import { installBridge } from "../frame/bridge";
import { fakeBridge } from "../testSupport/fakeTransport";
import { notInstalled, resetInstalledAgentsForTests, useInstalledAgents } from "./installedAgents";

afterEach(() => {
  installBridge(null);
  resetInstalledAgentsForTests();
});

describe("installed agents", () => {
  it("asks once a page and marks only what the core said is missing", async () => {
    const asked: string[] = [];
    const { client } = fakeBridge((call) => {
      if (call.cmd !== "cli_capabilities") return undefined;
      const agent = call.args.agent as string;
      asked.push(agent);
      if (agent === "gemini") return { error: "lookup failed" };
      return { value: { skills: false, mcp: true, plugins: true, installed: agent === "claude" || agent === "codex" } };
    });
    installBridge(client);
    expect(notInstalled(useInstalledAgents.getState().installed, "copilot")).toBe(false);
    await Promise.all([useInstalledAgents.getState().load(), useInstalledAgents.getState().load()]);
    const { installed } = useInstalledAgents.getState();
    expect(asked.filter((a) => a === "claude")).toHaveLength(1);
    expect
      .soft([
        ["claude", notInstalled(installed, "claude")],
        ["codex", notInstalled(installed, "codex")],
        ["copilot", notInstalled(installed, "copilot")],
        ["opencode", notInstalled(installed, "opencode")],
        ["gemini", notInstalled(installed, "gemini")],
        ["unknown", notInstalled(installed, "unknown")],
      ])
      .toEqual([
        ["claude", false],
        ["codex", false],
        ["copilot", true],
        ["opencode", true],
        ["gemini", false],
        ["unknown", false],
      ]);
  });
});
