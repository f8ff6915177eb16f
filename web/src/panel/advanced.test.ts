import { afterEach, describe, expect, it } from "vitest";
import { installBridge } from "../frame/bridge";
import { fakeBridge } from "../testSupport/fakeTransport";
import { mcpAccessOn, pasteClearText, pasteStatsText, savedKeyText, testPanDrelConnection } from "./advanced";

describe("the Advanced tab's rules", () => {
  afterEach(() => installBridge(null));

  it.each([
    [null, true],
    [" ON ", true],
    ["Yes", true],
    ["enabled", true],
    ["1", true],
    ["false", false],
    ["0", false],
    ["", false],
  ])("MCP access %j reads %s", (value, on) => {
    expect(mcpAccessOn(value)).toBe(on);
  });

  it("describes the saved key by its trimmed length", () => {
    expect(savedKeyText(" sk-abc ")).toEqual({ key: "settings:panDrelSavedKey", values: { n: 6 } });
    expect(savedKeyText("  ")).toEqual({ key: "settings:panDrelNoSavedKey" });
  });

  it.each([
    [null, "—"],
    [{ count: 3, bytes: 1_572_864 }, "3 file(s) · 1.5 MB"],
    [{ count: "3" }, "—"],
  ])("temporary files %j -> %s", (stats, text) => {
    expect(pasteStatsText(stats as never)).toBe(text);
  });

  it.each([
    [{ removed: 2, bytes: 3_145_728, skipped: 0, errors: [] }, "2 file(s) removed, 3.0 MB freed"],
    [{ removed: 0, bytes: 0, skipped: 7, errors: ["busy"] }, "0 file(s) removed, 0.0 MB freed · 7 skipped (in use)"],
    [{ removed: "x" }, "0 file(s) removed, 0.0 MB freed"],
    [{ error: "Permission denied" }, "Cleanup failed: Permission denied"],
  ])("clean-up %j -> %s", (outcome, text) => {
    expect(pasteClearText(outcome as never)).toBe(text);
  });

  function core(answer: { ok: boolean; status: number; status_text: string; body: string } | Error) {
    const bridge = fakeBridge((call) => {
      if (call.cmd === "get_setting") return { value: null };
      if (call.cmd === "http_request") return answer instanceof Error ? { error: answer.message } : { value: answer };
      return undefined;
    });
    installBridge(bridge.client);
    return bridge.transport;
  }

  it.each([
    [
      { ok: true, status: 200, status_text: "OK", body: "{}" },
      { ok: true, key: "settings:panDrelConnected", values: { prefix: "sk-abc" } },
    ],
    [
      { ok: false, status: 403, status_text: "Forbidden", body: "" },
      { ok: false, key: "settings:panDrelKeyRejected", values: { status: 403 } },
    ],
    [
      { ok: false, status: 500, status_text: "x", body: "b".repeat(200) },
      { ok: false, text: "500 — " + "b".repeat(120) },
    ],
    [
      new Error("error sending request for url (https://p/)"),
      { ok: false, text: "error sending request for url (https://p/)" },
    ],
  ])("a connection test answered %#", async (answer, outcome) => {
    const t = core(answer);
    expect(await testPanDrelConnection("https://p/", " sk-abc123 ")).toEqual(outcome);
    const sent = t.calls("http_request")[0].args.request as { url: string; headers: Record<string, string> };
    expect(sent.url).toBe("https://p/api/v2/AIProvider/GetAISettings?lang=en");
    expect(sent.headers).toEqual({ "X-API-Key": "sk-abc123", Authorization: "Bearer sk-abc123" });
  });

  it("needs both fields before sending anything", async () => {
    const t = core(new Error("never"));
    expect(await testPanDrelConnection("https://p", " ")).toEqual({ ok: false, key: "settings:panDrelFillFirst" });
    expect(t.calls("http_request")).toHaveLength(0);
  });
});
