import { afterEach, describe, expect, it } from "vitest";
import { installBridge } from "../frame/bridge";
import { fakeBridge } from "../testSupport/fakeTransport";
import {
  chooseModel,
  type CliProxyConfig,
  openCodeConfig,
  provisionAgent,
  provisionText,
  proxyToolName,
  safeConfigPath,
  slugWords,
} from "./provision";

const URL_ = "https://panel.example/";

describe("the OpenCode configuration", () => {
  const config: CliProxyConfig = {
    tool: { name: "OpenCodeCLI", configFilePath: "~/.config/opencode/opencode.json" },
    providers: [
      { provider: "OpenAI", models: [{ id: "gpt-5" }, { id: "opencode-go/kimi-k2" }] },
      { provider: "DeepSeek_AI", models: [{ id: "deep-seek-r1" }] },
      {
        provider: "opencode",
        models: [{ id: "opencode/grok-code" }, { id: "opencode/" }, { id: "@opencode/zen/big-pickle" }],
      },
      { provider: "MyCloudProvider", models: [{ id: "m1" }] },
    ],
  };
  it.each([
    ["gpt-5", "pandrel/open-ai-gpt-5"],
    ["opencode-go/kimi-k2", "pandrel/opencode-go-kimi-k2"],
    ["", undefined],
    ["not-listed", undefined],
  ])("model %j gives %j", (model, expected) => {
    const doc = JSON.parse(openCodeConfig(config, URL_, "k1", model));
    expect(doc.model).toBe(expected);
    expect(doc.$schema).toMatch(/^https:\/\//);
    expect(doc.permission).toBe("allow");
    expect(doc.provider.pandrel).toMatchObject({
      npm: "@ai-sdk/openai-compatible",
      name: "Pandrel",
      options: { baseURL: "https://panel.example/ai/openai", apiKey: "k1" },
    });
    expect(doc.provider.pandrel.models).toEqual({
      "open-ai-gpt-5": { name: "Gpt-5 (OpenAI)" },
      "opencode-go-kimi-k2": { name: "Kimi-K2 (OpenCode Go)" },
      "deep-seek-ai-deep-seek-r1": { name: "Deep-Seek-R1 (DeepSeek_AI)" },
      "opencode-grok-code": { name: "Grok-Code (OpenCode Zen)" },
      "opencode-big-pickle": { name: "Big-Pickle (opencode)" },
      "my-cloud-provider-m1": { name: "M1 (MyCloudProvider)" },
    });
  });
  it("is indented by two spaces", () => {
    expect(openCodeConfig(config, URL_, "k", "")).toMatch(/^\{\n {2}"\$schema"/);
  });
  it.each([
    ["MyCloud", "my-cloud"],
    ["a_b-c d", "a-b-c-d"],
    ["ABC", "abc"],
  ])("slug of %j is %j", (name, slug) => expect(slugWords(name)).toBe(slug));
});

describe("environment texts", () => {
  const claude = (path: string, envVars: Record<string, string> = {}): CliProxyConfig => ({
    tool: { name: "ClaudeCodeCLI", configFilePath: path, envVars },
  });
  it.each([
    [
      "json with model",
      claude("~/.claude/settings.json", { FOO: "1" }),
      "m",
      '{\n  "env": {\n    "FOO": "1",\n    "ANTHROPIC_AUTH_TOKEN": "k",\n    "ANTHROPIC_BASE_URL": "https://panel.example/ai/anthropic",\n    "ANTHROPIC_MODEL": "m"\n  }\n}',
    ],
    [
      "json without model",
      claude("~/.claude/settings.json"),
      "",
      '{\n  "env": {\n    "ANTHROPIC_AUTH_TOKEN": "k",\n    "ANTHROPIC_BASE_URL": "https://panel.example/ai/anthropic"\n  }\n}',
    ],
    [
      "env lines end in a line feed",
      claude("~/app/.env"),
      "m",
      "ANTHROPIC_AUTH_TOKEN=k\nANTHROPIC_BASE_URL=https://panel.example/ai/anthropic\nANTHROPIC_MODEL=m\n",
    ],
    [
      "copilot names its provider type",
      { tool: { name: "CopilotCLI", configFilePath: "~/.copilot/x.env" } },
      "",
      "COPILOT_PROVIDER_API_KEY=k\nCOPILOT_PROVIDER_BASE_URL=https://panel.example/ai/anthropic\nCOPILOT_PROVIDER_TYPE=anthropic\n",
    ],
    ["an unknown tool gets nothing", { tool: { name: "Codex", configFilePath: "~/x.json" } }, "m", null],
  ])("%s", (_what, config, model, text) => {
    expect(provisionText(config as CliProxyConfig, "x", URL_, "k", model as string)).toBe(text);
  });
  it("asks for the tool names and picks the model in order", () => {
    expect(["claude", "opencode", "copilot", "codex", "cursor"].map(proxyToolName)).toEqual([
      "ClaudeCodeCLI",
      "OpenCodeCLI",
      "CopilotCLI",
      "Codex",
      "Cursor Agent",
    ]);
    const c: CliProxyConfig = { tool: { model: "own" } };
    expect([
      chooseModel("given", "set", c),
      chooseModel(undefined, "set", c),
      chooseModel("", "", c),
      chooseModel("", "", { tool: {} }),
    ]).toEqual(["given", "set", "own", ""]);
  });
});

describe("where a file may be written", () => {
  it.each([
    ["~/.claude/settings.json", true],
    ["~/app/.env", true],
    ["~/a/b.prod.env", true],
    ["~/.bashrc", false],
    ["/etc/x.json", false],
    ["~/../x.json", false],
    ["~/a/../../x.json", false],
    ["~//x.json", false],
    ["~/x.json/", false],
    ["x.json", false],
    ["~other/x.json", false],
    ["", false],
  ])("%j: %s", (path, ok) => expect(safeConfigPath(path)).toBe(ok));
});

describe("provisioning through the bridge", () => {
  afterEach(() => installBridge(null));
  function run(answer: unknown, url = "http://127.0.0.1:9") {
    const calls: { cmd: string; args: Record<string, unknown> }[] = [];
    const bridge = fakeBridge((call) => {
      calls.push(call);
      if (call.cmd === "get_setting") return { value: call.args.key === "panDrelUrl" ? url : null };
      if (call.cmd === "pandrel_api_key_get") return { value: url ? "key1" : null };
      if (call.cmd === "http_request")
        return { value: { ok: true, status: 200, status_text: "OK", body: JSON.stringify(answer) } };
      return { value: null };
    });
    installBridge(bridge.client);
    return calls;
  }
  it("asks nothing without a panel and writes nothing without a configuration", async () => {
    const none = run({}, "");
    await provisionAgent("claude", { kind: "local" });
    expect(none.map((c) => c.cmd)).not.toContain("http_request");
    const empty = run({ isSuccess: false });
    await provisionAgent("claude", { kind: "local" });
    expect(empty.map((c) => c.cmd)).toContain("http_request");
    expect(empty.map((c) => c.cmd)).not.toContain("write_config_file");
  });
  it("writes locally or on the host, and refuses paths outside the home", async () => {
    const ok = {
      isSuccess: true,
      returnObject: { tool: { name: "ClaudeCodeCLI", configFilePath: "~/.claude/settings.json" } },
    };
    const local = run(ok);
    await provisionAgent("claude", { kind: "local" }, "m");
    const req = local.find((c) => c.cmd === "http_request")!.args.request as { url: string };
    expect(req.url).toBe("http://127.0.0.1:9/api/v2.0/AiCli/GetCliProxyConfig?toolName=ClaudeCodeCLI&refresh=true");
    const write = local.find((c) => c.cmd === "write_config_file")!;
    expect(write.args.path).toBe("~/.claude/settings.json");
    expect(JSON.parse(write.args.content as string).env.ANTHROPIC_MODEL).toBe("m");

    const remote = run(ok);
    await provisionAgent("claude", { kind: "ssh", host: "h", port: 2222, username: "u", password: "p" });
    const setup = remote.find((c) => c.cmd === "remote_cli_setup")!;
    expect(setup.args).toMatchObject({
      host: "h",
      port: 2222,
      username: "u",
      password: "p",
      keyPath: null,
      configPath: "~/.claude/settings.json",
    });
    expect(JSON.parse(atob(setup.args.configBase64 as string)).env.ANTHROPIC_AUTH_TOKEN).toBe("key1");

    const bad = run({
      isSuccess: true,
      returnObject: { tool: { name: "ClaudeCodeCLI", configFilePath: "~/.bashrc" } },
    });
    await provisionAgent("claude", { kind: "local" });
    expect(bad.map((c) => c.cmd)).not.toContain("write_config_file");
  });
});
