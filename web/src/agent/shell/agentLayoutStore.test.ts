import { afterEach, describe, expect, it } from "vitest";
import { installBridge } from "../../frame/bridge";
import { fakeBridge } from "../../testSupport/fakeTransport";
import { resetAgentLayoutStoreForTests, useAgentLayoutStore } from "./agentLayoutStore";

function withStored(value: string | null | { error: string }) {
  const { transport, client } = fakeBridge((call) => {
    if (call.cmd === "get_setting") return typeof value === "object" && value !== null ? value : { value };
    if (call.cmd === "save_setting") return { value: null };
    return undefined;
  });
  installBridge(client);
  return transport;
}

describe("agent layout store", () => {
  afterEach(() => {
    installBridge(null);
    resetAgentLayoutStoreForTests();
  });

  it.each<[string | null | { error: string }, boolean, number, boolean]>([
    ["true", false, 1280, true],
    ["false", true, 1280, false],
    ["garbage", false, 1280, false],
    [null, true, 1280, true],
    [{ error: "no db" }, true, 1280, true],
    ["true", true, 700, false],
    ["true", true, 768, true],
  ])("a stored %j over %s at %i px shows the sidebar: %s", async (stored, before, width, shown) => {
    const transport = withStored(stored);
    useAgentLayoutStore.setState({ sidebarVisible: before });
    await useAgentLayoutStore.getState().hydrateSidebarVisible(width);
    expect(useAgentLayoutStore.getState().sidebarVisible).toBe(shown);
    // Reading never writes the flag back.
    expect(transport.calls("save_setting")).toEqual([]);
  });

  it("opens the review at a file, and from elsewhere at the first", () => {
    const st = () => useAgentLayoutStore.getState();
    st().openReview("src/a.ts");
    expect([st().contentView, st().reviewPath]).toEqual(["review", "src/a.ts"]);
    // Asked for again while shown (the view is drawn already), the file stays.
    st().setContentView("review");
    expect(st().reviewPath).toBe("src/a.ts");
    st().setContentView("chat");
    st().setContentView("review");
    expect([st().contentView, st().reviewPath]).toEqual(["review", null]);
    st().openReview();
    expect(st().reviewPath).toBeNull();
  });

  it("toggles the sidebar, saves the flag and says where the keyboard goes", () => {
    const transport = withStored(null);
    const store = useAgentLayoutStore.getState();
    expect(store.toggleSidebar()).toBe("header");
    expect(useAgentLayoutStore.getState().sidebarVisible).toBe(false);
    expect(store.toggleSidebar()).toBe("sidebar");
    expect(transport.calls("save_setting").map((c) => c.args)).toEqual([
      { key: "agenticSidebarVisible", value: "false" },
      { key: "agenticSidebarVisible", value: "true" },
    ]);
  });
});
