import { describe, expect, it } from "vitest";
import {
  customCommand,
  extraArgsFor,
  groupConfigs,
  normalizeDashes,
  parseStartupCmds,
  remoteDirLabel,
  rootLabel,
  runArgs,
  runLine,
  scanRemote,
  shellWord,
  startupRecord,
  withExtraArgs,
  withWatchConfigs,
  type RemoteEntry,
  type RunConfig,
} from "./runConfigs";

const cfg = (p: Partial<RunConfig>): RunConfig => ({
  id: "a",
  name: "a",
  configType: "node",
  subType: "run",
  dirLabel: ".",
  cwd: "/p",
  command: "npm",
  args: [],
  filePath: "",
  ...p,
});

describe("lines and arguments", () => {
  it.each([
    ["plain", "plain"],
    ["--inspect", "--inspect"],
    ["/a/b.csproj", "/a/b.csproj"],
    ["x;touch pwned", "'x;touch pwned'"],
    ["it's", "'it'\\''s'"],
    ["$HOME", "'$HOME'"],
    ["", "''"],
    ["a b", "'a b'"],
  ])("the word %j is written %s", (w, q) => {
    expect(shellWord(w)).toBe(q);
  });

  it("puts the extra words after the first argument, quotes found words and leaves typed ones", () => {
    const dev = cfg({ args: ["run", "dev"] });
    expect(runArgs(dev, "--inspect  --port 3")).toEqual(["run", "--inspect", "--port", "3", "dev"]);
    expect(runLine(dev, "--inspect")).toBe("npm run --inspect dev");
    expect(runLine(cfg({ args: ["run", "x;touch pwned"] }), "")).toBe("npm run 'x;touch pwned'");
    expect(runLine(cfg({ args: ["run", "x"] }), "$(echo hi)")).toBe("npm run $(echo hi) x");
    // Without arguments of its own, the extra text is not used.
    expect(runLine(cfg({ command: "cargo", args: [] }), "--release")).toBe("cargo");
    const custom = customCommand("c", "", "echo $HOME | wc -c", 5)!;
    expect(custom).toMatchObject({
      id: "custom-5",
      configType: "startup",
      subType: "other",
      cwd: "~",
      dirLabel: "~",
      command: "echo",
      args: ["$HOME", "|", "wc", "-c"],
    });
    expect(runLine(custom, "")).toBe("echo $HOME | wc -c");
    expect(customCommand("", "~", "ls")).toBeNull();
    expect(customCommand("n", "~", "  ")).toBeNull();
  });

  it("stores dashes as --, falls back from a watch twin to its base, and drops an emptied entry", () => {
    expect(normalizeDashes("—inspect –x")).toBe("--inspect --x");
    const stored = withExtraArgs({}, "cs", "—no-build");
    expect(stored).toEqual({ cs: "--no-build" });
    expect(extraArgsFor("cs-watch", {}, stored)).toBe("--no-build");
    expect(extraArgsFor("cs-watch", { "cs-watch": "--own" }, stored)).toBe("--own");
    expect(extraArgsFor("other", {}, stored)).toBe("");
    expect(withExtraArgs(stored, "cs", "  ")).toEqual({});
  });

  it("adds one watch twin per .NET run configuration", () => {
    const cs = cfg({
      id: "cs",
      name: "App",
      configType: "csharp",
      command: "dotnet",
      args: ["run", "--project", "/p/App.csproj"],
    });
    const out = withWatchConfigs([cs, cfg({ id: "n" })]);
    expect(out.map((c) => c.id)).toEqual(["cs", "cs-watch", "n"]);
    expect(out[1]).toMatchObject({
      name: "App (watch)",
      subType: "dev",
      args: ["watch", "--project", "/p/App.csproj"],
    });
    expect(withWatchConfigs(out).length).toBe(3);
  });

  it("groups by type then subtype in their order, unknown types left out", () => {
    const groups = groupConfigs([
      cfg({ id: "1", subType: "dev" }),
      cfg({ id: "2", configType: "csharp" }),
      cfg({ id: "3" }),
      cfg({ id: "4", configType: "weird" }),
    ]);
    expect(groups.map((g) => [g.type, g.count, g.subs.map((s) => s.sub)])).toEqual([
      ["csharp", 1, ["run"]],
      ["node", 2, ["run", "dev"]],
    ]);
  });

  it("reads both forms of the start-up record", () => {
    expect(parseStartupCmds('["a","b"]')).toEqual(["a", "b"]);
    expect(parseStartupCmds('{"ids":["a"],"configs":[]}')).toEqual(["a"]);
    expect(parseStartupCmds("garbage")).toEqual([]);
    expect(
      startupRecord(["b"], [cfg({ id: "a" }), cfg({ id: "b" }), cfg({ id: "b" })]).configs.map((c) => c.id),
    ).toEqual(["b"]);
  });
});

describe("remote scan", () => {
  // A tree as the host lists it: folder path -> entries; a missing folder fails its listing.
  const tree =
    (spec: Record<string, string[]>) =>
    async (path: string): Promise<RemoteEntry[]> => {
      const names = spec[path];
      if (!names) throw new Error("Failed to open directory");
      return names.map((n) => ({
        name: n.replace(/\/$/, ""),
        path: `${path === "/" ? "" : path}/${n.replace(/\/$/, "")}`,
        is_dir: n.endsWith("/"),
      }));
    };

  it("finds projects three levels down, not four, skipping node_modules and unlistable folders", async () => {
    const listed: string[] = [];
    const list = tree({
      "/s": ["a/", "node_modules/", "gone/", "dual/", "web/"],
      "/s/a": ["b/"],
      "/s/a/b": ["c/"],
      "/s/a/b/c": ["Cargo.toml", "d/"],
      "/s/a/b/c/d": ["go.mod"],
      "/s/node_modules": ["package.json"],
      "/s/dual": ["App.csproj", "Program.cs", "package.json"],
      "/s/web": ["package.json", "Cargo.toml", "go.mod"],
    });
    const found = await scanRemote("/s", async (p) => {
      listed.push(p);
      return list(p);
    });
    expect(listed).not.toContain("/s/node_modules");
    expect(listed).not.toContain("/s/a/b/c/d");
    expect(found.map((c) => [c.id, c.dirLabel])).toEqual([
      ["ssh-cs-/s/dual/App.csproj", "dual"],
      ["ssh-node-start-/s/web", "web"],
      ["ssh-node-dev-/s/web", "web"],
      ["ssh-cargo-/s/web", "web"],
      ["ssh-go-/s/web", "web"],
      ["ssh-cargo-/s/a/b/c", "a/b/c"],
    ]);
    expect(found[0]).toMatchObject({
      name: "App",
      configType: "csharp",
      command: "dotnet",
      args: ["run", "--project", "/s/dual/App.csproj"],
      cwd: "/s/dual",
    });
    await expect(scanRemote("/nowhere", list)).rejects.toThrow();
  });

  it.each([
    ["/s", "/s", "."],
    ["/s/", "/s/x", "x"],
    ["/s", "/s/a/b/c/d", "b/c/d"],
    ["/", "/a/b", "a/b"],
  ])("from %s the folder %s is labelled %s", (start, folder, label) => {
    expect(remoteDirLabel(start, folder)).toBe(label);
  });
});

describe("the list's source", () => {
  it.each([
    [null, ""],
    ["", ""],
    ["/home/u/app", "app"],
    ["/home/u/app//", "app"],
    ["/", "/"],
    ["app", "app"],
  ])("%s is named %s", (root, want) => {
    expect(rootLabel(root)).toBe(want);
  });
});
