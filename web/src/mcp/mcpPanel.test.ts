import { describe, expect, it } from "vitest";
import {
  applyOutcome,
  argumentsFrom,
  automaticEntry,
  clientStatusTag,
  editorFields,
  entryFromEditor,
  entryLine,
  type McpServerEntry,
  parseStatus,
  quickAdd,
  rowsToRecord,
  scriptPath,
  serverTags,
  withAutomatic,
} from "./mcpPanel";

const auto = automaticEntry(scriptPath("/opt/app/resources//"), "https://p.example", "key-now");

describe("the automatic entry", () => {
  it("heads every tool's list once, with the current address and key", () => {
    const tools = withAutomatic(
      [
        {
          name: "claude",
          mcpServers: [
            { name: "pandrel", enabled: false, environment: { PANDREL_API_KEY: "old" } },
            { name: "github", enabled: true },
          ],
        },
        { name: "codex", displayName: "Codex CLI", enabled: false, mcpServers: null },
      ],
      auto,
    );
    expect(tools.map((t) => [t.name, t.displayName, t.enabled, t.mcpServers.map((e) => e.name)])).toEqual([
      ["claude", "claude", true, ["pandrel", "github"]],
      ["codex", "Codex CLI", false, ["pandrel"]],
    ]);
    expect(tools[0].mcpServers[0]).toEqual({
      name: "pandrel",
      displayName: "Pandrel MCP (auto)",
      enabled: true,
      transportType: "stdio",
      command: "node",
      arguments: ["/opt/app/resources/mcp/pandrel-mcp.mjs"],
      url: "",
      environment: { PANDREL_URL: "https://p.example", PANDREL_API_KEY: "key-now" },
      headers: {},
    });
  });
});

describe("the editor", () => {
  const github: McpServerEntry = {
    name: "gh",
    enabled: true,
    transportType: "stdio",
    command: "npx",
    arguments: ["-y", "srv"],
    environment: { TOKEN: "t" },
  };
  it.each([
    ["", ["-y", "srv"]],
    ["   ", ["-y", "srv"]],
    ["a, ,b ,", ["a", "b"]],
  ])("arguments %j give %j", (text, args) => expect(argumentsFrom(text, github.arguments)).toEqual(args));
  it("drops rows with a blank key, trims keys, and keeps cleared arguments", () => {
    expect(
      rowsToRecord([
        { key: " A ", value: "1" },
        { key: "  ", value: "lost" },
        { key: "B", value: "" },
      ]),
    ).toEqual({ A: "1", B: "" });
    const f = {
      ...editorFields(github),
      argumentsText: "",
      environment: [
        { key: "", value: "x" },
        { key: "TOKEN", value: "t2" },
      ],
    };
    expect(entryFromEditor(f, github)).toMatchObject({
      arguments: ["-y", "srv"],
      environment: { TOKEN: "t2" },
      displayName: "gh",
    });
  });
  it("keeps remote fields for sse and http", () => {
    const f = {
      ...editorFields(null),
      name: "r",
      transportType: "sse" as const,
      url: " https://m/x ",
      headers: [{ key: "Authorization", value: "b" }],
    };
    expect(entryFromEditor(f, null)).toMatchObject({
      transportType: "sse",
      url: "https://m/x",
      headers: { Authorization: "b" },
    });
    expect(entryLine({ name: "r", enabled: true, transportType: "sse", url: "https://m/x" })).toBe("https://m/x");
    expect(entryLine(github)).toBe("npx -y srv");
  });
  it("quick-adds a preset once", () => {
    const list = [github];
    const added = quickAdd(list, { name: "fs", enabled: true });
    expect(Array.isArray(added) && added.map((e) => e.name)).toEqual(["gh", "fs"]);
    expect(quickAdd(added as McpServerEntry[], { name: "fs", enabled: true })).toBe("exists");
  });
});

describe("local clients", () => {
  const status = parseStatus(
    JSON.stringify({
      clients: [
        { id: "claude", label: "Claude Code", installed: true, registered: true, servers: { "tarnix-mcp": true } },
        {
          id: "codex",
          installed: true,
          registered: false,
          registeredCount: 0,
          totalServers: 1,
          servers: { "tarnix-mcp": false },
        },
        { id: "cursor", installed: false },
      ],
      servers: [{ id: "tarnix-mcp" }],
    }),
  );
  it("tags each client and server", () => {
    expect(status.clients.map(clientStatusTag)).toEqual([
      { kind: "registered" },
      { kind: "count", text: "0/1" },
      { kind: "missing" },
    ]);
    expect(serverTags(status, status.clients[0])).toEqual([{ id: "tarnix-mcp", registered: true }]);
    expect(serverTags({ clients: [], servers: [] }, { id: "x", servers: { a: true, b: false } })).toEqual([
      { id: "a", registered: true },
      { id: "b", registered: false },
    ]);
  });
  it.each([
    [
      { ok: true, results: [{ label: "Codex", files: [{ action: "created" }] }] },
      { ok: true, message: "Codex: created" },
    ],
    [
      { ok: true, results: [{ files: [] }] },
      { ok: true, message: "codex: updated" },
    ],
    [
      { ok: false, results: [{ errors: ["cannot read config.toml"] }] },
      { ok: false, message: "cannot read config.toml" },
    ],
    [{ ok: false }, { ok: false, message: "Register failed" }],
  ])("apply %j", (answer, outcome) => expect(applyOutcome(JSON.stringify(answer), "codex")).toEqual(outcome));
});
