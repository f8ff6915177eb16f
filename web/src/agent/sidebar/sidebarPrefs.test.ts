import { afterEach, describe, expect, it } from "vitest";
import { installBridge } from "../../frame/bridge";
import { fakeBridge } from "../../testSupport/fakeTransport";
import { resetSidebarPrefsForTests, useSidebarPrefs } from "./sidebarPrefs";

function withStored(rows: Record<string, string>) {
  const { transport, client } = fakeBridge((call) => {
    if (call.cmd === "get_setting") return { value: rows[call.args.key as string] ?? null };
    if (call.cmd === "save_setting") return { value: null };
    return undefined;
  });
  installBridge(client);
  return transport;
}

const saved = (t: ReturnType<typeof withStored>, key: string) =>
  t
    .calls("save_setting")
    .filter((c) => c.args.key === key)
    .map((c) => JSON.parse(c.args.value as string) as unknown);

describe("sidebar settings", () => {
  afterEach(() => {
    installBridge(null);
    resetSidebarPrefsForTests();
  });

  it("reads the five settings, keeping pins and hides of sessions listed elsewhere", async () => {
    withStored({
      agenticHideSubagents: "true",
      agenticCollapsedGroups: '{"older":true,"today":false,"x":1}',
      agenticPinnedIds: '["cli:other-repo","pdl:7","task:1","cli:other-repo"]',
      agenticHiddenIds: '["cli:other-agent"]',
      agenticNavMoreOpen: "true",
    });
    await useSidebarPrefs.getState().load();
    const p = useSidebarPrefs.getState();
    expect([p.loaded, p.hideSubagents, p.collapsed, p.pinned, p.hidden, p.moreOpen]).toEqual([
      true,
      true,
      { older: true },
      ["cli:other-repo", "pdl:7"],
      ["cli:other-agent"],
      true,
    ]);
  });

  it.each([["not json"], ['{"a":1}'], ["[1,2]"]])("reads %s as no pins", async (text) => {
    withStored({ agenticPinnedIds: text });
    await useSidebarPrefs.getState().load();
    expect(useSidebarPrefs.getState().pinned).toEqual([]);
  });

  it("writes the whole list, stored ids of unlisted sessions included, newest first", async () => {
    const t = withStored({ agenticPinnedIds: '["cli:elsewhere"]', agenticHiddenIds: '["pdl:gone"]' });
    await useSidebarPrefs.getState().load();
    const prefs = useSidebarPrefs.getState();
    prefs.pin("cli:here");
    prefs.hide("cli:here");
    prefs.unhide("cli:here");
    expect(saved(t, "agenticPinnedIds")).toEqual([["cli:here", "cli:elsewhere"]]);
    expect(saved(t, "agenticHiddenIds")).toEqual([["cli:here", "pdl:gone"], ["pdl:gone"]]);
  });

  it("keeps what the user changed before the stored values came back", async () => {
    const { client, transport } = fakeBridge((call) => {
      if (call.cmd === "save_setting") return { value: null };
      return undefined;
    });
    installBridge(client);
    const loading = useSidebarPrefs.getState().load();
    useSidebarPrefs.getState().pin("cli:new");
    for (const c of transport.calls("get_setting")) {
      const value =
        c.args.key === "agenticPinnedIds" ? '["cli:old"]' : c.args.key === "agenticHiddenIds" ? '["cli:h"]' : null;
      transport.deliver({ t: "reply", id: c.id, ok: true, value });
    }
    await loading;
    expect(useSidebarPrefs.getState().pinned).toEqual(["cli:new"]);
    expect(useSidebarPrefs.getState().hidden).toEqual(["cli:h"]);
  });

  it("folds and unfolds a group and saves the map", () => {
    const t = withStored({});
    useSidebarPrefs.getState().toggleGroup("today");
    useSidebarPrefs.getState().toggleGroup("today");
    expect(saved(t, "agenticCollapsedGroups")).toEqual([{ today: true }, {}]);
  });
});
