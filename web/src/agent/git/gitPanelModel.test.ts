import { describe, expect, it } from "vitest";
import {
  aiCommitPrompt,
  commitAgents,
  keptSelection,
  localCommitArgs,
  panelRepos,
  pathParts,
  railGroups,
  repoFromContext,
  statusColor,
  statusFromRemote,
  statusLabel,
  workspaceFolderPaths,
} from "./gitPanelModel";

const t = (k: string) =>
  ({ "agentic:stateModified": "Modified", "agentic:stateUntracked": "Untracked", "agentic:stateAdded": "Added" })[k] ??
  k;

describe("the repositories offered", () => {
  it("takes every workspace's folders, relative ones from the file's folder, once each", () => {
    const ws = [
      {
        path: "/w/team/team.code-workspace",
        name: "team",
        mainDirectory: "/w/team",
        folders: [{ path: "../shared" }, { path: "." }, { path: "/abs/a", resolved_path: "/real/a" }],
      },
      {
        path: "/w/other.code-workspace",
        name: "other",
        mainDirectory: "/w",
        folders: [{ path: "team/../shared" }, { path: "b" }],
      },
    ];
    expect(workspaceFolderPaths(ws)).toEqual(["/w/shared", "/w/team", "/real/a", "/w/b"]);
  });

  it("lists local folders git answered for, then the store's SSH repositories, keys once and none without a path", () => {
    const repos = panelRepos(
      ["/w/a", "/w/b", "/w/a"],
      [
        [{ sshConnectionId: 3, remotePath: "/srv/app", repoName: "owner/app" }],
        [
          { sshConnectionId: 3, remotePath: "/srv/app", repoName: "app" },
          { sshConnectionId: 4, remotePath: "/home/u/lib" },
          { sshConnectionId: 4, remotePath: "" },
        ],
      ],
      [
        { id: 3, name: "prod" },
        { id: 4, name: "", host: "h4" },
      ],
      "all",
    );
    expect(repos).toEqual([
      { key: "local:/w/a", name: "a", path: "/w/a", mode: "local" },
      { key: "local:/w/b", name: "b", path: "/w/b", mode: "local" },
      { key: "ssh:3:/srv/app", name: "owner/app", path: "/srv/app", mode: "ssh", sshConnId: 3, sshHostName: "prod" },
      { key: "ssh:4:/home/u/lib", name: "lib", path: "/home/u/lib", mode: "ssh", sshConnId: 4, sshHostName: "h4" },
    ]);
    // A device whose git goes through SSH only marks local folders as SSH ones.
    expect(panelRepos(["/w/a"], [], [], "ssh-only")[0].mode).toBe("ssh");
  });

  it.each([
    [
      "the chat's local repository",
      { repoMode: "local", repoPath: "/w/a", repoName: "a", repoKey: "local:/w/a" },
      null,
      "local:/w/a",
    ],
    ["a key made from mode and path", { repoMode: "ssh", repoPath: "/srv/x", sshConnId: 2 }, null, "ssh:/srv/x"],
    [
      "the repository already chosen",
      { repoMode: "local", repoPath: "/w/a", repoKey: "local:/w/a" },
      "local:/w/a",
      null,
    ],
    ["a control-panel repository", { repoMode: "local", repoPath: "x", repoKey: "pdl:x" }, null, null],
    ["a context without a path", { repoMode: "local", repoPath: "" }, null, null],
    ["another mode", { repoMode: "pandrel", repoPath: "/x" }, null, null],
  ])("the chat's context: %s", (_name, ctx, current, key) => {
    expect(repoFromContext(ctx, current)?.key ?? null).toBe(key);
  });
});

describe("status answers and the file rail", () => {
  it("reads a host's status with its defaults and no counts", () => {
    const repo = { key: "ssh:1:/r", name: "r", path: "/r", mode: "ssh" as const, sshConnId: 1 };
    expect(statusFromRemote({ files: [{ path: "a", status: "M", staged: false }] }, repo)).toEqual({
      status: {
        repo_path: "/r",
        repo_name: "r",
        branch: "HEAD",
        files: [{ path: "a", status: "M", staged: false }],
        ahead: 0,
        behind: 0,
      },
      changes: [{ path: "a", status: "M" }],
    });
  });

  it.each([
    ["kept while still changed", "b", ["a", "b"], "b"],
    ["the first when gone", "x", ["a", "b"], "a"],
    ["the first when none", null, ["a"], "a"],
    ["none on a clean tree", "a", [], null],
  ])("the chosen file is %s", (_n, current, paths, want) => {
    expect(
      keptSelection(
        current,
        paths.map((path) => ({ path })),
      ),
    ).toBe(want);
  });

  it("splits staged from changed and filters by path, case aside", () => {
    const files = [
      { path: "src/App.tsx", status: "M", staged: true },
      { path: "docs/app.md", status: "??", staged: false },
      { path: "README", status: "M", staged: false },
    ];
    expect(railGroups(files, "")).toEqual({ staged: [files[0]], changed: [files[1], files[2]] });
    expect(railGroups(files, " APP ")).toEqual({ staged: [files[0]], changed: [files[1]] });
  });

  it.each([
    ["M", "#f59e0b", "Modified"],
    ["??", "#6b7280", "Untracked"],
    ["A", "#22c55e", "Added"],
    ["T", "#6b7280", "T"],
  ])("status %s is drawn %s as %s", (letter, color, label) => {
    expect(statusColor(letter)).toBe(color);
    expect(statusLabel(letter, t)).toBe(label);
  });

  it("names a rail row by its file and the two folders before it", () => {
    expect(pathParts("a/b/c/d.txt")).toEqual({ name: "d.txt", dirs: "b/c" });
    expect(pathParts("top.txt")).toEqual({ name: "top.txt", dirs: "" });
  });
});

describe("commits", () => {
  it("takes the index alone only when something is staged", () => {
    expect(
      localCommitArgs("/r", "m", [
        { path: "a", status: "M", staged: true },
        { path: "b", status: "M", staged: false },
      ]),
    ).toEqual({ dir: "/r", message: "m", stagedOnly: true });
    expect(localCommitArgs("/r", "m", [{ path: "b", status: "M", staged: false }])).toEqual({
      dir: "/r",
      message: "m",
    });
  });

  it.each([
    ["no setting", null, ["claude", "opencode", "copilot"]],
    ["a map", { codex: true, claude: false, gemini: "yes" }, ["codex"]],
    ["an empty map", {}, []],
  ])("AI commit buttons from %s", (_n, map, want) => {
    expect(commitAgents(map as never)).toEqual(want);
  });

  it("writes the prompt an agent commits from", () => {
    const files = [
      { path: "é.txt", status: "M" },
      { path: "new file.txt", status: "??" },
    ];
    expect(aiCommitPrompt("/w/a", "a", "main", files, t)).toBe(
      [
        "Review the git changes in /w/a and create a meaningful commit message, then commit and push all changes.",
        "Repository: a",
        "Branch: main",
        "",
        "Git changes:",
        "  Modified: é.txt",
        "  Untracked: new file.txt",
        "",
        "Please: 1) analyze the changes, 2) write a concise conventional commit message, 3) stage all changed files, 4) commit, 5) push to origin/main.",
      ].join("\n"),
    );
    const bare = aiCommitPrompt("/w/a", "a", "", [], t).split("\n");
    expect(bare[5]).toBe("No changes");
    expect(bare.at(-1)).toMatch(/push to origin\/main\.$/);
    expect(aiCommitPrompt("/w/a", "a", "dev", [], t)).toMatch(/push to origin\/dev\.$/);
  });
});
