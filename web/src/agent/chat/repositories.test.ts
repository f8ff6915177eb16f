import { describe, expect, it } from "vitest";
import {
  cachedProbe,
  followTarget,
  localTargets,
  parseRepoKey,
  repoChoices,
  sshTargets,
  targetFromKey,
} from "./repositories";

describe("repository keys", () => {
  it.each([
    ["local:/w/app", { mode: "local", path: "/w/app" }],
    ["local:w/app", null],
    ["ssh:12:/srv/app", { mode: "ssh", connId: 12, path: "/srv/app" }],
    ["ssh:0:/srv/app", null],
    ["ssh:-1:/srv", null],
    ["ssh:1.5:/srv", null],
    ["ssh:3:srv", null],
    ["ssh:99999999999999999999:/srv", null],
    ["pdl:org/repo", { mode: "pandrel", path: "org/repo" }],
    ["pdl:", null],
    ["/w/app", null],
    ["", null],
  ])("%s reads as %j", (key, parsed) => {
    expect(parseRepoKey(key)).toEqual(parsed);
  });

  it("restores a stored SSH key with its connection's name, and no control-panel key", () => {
    expect(targetFromKey("ssh:4:/srv/shop", (id) => (id === 4 ? "box" : undefined))).toEqual({
      key: "ssh:4:/srv/shop",
      name: "shop",
      path: "/srv/shop",
      mode: "ssh",
      sshConnId: 4,
      sshHostName: "box",
    });
    expect(targetFromKey("pdl:x")).toBeNull();
  });
});

describe("the choosable list", () => {
  const conns = [{ id: 1, name: "box" }];
  it("gives one SSH target per connection and path, named by the repository, else its folder", () => {
    const status = [{ sshConnectionId: 1, remotePath: "/srv/a", repoName: "alpha" }];
    const detected = [
      { sshConnectionId: 1, remotePath: "/srv/a", repoName: "ignored" },
      { sshConnectionId: 2, remotePath: "/srv/b/", repoName: "" },
    ];
    expect(sshTargets([status, detected], conns)).toEqual([
      { key: "ssh:1:/srv/a", name: "alpha", path: "/srv/a", mode: "ssh", sshConnId: 1, sshHostName: "box" },
      { key: "ssh:2:/srv/b/", name: "b", path: "/srv/b/", mode: "ssh", sshConnId: 2 },
    ]);
  });

  it("orders SSH before local, and puts a restored repository the lists lack first", () => {
    const ssh = sshTargets([[{ sshConnectionId: 1, remotePath: "/s" }]], conns);
    const local = localTargets([
      { name: "w", path: "/w" },
      { name: "again", path: "/w" },
    ]);
    const restored = targetFromKey("local:/gone")!;
    expect(repoChoices([], ssh, local, restored).map((r) => r.key)).toEqual(["local:/gone", "ssh:1:/s", "local:/w"]);
    expect(repoChoices([], ssh, local, targetFromKey("local:/w")).map((r) => r.key)).toEqual(["ssh:1:/s", "local:/w"]);
  });

  it("probes the local repositories again only after 20 s", async () => {
    let clock = 0;
    let probes = 0;
    const get = cachedProbe(
      async () => ++probes,
      () => clock,
    );
    expect(await Promise.all([get(), get()])).toEqual([1, 1]);
    clock = 19_999;
    expect(await get()).toBe(1);
    clock = 20_000;
    expect(await get()).toBe(2);
  });
});

describe("the repository the header's target gives", () => {
  const local = localTargets([
    { name: "app", path: "/w/app" },
    { name: "lib", path: "/w/app/vendor/lib" },
    { name: "web", path: "/w/web" },
  ]);
  const ssh = sshTargets(
    [
      [
        { sshConnectionId: 3, remotePath: "/srv/api" },
        { sshConnectionId: 4, remotePath: "/srv/db" },
        { sshConnectionId: 4, remotePath: "/srv/ops" },
      ],
    ],
    [],
  );
  it.each([
    [
      "Local, nothing chosen: the first local one, never a host's",
      { kind: "local", label: "Local" },
      local,
      null,
      "local:/w/app",
    ],
    [
      "Local, a host's chosen before: a local one",
      { kind: "local", label: "Local" },
      local,
      "ssh:3:/srv/api",
      "local:/w/app",
    ],
    ["Local, a local one chosen: kept", { kind: "local", label: "Local" }, local, "local:/w/web", "local:/w/web"],
    [
      "Local, a stored local one the lists do not know yet: kept",
      { kind: "local", label: "Local" },
      [],
      "local:/w/old",
      "local:/w/old",
    ],
    ["Local with no local repository: none, though hosts have some", { kind: "local", label: "Local" }, [], null, null],
    [
      "Local with no local repository and a host's chosen before: none",
      { kind: "local", label: "Local" },
      [],
      "ssh:3:/srv/api",
      null,
    ],
    [
      "a named local repository",
      { kind: "localRepo", label: "web", path: "/w/web" },
      local,
      "local:/w/app",
      "local:/w/web",
    ],
    ["a named SSH repository", { kind: "sshRepo", label: "db", path: "/srv/db", id: 4 }, local, null, "ssh:4:/srv/db"],
    ["a control-panel repository", { kind: "pandrel", label: "r", repoPath: "org/r" }, local, null, "pdl:org/r"],
    ["a host: its first repository", { kind: "ssh", label: "box", id: 4 }, local, "local:/w/app", "ssh:4:/srv/db"],
    [
      "a host: its repository already chosen",
      { kind: "ssh", label: "box", id: 4 },
      local,
      "ssh:4:/srv/ops",
      "ssh:4:/srv/ops",
    ],
    ["a host without repositories: none", { kind: "ssh", label: "bare", id: 9 }, local, "ssh:3:/srv/api", null],
    [
      "the explorer in a repository's subfolder: the innermost one",
      { kind: "explorer", label: "x", path: "/w/app/vendor/lib/src" },
      local,
      null,
      "local:/w/app/vendor/lib",
    ],
    [
      "the explorer on a repository",
      { kind: "explorer", label: "x", path: "/w/web" },
      local,
      "local:/w/app",
      "local:/w/web",
    ],
    ["a workspace folder holding repositories", { kind: "ws", label: "w", path: "/w" }, local, null, "local:/w/app"],
    [
      "a folder named like a repository's start is not inside it",
      { kind: "explorer", label: "x", path: "/w/webapp" },
      local,
      null,
      "local:/w/app",
    ],
    [
      "the explorer on no repository: the local choice",
      { kind: "explorer", label: "x", path: "/tmp" },
      local,
      null,
      "local:/w/app",
    ],
  ] as const)("%s", (_, target, localList, current, key) => {
    expect(followTarget(target, localList, ssh, current)).toBe(key);
  });
});
