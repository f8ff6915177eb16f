import { describe, expect, it } from "vitest";
import {
  hostGitRepo,
  localAgentTab,
  localTerminalTab,
  nameForFolder,
  quickAgents,
  shownFolder,
  sshConnectArgs,
  sshTab,
  withFiles,
} from "./workspacesModel";
import { pluginState } from "./pluginsModel";

describe("workspace folders", () => {
  it.each([
    ["a resolved path", { path: "../x", resolved_path: "/real/x", name: "x" }, { name: "x", path: "/real/x" }],
    ["a relative path from the file's folder", { path: "../shared" }, { name: "/w/shared", path: "/w/shared" }],
    ["the file's own folder", { path: ".", name: "team" }, { name: "team", path: "/w/team" }],
    ["an absolute path", { path: "/abs/y" }, { name: "/abs/y", path: "/abs/y" }],
  ])("%s", (_n, folder, want) => {
    expect(shownFolder("/w/team/team.code-workspace", folder)).toEqual(want);
  });

  it("adds only files not yet listed, named after the file", () => {
    const list = withFiles(
      [{ path: "/a/one.code-workspace", name: "one", mainDirectory: "/a", folders: [] }],
      ["/a/one.code-workspace", "/b/two.code-workspace", "/c/.code-workspace", "/b/two.code-workspace"],
    );
    expect(list.map((w) => [w.path, w.name, w.folders])).toEqual([
      ["/a/one.code-workspace", "one", []],
      ["/b/two.code-workspace", "two", []],
      ["/c/.code-workspace", "Workspace", []],
    ]);
    expect(nameForFolder("/x/proj/")).toBe("proj");
    expect(nameForFolder("/")).toBe("Workspace");
  });

  it.each([
    ["no map", null, ["claude", "opencode", "copilot"]],
    [
      "flags in the catalogue's order",
      { codex: true, claude: true, unknown: true, gemini: false },
      ["claude", "codex"],
    ],
    ["nothing on", { claude: false }, ["claude", "opencode", "copilot"]],
  ])("quick agents from %s", (_n, map, want) => {
    expect(quickAgents(map)).toEqual(want);
  });
});

describe("the tabs a folder or host opens", () => {
  it("opens local terminals and agents in the folder", () => {
    expect(localTerminalTab({ name: "", path: "/w/app" }, 5)).toEqual({
      id: "t5",
      title: "app",
      cwd: "/w/app",
      type: "local",
    });
    expect(localAgentTab({ name: "app", path: "/w/app" }, "claude", 6)).toEqual({
      id: "a6",
      title: "Claude Code",
      cwd: "/w/app",
      type: "agent",
      command: "claude",
    });
  });

  const conn = {
    id: 4,
    name: "box",
    host: "h",
    port: 2222,
    username: "u",
    authType: "password",
    passphrase: "pw",
    keyPath: null,
    defaultPath: "/srv/app",
  };

  it("connects with the login and the folder asked, else the default path, else home", () => {
    expect(sshConnectArgs(conn, "/tmp")).toEqual({
      config: { host: "h", port: 2222, username: "u", authType: "password", passphrase: "pw" },
      cwd: "/tmp",
    });
    expect(sshConnectArgs(conn).cwd).toBe("/srv/app");
    expect(sshConnectArgs({ ...conn, defaultPath: "", authType: null, keyPath: "/k" }).config).toEqual({
      host: "h",
      port: 2222,
      username: "u",
      authType: "password",
      keyPath: "/k",
      passphrase: "pw",
    });
    expect(sshConnectArgs({ ...conn, defaultPath: "" }).cwd).toBe("~");
  });

  it.each([
    ["a shell", undefined, { id: "ssh-9", title: "box", type: "ssh", command: "ssh-S1", sshConnectionId: 4 }],
    [
      "an agent",
      "cursor",
      { id: "agent-9", title: "agent - box", type: "agent", command: "ssh-S1|agent", sshConnectionId: 4 },
    ],
  ])("a host tab for %s carries the connection", (_n, agent, tab) => {
    const t = sshTab(conn, "S1", 9, agent);
    expect(t.tab).toEqual(tab);
    expect(t.info).toEqual({ host: "h", port: 2222, username: "u", password: "pw", keyPath: null, name: "box" });
  });

  it("hands the default path to the git panel", () => {
    expect(hostGitRepo(conn)).toEqual({
      key: "ssh:4:/srv/app",
      name: "app",
      path: "/srv/app",
      mode: "ssh",
      sshConnId: 4,
      sshHostName: "box",
    });
    expect(hostGitRepo({ ...conn, defaultPath: "/" }).name).toBe("box");
  });
});

describe("the plugins dialog's states", () => {
  const tools = [
    { name: "claude", installed: true, auth: "unknown" },
    { name: "codex", installed: true, auth: "login_required" },
    { name: "agent", installed: true, auth: "ok" },
    { name: "gemini", installed: false, auth: "login_required" },
  ];
  it.each([
    ["claude", "claude", "installed"],
    ["codex", "codex", "loginRequired"],
    ["cursor", "agent", "installed"],
    ["gemini", "gemini", "missing"],
    ["aider", "aider", "missing"],
  ])("%s (%s) is %s", (key, command, want) => {
    expect(pluginState({ key, command }, tools)).toBe(want);
  });
  it("waits while the check runs", () => {
    expect(pluginState({ key: "claude", command: "claude" }, null)).toBe("checking");
  });
});
