import { afterEach, describe, expect, it } from "vitest";
import { installBridge } from "../frame/bridge";
import { listenAppToast, toastStore } from "../frame/toastStore";
import { fakeBridge } from "../testSupport/fakeTransport";
import { rescanLocalRepos } from "../services/workspaces";
import { openRecent, useWorkspaceSources } from "./WorkspaceMenu";

describe("workspace menu sources", () => {
  afterEach(() => installBridge(null));

  it("asks git once per folder, in order, and keeps only the repositories", async () => {
    const { transport, client } = fakeBridge((call) => {
      const dir = String(call.args.dir);
      if (dir === "/w/a") return { value: { repo_path: "/w/a", repo_name: "alpha" } };
      if (dir === "/w/shared") return { value: { repo_path: "/w/shared/", repo_name: "" } };
      if (dir === "/w") return { error: "fatal: not a git repository" };
      return { value: { repo_path: "" } };
    });
    installBridge(client);
    const repos = await rescanLocalRepos([
      {
        path: "/w/one.code-workspace",
        name: "one",
        mainDirectory: "/w",
        folders: [{ path: "a" }, { path: "./a" }, { path: "../w/shared" }],
      },
      {
        path: "/w/two.code-workspace",
        name: "two",
        mainDirectory: "/w",
        folders: [{ path: "x", resolved_path: "/elsewhere/x" }],
      },
    ]);
    expect(transport.calls("git_status").map((c) => c.args.dir)).toEqual(["/w", "/w/a", "/w/shared", "/elsewhere/x"]);
    expect(repos).toEqual([
      { name: "alpha", path: "/w/a" },
      { name: "shared", path: "/w/shared/" },
    ]);
  });

  const found = [{ name: "old", path: "/old" }];
  it.each([
    [
      "a stored list is scanned afresh",
      JSON.stringify([{ path: "/w/one.code-workspace", name: "one", folders: [] }]),
      ["one"],
      [{ name: "w", path: "/w" }],
    ],
    ["an empty list leaves no repositories", "[]", [], []],
    ["a missing list keeps what was found", null, [], found],
    ["a list that does not parse keeps what was found", "{not json", [], found],
  ])("refreshing the sources: %s", async (_, stored, names, repos) => {
    const { transport, client } = fakeBridge((call) => {
      if (call.cmd === "get_setting") return { value: call.args.key === "workspaces" ? stored : null };
      if (call.cmd === "git_status") return { value: { repo_path: String(call.args.dir), repo_name: "" } };
      if (call.cmd === "get_ssh_connections")
        return { value: [{ id: 7, name: "box", host: "h", port: 22, username: "u" }] };
      return { value: null };
    });
    installBridge(client);
    useWorkspaceSources.setState({ workspaces: [], repos: found, connections: [] });
    await useWorkspaceSources.getState().refresh();
    const s = useWorkspaceSources.getState();
    expect(s.workspaces.map((w) => w.name)).toEqual(names);
    expect(s.repos).toEqual(repos);
    expect(s.connections.map((c) => c.id)).toEqual([7]);
    expect(transport.calls("git_status").length).toBe(repos === found ? 0 : names.length);
  });

  it.each([
    [{ value: { folders: [] } }, "Workspace has no folders"],
    [{ error: "Invalid JSON at line 1 column 2" }, "Failed to open workspace: Invalid JSON at line 1 column 2"],
  ])("a recent workspace that cannot open (%j) says %s and opens nothing", async (answer, text) => {
    const { transport, client } = fakeBridge((call) => (call.cmd === "parse_workspace" ? answer : { value: null }));
    installBridge(client);
    const stop = listenAppToast();
    try {
      await openRecent({ path: "/w/x.code-workspace", name: "x", kind: "ws", ts: 1 });
      expect(toastStore.getState().toast).toMatchObject({ message: text, type: "error" });
      expect(transport.calls("read_dir")).toEqual([]);
    } finally {
      stop();
      toastStore.getState().dismiss();
    }
  });
});
