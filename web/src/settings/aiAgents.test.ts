import { describe, expect, it } from "vitest";
import {
  canonicalByGroup,
  chipFor,
  counters,
  defaultArgsToStore,
  defaultVisibility,
  mapArguments,
  mappings,
  parsePolicy,
  parseVisibility,
  policyToStore,
  type RegistryChange,
  type RegistryDump,
  applyRegistryChange,
  splitArgs,
  splitToolList,
  staleHover,
  unresolved,
} from "./aiAgents";

describe("tool policy", () => {
  it.each([
    ["Bash, , WebFetch", ["Bash", "WebFetch"]],
    ["  Read ,Write,,", ["Read", "Write"]],
    ["", []],
    [" , ", []],
  ])("%j is stored as %j", (text, list) => expect(splitToolList(text)).toEqual(list));
  it.each([
    ["absent", null, { subagent: true, askQuestion: true, allowText: "", denyText: "" }, false],
    [
      "lists",
      '{"subagent":false,"askQuestion":0,"allowTools":["Read","Write"],"denyTools":[]}',
      { subagent: false, askQuestion: true, allowText: "Read, Write", denyText: "" },
      false,
    ],
    [
      "a list kept as text is rewritten",
      '{"allowTools":"Read, Write","denyTools":"Bash"}',
      { subagent: true, askQuestion: true, allowText: "Read, Write", denyText: "Bash" },
      true,
    ],
    ["malformed", "{nope", { subagent: true, askQuestion: true, allowText: "", denyText: "" }, false],
    ["not an object", "[1]", { subagent: true, askQuestion: true, allowText: "", denyText: "" }, false],
  ])("%s", (_what, text, state, rewrite) => {
    expect(parsePolicy(text)).toEqual({ state, rewrite });
  });
  it("writes both lists as arrays", () => {
    expect(policyToStore(parsePolicy('{"denyTools":"Bash, , WebFetch"}').state)).toEqual({
      subagent: true,
      askQuestion: true,
      allowTools: [],
      denyTools: ["Bash", "WebFetch"],
    });
  });
});

describe("agent settings", () => {
  it("shows claude, opencode and copilot by default and reads stored objects over that", () => {
    const d = defaultVisibility();
    expect(
      Object.entries(d)
        .filter(([, v]) => v)
        .map(([k]) => k),
    ).toEqual(["claude", "copilot", "opencode"]);
    expect(Object.keys(d)).toHaveLength(16);
    expect(parseVisibility('{"codex":true,"claude":false}')).toMatchObject({
      codex: true,
      claude: false,
      opencode: true,
    });
    expect(parseVisibility("nope")).toBeNull();
    expect(parseVisibility(null)).toBeNull();
  });
  it("splits arguments at whitespace and writes every agent", () => {
    expect(splitArgs("  --a   -b\tc\n")).toEqual(["--a", "-b", "c"]);
    const stored = defaultArgsToStore({ codex: ["--x"] }, "claude", " --allow-args  --bypass ");
    expect(Object.keys(stored)).toHaveLength(16);
    expect(stored.claude).toEqual(["--allow-args", "--bypass"]);
    expect(stored.codex).toEqual(["--x"]);
    expect(stored.muse).toEqual([]);
  });
});

describe("registry lines", () => {
  const dump: RegistryDump = {
    canonical: [
      { name: "read_file", group: "read", label: "Read" },
      { name: "bash", group: "exec", label: "Shell" },
      { name: "web_fetch", group: "net", label: "Fetch" },
    ],
    groups: ["read", "exec", "net", "meta"],
    overrides: {
      map: { opencode: { zorp: "bash" }, claude: { alpha: "nothing_known" } },
      global: { zorp: "read_file", beta: "web_fetch" },
      ignored: ["skipme"],
    },
    unknown: [
      { agent: "opencode", raw: "zorp", count: 2, ignored: false },
      { agent: "claude", raw: "skipme", count: 1, ignored: true },
    ],
  };
  it("sorts mappings by raw name, then agent, the global ones with an empty agent", () => {
    expect(mappings(dump)).toEqual([
      { agent: "claude", raw: "alpha", canonical: "nothing_known" },
      { agent: "", raw: "beta", canonical: "web_fetch" },
      { agent: "", raw: "zorp", canonical: "read_file" },
      { agent: "opencode", raw: "zorp", canonical: "bash" },
    ]);
    expect(counters(dump)).toEqual({ canonical: 3, mappings: 4, unknown: 1 });
    expect(unresolved(dump).map((u) => u.raw)).toEqual(["zorp"]);
  });
  it("applies a change's names to the snapshot, removals first, and takes its unresolved names", () => {
    const cases: { what: string; change: RegistryChange; overrides: RegistryDump["overrides"] }[] = [
      {
        what: "an ignored name mapped for every CLI",
        change: {
          removed: [{ kind: "ignored", agent: "", raw: "skipme", canonical: "" }],
          put: [{ kind: "global", agent: "", raw: "skipme", canonical: "bash" }],
          unknown: [],
        },
        overrides: {
          map: dump.overrides.map,
          global: { zorp: "read_file", beta: "web_fetch", skipme: "bash" },
          rename: {},
          ignored: [],
        },
      },
      {
        what: "an agent's last name removed, and a name ignored",
        change: {
          removed: [{ kind: "map", agent: "claude", raw: "alpha", canonical: "" }],
          put: [{ kind: "ignored", agent: "", raw: "other", canonical: "" }],
          unknown: [dump.unknown[0]],
        },
        overrides: {
          map: { opencode: { zorp: "bash" } },
          global: dump.overrides.global,
          rename: {},
          ignored: ["skipme", "other"],
        },
      },
      {
        what: "a name of one agent replaced",
        change: {
          removed: [],
          put: [{ kind: "map", agent: "opencode", raw: "zorp", canonical: "web_fetch" }],
          unknown: [],
        },
        overrides: {
          map: { opencode: { zorp: "web_fetch" }, claude: { alpha: "nothing_known" } },
          global: dump.overrides.global,
          rename: {},
          ignored: ["skipme"],
        },
      },
    ];
    for (const c of cases) {
      const before = JSON.stringify(dump);
      const next = applyRegistryChange(dump, c.change);
      expect(next.overrides, c.what).toEqual(c.overrides);
      expect(next.unknown, c.what).toEqual(c.change.unknown);
      expect(next.canonical, c.what).toBe(dump.canonical);
      expect(JSON.stringify(dump), `${c.what}: the shown snapshot is left as it was`).toBe(before);
    }
  });
  it("colours chips by group, an unknown name in the meta colour", () => {
    expect(chipFor(dump, "bash")).toEqual({ label: "Shell", colour: "#ef4444" });
    expect(chipFor(dump, "nothing_known")).toEqual({ label: "nothing_known", colour: "#6b7280" });
    expect(canonicalByGroup(dump).map((g) => g.group)).toEqual(["read", "exec", "net"]);
  });
  it("sends a null agent for All CLIs", () => {
    const line = dump.unknown[0];
    expect(mapArguments(line, true, "read_file")).toEqual({ agent: null, rawTool: "zorp", canonical: "read_file" });
    expect(mapArguments(line, false, "read_file")).toEqual({
      agent: "opencode",
      rawTool: "zorp",
      canonical: "read_file",
    });
  });
  it("lists stale contract rows one a line", () => {
    expect(
      staleHover({
        available: true,
        rows: [
          { agent: "codex", stale: true, staleReasons: ["version", "flags"] },
          { agent: "claude", stale: false },
          { agent: "gemini", stale: true, staleReasons: [] },
        ],
      }),
    ).toBe("codex: version, flags\ngemini: ");
  });
});
