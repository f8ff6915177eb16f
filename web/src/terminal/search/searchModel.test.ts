import { describe, expect, it } from "vitest";
import {
  filterFilenames,
  groupHits,
  relativePath,
  scopeChoices,
  splitOnQuery,
  sshScopeTabs,
  statusLine,
  workspaceFolders,
} from "./searchModel";

describe("the file-name filter", () => {
  const names = ["src/a.ts", "src/b.tsx", "README.md", "lib/A.TS", "dist/x.js"];
  it.each([
    ["*.ts", "", ["src/a.ts", "lib/A.TS"]],
    ["", "*", names],
    ["*", "", names],
    ["*.ts, *.md", "", ["src/a.ts", "README.md", "lib/A.TS"]],
    ["", "*.ts", ["src/b.tsx", "README.md", "dist/x.js"]],
    ["src", "b.", ["src/a.ts"]],
    [" ", " , ", names],
  ])("include %j, exclude %j", (inc, exc, kept) => {
    expect(filterFilenames(names, inc, exc)).toEqual(kept);
  });
});

describe("grouping hits", () => {
  const hit = (path: string, line = 1) => ({ path, line, column: 1, content: "x" });
  it("gives each file one group, by path, its hits by line, its path below the searched folder", () => {
    const groups = groupHits(
      [hit("/q/z.ts"), hit("/p/y.ts"), hit("/p/a/x.ts", 9), hit("/p/a/x.ts"), hit("/p2/w.ts")],
      "/p/",
    );
    expect(groups.map((g) => [g.path, g.relative, g.hits.map((h) => h.line)])).toEqual([
      ["/p/a/x.ts", "a/x.ts", [1, 9]],
      ["/p/y.ts", "y.ts", [1]],
      ["/p2/w.ts", "/p2/w.ts", [1]],
      ["/q/z.ts", "/q/z.ts", [1]],
    ]);
  });

  it("lists folders found in any order by path", () => {
    const found = ["dir05", "dir09", "dir08", "dir01", "dir10"].map((d) => hit(`/r/${d}/f.txt`));
    expect(groupHits(found, "/r").map((g) => g.relative)).toEqual([
      "dir01/f.txt",
      "dir05/f.txt",
      "dir08/f.txt",
      "dir09/f.txt",
      "dir10/f.txt",
    ]);
  });

  it.each([
    ["/p/src/a.ts", "/p", "src/a.ts"],
    ["/p/src/a.ts", "/p///", "src/a.ts"],
    ["/etc/hosts", "/", "etc/hosts"],
    ["~/tree/a.txt", "~", "tree/a.txt"],
    ["~/tree/a.txt", "~/tree", "a.txt"],
    ["/p", "/p", "/p"],
    ["/p2/a", "/p", "/p2/a"],
    ["/p/a", null, "/p/a"],
  ])("%s under %j reads %s", (path, root, relative) => {
    expect(relativePath(path, root)).toBe(relative);
  });
});

describe("marking the query in a line", () => {
  it.each([
    ["Foo foo FOO", "foo", false, ["", "Foo", " ", "foo", " ", "FOO", ""]],
    ["Foo foo FOO", "foo", true, ["Foo ", "foo", " FOO"]],
    ["a.b", ".", false, ["a", ".", "b"]],
    ["nothing", "zz", false, ["nothing"]],
    ["x", "", false, ["x"]],
  ])("%j around %j (case %s)", (text, q, mc, parts) => {
    expect(splitOnQuery(text, q, mc)).toEqual(parts);
  });
});

describe("the scope picker", () => {
  const tab = {
    title: "web",
    cwd: "/srv/app/",
    host: "h",
    port: 22,
    username: "u",
    password: "pw",
    keyPath: null,
    authType: "password" as const,
  };
  const conn = (name: string, host: string, username = "u") => ({
    name,
    host,
    port: 22,
    username,
    passphrase: null,
    keyPath: "/k",
    authType: "key" as const,
    defaultPath: null,
  });

  it("offers the root, workspace folders, open SSH tabs and saved connections not open in a tab", () => {
    const choices = scopeChoices(
      "/home/me/proj/",
      ["/w/one/", "/w/two"],
      [tab],
      [conn("same", "h"), conn("other", "o")],
    );
    expect(choices.map((c) => c.text)).toEqual([
      "Workspace · proj",
      "Workspace · one",
      "Workspace · two",
      "SSH · web (u@h)",
      "SSH · other (u@o)",
    ]);
    expect(choices[3].ssh).toMatchObject({ label: "web · u@h", path: "/srv/app", password: "pw" });
    expect(choices[4].ssh).toMatchObject({ label: "other · u@o", path: "~", keyPath: "/k" });
    expect(choices[1].root).toBe("/w/one");
  });

  it("says just Workspace without a root", () => {
    expect(scopeChoices(null, [], [], [])[0].text).toBe("Workspace");
  });

  it("reads workspace folders from the setting, resolved path first", () => {
    expect(
      workspaceFolders([
        { folders: [{ path: "a", resolved_path: "/abs/a/" }, { path: "/b" }, {}] },
        { folders: null },
        null,
      ]),
    ).toEqual(["/abs/a", "/b"]);
    expect(workspaceFolders("nonsense")).toEqual([]);
  });
});

describe("the status line", () => {
  const base = { searching: false, query: "ab", hits: 0, files: 0, truncated: false, error: null };
  it.each([
    [{ ...base, searching: true }, { key: "searching" }],
    [{ ...base, query: "a" }, { key: "typeAtLeast" }],
    [
      { ...base, hits: 3, files: 2 },
      { key: "results", hits: 3, files: 2, truncated: false },
    ],
    [
      { ...base, hits: 500, files: 9, truncated: true },
      { key: "results", hits: 500, files: 9, truncated: true },
    ],
    [base, { key: "noResults" }],
    [
      { ...base, error: "Invalid regular expression: unclosed group" },
      { key: "error", text: "Invalid regular expression: unclosed group" },
    ],
    [{ ...base, searching: true, error: "old" }, { key: "searching" }],
  ])("%j", (state, line) => {
    expect(statusLine(state)).toEqual(line);
  });
});

describe("the open SSH tabs as scopes", () => {
  const info = { host: "h", port: 22, username: "u" };
  const tab = (id: string, type: string, customTitle?: string) => ({
    id,
    type,
    title: `tab ${id}`,
    customTitle,
    cwd: "/w",
  });
  it.each([
    ["a local tab", [tab("1", "terminal")], { "1": info }, []],
    ["an SSH tab the store knows no host of", [tab("1", "ssh")], {}, []],
    [
      "an SSH tab, its own title first",
      [tab("1", "ssh", "web"), tab("2", "ssh")],
      { "1": { ...info, password: "pw", authType: "password" as const }, "2": { ...info, keyPath: "/k" } },
      [
        { title: "web", cwd: "/w", ...info, password: "pw", keyPath: null, authType: "password" },
        { title: "tab 2", cwd: "/w", ...info, password: null, keyPath: "/k", authType: undefined },
      ],
    ],
  ])("%s", (_name, tabs, sshInfo, want) => {
    expect(sshScopeTabs(tabs, sshInfo)).toEqual(want);
  });
});
