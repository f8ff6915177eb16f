import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { installBridge } from "../../frame/bridge";
import { fakeBridge } from "../../testSupport/fakeTransport";
import { useSearchStore } from "./searchStore";

const initial = useSearchStore.getState();

// A core whose content searches answer only when the test lets them, in any order.
function heldCore() {
  const bridge = fakeBridge(() => undefined);
  installBridge(bridge.client);
  const t = bridge.transport;
  const searches = () => t.sent.filter((c) => c.cmd === "search_in_files" || c.cmd === "ssh_search_in_files");
  const pending = {
    get length() {
      return searches().length;
    },
    at(i: number) {
      const call = searches()[i];
      return {
        args: call.args,
        answer: (value: unknown) => t.deliver({ t: "reply", id: call.id, ok: true, value }),
        fail: (error: string) => t.deliver({ t: "reply", id: call.id, ok: false, error }),
      };
    },
    map<T>(fn: (p: { args: Record<string, unknown> }) => T): T[] {
      return searches().map((c) => fn({ args: c.args }));
    },
  };
  return { pending };
}

const hit = (path: string) => ({ path, line: 3, column: 1, content: "needle" });

describe("the search store", () => {
  beforeEach(() => useSearchStore.setState(initial, true));
  afterEach(() => installBridge(null));

  it("lets only the latest search write its hits", async () => {
    const core = heldCore();
    const s = useSearchStore.getState();
    s.setSearchPath("/p/");
    s.setQuery("needle");
    const first = s.search();
    const second = useSearchStore.getState().search();
    await new Promise((r) => setTimeout(r, 0));
    expect(core.pending.map((p) => p.args.path)).toEqual(["/p", "/p"]);
    core.pending.at(1).answer({ results: [hit("/p/new")], truncated: false });
    await second;
    core.pending.at(0).answer({ results: [hit("/p/old")], truncated: true });
    await first;
    expect(useSearchStore.getState()).toMatchObject({ results: [hit("/p/new")], truncated: false, searching: false });
  });

  it.each([
    ["a scope switch", () => useSearchStore.getState().setScopeLocal("/other")],
    ["a query change", () => useSearchStore.getState().setQuery("x")],
    [
      "an SSH scope",
      () =>
        useSearchStore
          .getState()
          .setScopeSsh({ label: "l", host: "h", port: 22, username: "u", password: null, keyPath: null, path: "~" }),
    ],
  ])("%s empties both lists", (_name, change) => {
    useSearchStore.setState({ results: [hit("/a")], filenameResults: ["a"], truncated: true });
    change();
    expect(useSearchStore.getState()).toMatchObject({ results: [], filenameResults: [], truncated: false });
  });

  it("searches the chosen sub-folder of the chosen root, and the SSH target's folder with its login", async () => {
    const core = heldCore();
    const s = useSearchStore.getState();
    s.setScopeLocal("/w/one/");
    s.setSubDir("src");
    s.setQuery("q");
    void useSearchStore.getState().search();
    useSearchStore.getState().setScopeSsh({
      label: "l",
      host: "h",
      port: 2222,
      username: "u",
      password: "pw",
      keyPath: "/k",
      authType: "key",
      path: "/srv",
    });
    useSearchStore.getState().setQuery("q");
    void useSearchStore.getState().search();
    await new Promise((r) => setTimeout(r, 0));
    expect(core.pending.at(0).args).toMatchObject({ path: "/w/one/src", query: "q", includePattern: null });
    expect(core.pending.at(1).args).toMatchObject({
      host: "h",
      port: 2222,
      username: "u",
      password: null,
      keyPath: "/k",
      path: "/srv",
    });
  });

  it("fails without a folder, keeps the latest search's failure until the next search, and drops an older one's", async () => {
    const core = heldCore();
    useSearchStore.getState().setQuery("q");
    await useSearchStore.getState().search();
    expect(useSearchStore.getState().error).toBe("No folder selected");
    useSearchStore.getState().setSearchPath("/p");
    const run = useSearchStore.getState().search();
    expect(useSearchStore.getState().error).toBeNull();
    await new Promise((r) => setTimeout(r, 0));
    core.pending.at(0).fail("Invalid regular expression: unclosed group");
    await run;
    expect(useSearchStore.getState()).toMatchObject({
      error: "Invalid regular expression: unclosed group",
      searching: false,
      results: [],
    });

    const older = useSearchStore.getState().search();
    const newer = useSearchStore.getState().search();
    await new Promise((r) => setTimeout(r, 0));
    core.pending.at(2).answer({ results: [hit("/p/a")], truncated: false });
    await newer;
    core.pending.at(1).fail("late failure");
    await older;
    expect(useSearchStore.getState()).toMatchObject({ error: null, results: [hit("/p/a")], searchedRoot: "/p" });
  });
});
