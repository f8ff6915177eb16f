import { describe, expect, it } from "vitest";
import type { SavedConnection } from "../../services/sshConnections";
import type { AgentGitRepo } from "./gitPanelModel";
import { createGitPanel } from "./gitPanelStore";

type Call = [string, Record<string, unknown>];

const local: AgentGitRepo = { key: "local:/r", name: "r", path: "/r", mode: "local" };
const remote: AgentGitRepo = { key: "ssh:7:/srv/r", name: "r", path: "/srv/r", mode: "ssh", sshConnId: 7 };
const conn = {
  id: 7,
  name: "box",
  host: "h",
  port: 2222,
  username: "u",
  authType: "password",
  passphrase: "pw",
} as SavedConnection;

// A panel over scripted answers; `answers` maps a command to its answer or to a function of its
// arguments, and every call is logged.
function panel(answers: Record<string, unknown>, repos: AgentGitRepo[] = [local]) {
  const calls: Call[] = [];
  let release: (() => void) | null = null;
  const p = createGitPanel({
    async invoke<T>(cmd: string, args: Record<string, unknown>) {
      calls.push([cmd, args]);
      if (cmd === "hold") await new Promise<void>((r) => (release = r));
      const a = answers[cmd];
      const v = typeof a === "function" ? (a as (x: Record<string, unknown>) => unknown)(args) : a;
      if (v instanceof Error) throw v;
      return v as T;
    },
    loadConnections: async () => [conn],
    loadRepos: async () => repos,
    remoteCredentials: (c) => ({ password: c.passphrase ?? null, keyPath: null }),
  });
  return { p, calls, names: () => calls.map((c) => c[0]), release: () => release?.() };
}

const localStatus = (files: { path: string; status: string; staged: boolean }[]) => ({
  git_status: { repo_path: "/r", repo_name: "r", branch: "main", files, ahead: 0, behind: 0 },
  git_changes: files.map((f) => ({
    path: f.path,
    status: f.status,
    additions: 1,
    deletions: 0,
    diff: `diff of ${f.path}`,
  })),
});

const settle = () => new Promise((r) => setTimeout(r, 0));

describe("the git panel's actions", () => {
  it("commits the index alone when something is staged, everything otherwise, and pushes after", async () => {
    for (const [files, want] of [
      [
        [
          { path: "a b.txt", status: "A", staged: true },
          { path: "é.txt", status: "M", staged: false },
        ],
        { dir: "/r", message: "m", stagedOnly: true },
      ],
      [[{ path: "é.txt", status: "M", staged: false }], { dir: "/r", message: "m" }],
    ] as const) {
      const { p, calls, names } = panel({
        ...localStatus([...files]),
        git_commit: { success: true, output: "ok" },
        git_push: "",
      });
      await p.loadRepos();
      await settle();
      p.store.setState({ message: "m" });
      await p.run("commitPush");
      expect(calls.find((c) => c[0] === "git_commit")?.[1]).toEqual(want);
      expect(names().slice(names().indexOf("git_commit"))).toEqual([
        "git_commit",
        "git_push",
        "git_status",
        "git_changes",
      ]);
      expect(p.store.getState().message).toBe("");
    }
  });

  it.each([
    ["a refused commit shows git's output", { success: false, output: "hook says no" }, "hook says no"],
    ["an empty refusal shows its own text", { success: false, output: "" }, "Commit failed"],
    ["a failing command shows its error", new Error("Not a git repository: /r"), "Not a git repository: /r"],
  ])("%s and keeps the message", async (_n, answer, shown) => {
    const { p, names } = panel({
      ...localStatus([{ path: "f", status: "M", staged: false }]),
      git_commit: answer,
      git_push: "",
    });
    await p.loadRepos();
    await settle();
    p.store.setState({ message: "keep me" });
    await p.run("commitPush");
    expect(p.store.getState().error).toBe(shown);
    expect(p.store.getState().message).toBe("keep me");
    expect(names()).not.toContain("git_push");
  });

  it("an action's failure outlives the status reads after it; a status failure goes with the next good read", async () => {
    let statusFails = false;
    const base = localStatus([{ path: "f", status: "M", staged: false }]);
    const { p } = panel({
      ...base,
      git_status: () => (statusFails ? new Error("index.lock exists") : base.git_status),
      git_pull: new Error("Pull failed: no upstream"),
    });
    await p.loadRepos();
    await settle();
    await p.run("pull");
    expect(p.store.getState().error).toBe("Pull failed: no upstream");
    await p.refresh();
    expect(p.store.getState().error).toBe("Pull failed: no upstream");
    statusFails = true;
    await p.refresh();
    expect(p.store.getState().error).toBe("index.lock exists");
    statusFails = false;
    await p.refresh();
    expect(p.store.getState().error).toBe("");
  });

  it("runs one action at a time and ignores a blank message", async () => {
    const { p, names, release } = panel({
      ...localStatus([{ path: "f", status: "M", staged: false }]),
      git_add: "",
      hold: "",
      git_pull: "",
    });
    await p.loadRepos();
    await settle();
    const before = names().length;
    p.store.setState({ message: "   " });
    await p.run("commit");
    expect(
      names()
        .slice(before)
        .filter((n) => n.startsWith("git_commit")),
    ).toEqual([]);
    // An action in flight: the second is dropped.
    p.store.setState({ busy: true });
    await p.run("pull");
    expect(names()).not.toContain("git_pull");
    p.store.setState({ busy: false });
    await p.run("stage", ["f"]);
    expect(names()).toContain("git_add");
    release();
  });

  it("stages nothing on a host and only reloads; commits and pushes there with the saved login", async () => {
    const { p, calls, names } = panel(
      {
        remote_git_status: {
          remotePath: "/srv/r",
          repoName: "r",
          branch: "main",
          files: [{ path: "x.txt", status: "M", staged: false }],
          ahead: 0,
          behind: 0,
        },
        remote_git_diff: "diff x",
        remote_git_commit: "ok",
        remote_git_push: "ok",
      },
      [remote],
    );
    await p.loadRepos();
    await settle();
    expect(p.store.getState().changes).toEqual([{ path: "x.txt", status: "M", diff: "diff x" }]);
    const before = names().length;
    await p.run("stage", ["x.txt"]);
    expect(names().slice(before)).toEqual(["remote_git_status"]);
    p.store.setState({ message: "m" });
    await p.run("commitPush");
    const login = { host: "h", port: 2222, username: "u", repoPath: "/srv/r", password: "pw", keyPath: null };
    expect(calls.find((c) => c[0] === "remote_git_commit")?.[1]).toEqual({ ...login, message: "m" });
    expect(calls.find((c) => c[0] === "remote_git_push")?.[1]).toEqual(login);
  });

  it("a host repository whose connection is gone fails with its text and clears the status", async () => {
    const { p } = panel({}, [{ ...remote, sshConnId: 99 }]);
    await p.loadRepos();
    await settle();
    expect(p.store.getState().error).toBe("SSH connection not found");
    expect(p.store.getState().status).toBeNull();
  });

  it("leaves ignored files out and keeps the chosen file while it is still changed", async () => {
    const files = [
      { path: "a", status: "M", staged: false },
      { path: "b", status: "I", staged: false },
      { path: "c", status: "M", staged: true },
    ];
    const { p } = panel(localStatus(files));
    await p.loadRepos();
    await settle();
    expect(p.store.getState().status?.files.map((f) => f.path)).toEqual(["a", "c"]);
    expect(p.store.getState().selectedPath).toBe("a");
    p.select("c");
    await p.refresh();
    expect(p.store.getState().selectedPath).toBe("c");
  });

  it("an answer for a repository no longer chosen is dropped", async () => {
    let answer: (v: unknown) => void = () => {};
    const { p } = panel({
      git_status: (a: Record<string, unknown>) =>
        a.dir === "/slow"
          ? new Promise((r) => (answer = r))
          : { repo_path: "/r", repo_name: "r", branch: "main", files: [], ahead: 0, behind: 0 },
      git_changes: [],
    });
    p.choose({ key: "local:/slow", name: "slow", path: "/slow", mode: "local" });
    p.choose(local);
    await settle();
    answer({
      repo_path: "/slow",
      repo_name: "slow",
      branch: "old",
      files: [{ path: "z", status: "M", staged: false }],
      ahead: 0,
      behind: 0,
    });
    await settle();
    expect(p.store.getState().repo?.key).toBe("local:/r");
    expect(p.store.getState().status?.branch).toBe("main");
  });
});
