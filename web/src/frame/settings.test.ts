import { afterEach, describe, expect, it } from "vitest";
import { fakeBridge, type Responder } from "../testSupport/fakeTransport";
import { installBridge } from "./bridge";
import { loadSetting, parseBool, parseFlag01, parseInteger, parseJsonObject, saveSetting } from "./settings";
import { SETTINGS } from "./settingsKeys";

function withSettings(rows: Record<string, string | null>, failing: string[] = []) {
  const responder: Responder = (call) => {
    if (call.cmd === "get_setting") {
      const key = call.args.key as string;
      if (failing.includes(key)) return { error: "database is locked" };
      return { value: rows[key] ?? null };
    }
    if (call.cmd === "save_setting") return { error: "disk full" };
    return undefined;
  };
  const bridge = fakeBridge(responder);
  installBridge(bridge.client);
  return bridge.transport;
}

describe("persisted settings", () => {
  afterEach(() => installBridge(null));

  it("leaves the built-in default for unreadable, missing and failed reads", async () => {
    withSettings({ fontSize: "abc", cursorBlink: "yes", leftPanelWidth: "12.5", agentToolPolicy: "{broken" }, [
      "themeName",
    ]);
    const fontSize = SETTINGS.fontSize.default;
    expect(await loadSetting("fontSize", parseInteger, fontSize)).toBe(14);
    expect(await loadSetting("cursorBlink", parseBool, SETTINGS.cursorBlink.default)).toBe(true);
    expect(await loadSetting("leftPanelWidth", parseInteger, SETTINGS.leftPanelWidth.default)).toBe(350);
    expect(await loadSetting("agentToolPolicy", parseJsonObject, SETTINGS.agentToolPolicy.default)).toBe(
      SETTINGS.agentToolPolicy.default,
    );
    expect(await loadSetting("lastCwd", (t) => t, SETTINGS.lastCwd.default)).toBe("~");
    expect(await loadSetting("themeName", (t) => t, SETTINGS.themeName.default)).toBe("Pitch Black");
  });

  it("applies values that parse", async () => {
    withSettings({ fontSize: "16", showSearch: "false", tarnixMcpAccess: "0", panDrelSkipTlsVerify: "1" });
    expect(await loadSetting("fontSize", parseInteger, 14)).toBe(16);
    expect(await loadSetting("showSearch", parseBool, true)).toBe(false);
    expect(await loadSetting("tarnixMcpAccess", parseFlag01, SETTINGS.tarnixMcpAccess.default)).toBe(false);
    expect(await loadSetting("panDrelSkipTlsVerify", parseFlag01, false)).toBe(true);
  });

  it("saves as text and ignores a failed save", async () => {
    const transport = withSettings({});
    saveSetting("fontSize", 16);
    saveSetting("cursorBlink", false);
    saveSetting("agentDefaultArgs", { claude: ["--verbose"] });
    saveSetting("lastCwd", "/home/me");
    await new Promise((r) => setTimeout(r, 0)); // the rejections settle without surfacing
    expect(transport.calls("save_setting").map((c) => c.args)).toEqual([
      { key: "fontSize", value: "16" },
      { key: "cursorBlink", value: "false" },
      { key: "agentDefaultArgs", value: '{"claude":["--verbose"]}' },
      { key: "lastCwd", value: "/home/me" },
    ]);
  });
});

describe("settings parsers", () => {
  it.each([
    ["14", 14],
    [" 14 ", 14],
    ["-3", -3],
    ["abc", undefined],
    ["", undefined],
    ["1e3", undefined],
    ["12.5", undefined],
    ["99999999999999999999", undefined],
  ])("parseInteger(%j) is %j", (text, value) => {
    expect(parseInteger(text)).toBe(value);
  });
});
