import { afterEach, describe, expect, it } from "vitest";
import { installBridge } from "../../frame/bridge";
import { fakeBridge } from "../../testSupport/fakeTransport";
import { choosableAgents, useChatSelection } from "./selection";

const initial = useChatSelection.getState();

function withRows(rows: Record<string, string | null>) {
  const bridge = fakeBridge((call) => {
    if (call.cmd === "get_setting") return { value: rows[String(call.args.key)] ?? null };
    return { value: null };
  });
  installBridge(bridge.client);
  return bridge.transport;
}

describe("selection settings", () => {
  afterEach(() => {
    installBridge(null);
    useChatSelection.setState(initial, true);
  });

  it.each<[string, Record<string, string | null>, object]>([
    ["nothing stored", {}, { agent: "claude", permissionMode: "full", repoKey: null, freeFirst: true }],
    [
      "every row stored",
      {
        aiCodingAgentType: "opencode",
        aiCodingProvider: "anthropic",
        aiCodingModel: "sonnet",
        aiCodingVariant: "high",
        aiCodingRepo: "ssh:3:/srv/app",
        aiCodingFreeFirst: "false",
        agentPermissionMode: "approve",
      },
      {
        agent: "opencode",
        provider: "anthropic",
        model: "sonnet",
        variant: "high",
        repoKey: "ssh:3:/srv/app",
        freeFirst: false,
        permissionMode: "approve",
      },
    ],
    ['a permission mode of "xyz" stays full', { agentPermissionMode: "xyz" }, { permissionMode: "full" }],
    [
      "an alias names its agent",
      { aiCodingAgentType: "cursor-agent", agentChatVisibility: '{"cursor":true}' },
      { agent: "cursor" },
    ],
    ["an unknown agent stays claude", { aiCodingAgentType: "skynet" }, { agent: "claude" }],
    ["a repository key of no known form is none", { aiCodingRepo: "ssh:0:/x" }, { repoKey: null }],
    ["a free-first flag that is no flag stays on", { aiCodingFreeFirst: "yes" }, { freeFirst: true }],
    [
      "an agent the chat may not show gives way to the first allowed",
      { aiCodingAgentType: "codex", agentChatVisibility: '{"gemini":true,"codex":false}' },
      { agent: "gemini" },
    ],
    [
      "visibility that does not parse keeps the defaults",
      { aiCodingAgentType: "opencode", agentChatVisibility: "{" },
      { agent: "opencode" },
    ],
  ])("%s", async (_, rows, expected) => {
    withRows(rows);
    await useChatSelection.getState().load();
    expect(useChatSelection.getState()).toMatchObject({ ...expected, loaded: true });
  });

  it("clears model, provider and variant with the agent, saving them only when asked", () => {
    const transport = withRows({});
    useChatSelection.setState({ model: "m", provider: "p", variant: "v" });
    useChatSelection.getState().chooseAgent("gemini", false);
    expect(useChatSelection.getState()).toMatchObject({ agent: "gemini", model: "", provider: "", variant: "" });
    expect(transport.calls("save_setting").map((c) => c.args)).toEqual([{ key: "aiCodingAgentType", value: "gemini" }]);
    useChatSelection.getState().chooseAgent("codex");
    expect(
      transport
        .calls("save_setting")
        .slice(1)
        .map((c) => c.args),
    ).toEqual([
      { key: "aiCodingAgentType", value: "codex" },
      { key: "aiCodingProvider", value: "" },
      { key: "aiCodingModel", value: "" },
      { key: "aiCodingVariant", value: "" },
    ]);
  });

  it("refuses agents and repository keys it does not know", () => {
    const transport = withRows({});
    useChatSelection.getState().chooseAgent("skynet");
    useChatSelection.getState().chooseRepo("local:relative");
    expect(useChatSelection.getState()).toMatchObject({ agent: "claude", repoKey: null });
    expect(transport.calls("save_setting")).toEqual([]);
  });

  it.each([
    [{}, ["claude", "opencode", "copilot"]],
    [{ claude: false, opencode: false, copilot: false }, ["claude", "opencode", "copilot"]],
    [{ pi: true, claude: true }, ["claude", "pi"]],
  ])("choosable agents of %j", (visibility, agents) => {
    expect(choosableAgents(visibility)).toEqual(agents);
  });
});
