import { describe, expect, it } from "vitest";
import { cachedProbe, localTargets, parseRepoKey, repoChoices, sshTargets, targetFromKey } from "./repositories";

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
    const get = cachedProbe(async () => ++probes, () => clock);
    expect(await Promise.all([get(), get()])).toEqual([1, 1]);
    clock = 19_999;
    expect(await get()).toBe(1);
    clock = 20_000;
    expect(await get()).toBe(2);
  });
});
