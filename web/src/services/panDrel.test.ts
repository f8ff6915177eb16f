import { afterEach, describe, expect, it } from "vitest";
import { installBridge } from "../frame/bridge";
import { fakeBridge } from "../testSupport/fakeTransport";
import {
  panDrelHeaders,
  panDrelRequest,
  panDrelUrl,
  panelSucceeded,
  readPanDrelConnection,
  secretsMayGoTo,
} from "./panDrel";

function core(
  answer: { ok: boolean; status: number; status_text: string; body: string },
  settings: Record<string, string> = {},
  key: unknown = "k",
) {
  const bridge = fakeBridge((call) => {
    if (call.cmd === "get_setting") return { value: settings[call.args.key as string] ?? null };
    if (call.cmd === "pandrel_api_key_get") return key instanceof Error ? { error: key.message } : { value: key };
    if (call.cmd === "http_request") return { value: answer };
    return undefined;
  });
  installBridge(bridge.client);
  return bridge.transport;
}

const ok = (body: string) => ({ ok: true, status: 200, status_text: "OK", body });

describe("requests to the control panel", () => {
  afterEach(() => installBridge(null));

  it.each([
    ["http://p:6543", "/api/v2.0/SshHost/GetHosts", "http://p:6543/api/v2.0/SshHost/GetHosts"],
    ["http://p:6543///", "/api/x", "http://p:6543/api/x"],
  ])("joins %s and %s with one slash", (base, path, url) => {
    expect(panDrelUrl(base, path)).toBe(url);
  });

  it.each([
    [" sk-a ", { "X-API-Key": " sk-a ", Authorization: "Bearer sk-a" }],
    ["  sk-abc ", { "X-API-Key": "  sk-abc ", Authorization: "Bearer sk-abc" }],
    ["ak-1", { "X-API-Key": "ak-1", Authorization: "Bearer ak-1" }],
    ["plain", { "X-API-Key": "plain" }],
    ["xsk-1", { "X-API-Key": "xsk-1" }],
  ])("headers for key %j", (key, headers) => {
    expect(panDrelHeaders(key)).toEqual(headers);
  });

  it("sends a body only for writing methods with something in it, and the certificate setting", async () => {
    const t = core(ok("{}"), { panDrelSkipTlsVerify: "1" });
    await panDrelRequest("http://p/", "k", "/a", { method: "post", body: { x: 1 } });
    await panDrelRequest("http://p/", "k", "/b", { method: "post", body: {} });
    await panDrelRequest("http://p/", "k", "/c", { body: { x: 1 } });
    const sent = t.calls("http_request").map((c) => c.args.request as Record<string, unknown>);
    expect(sent.map((r) => [r.method, r.body])).toEqual([
      ["POST", '{"x":1}'],
      ["POST", null],
      ["GET", null],
    ]);
    expect(sent.every((r) => r.skip_tls_verify === true)).toBe(true);
  });

  it.each([
    [{ ok: false, status: 500, status_text: "Internal Server Error", body: "" }, "[500] Internal Server Error"],
    [{ ok: false, status: 502, status_text: "Bad Gateway", body: "down" }, "[502] down"],
    [
      { ok: false, status: 401, status_text: "Unauthorized", body: "no" },
      "[401] Unauthorized for /p. Use an Admin or Api role API v2 key (Settings → AI Agents). Body: no",
    ],
    [ok("<html>"), "Invalid JSON from /p"],
  ])("fails with the panel's text (%#)", async (answer, text) => {
    core(answer);
    await expect(panDrelRequest("http://p", "k", "/p")).rejects.toThrow(text);
  });

  it("reads the connection afresh, a failing key read as empty", async () => {
    core(ok("{}"), { panDrelUrl: "http://p" }, new Error("locked"));
    expect(await readPanDrelConnection()).toEqual({ url: "http://p", apiKey: "" });
    core(ok("{}"), {}, null);
    expect(await readPanDrelConnection()).toEqual({ url: "", apiKey: "" });
  });
});

describe("where secrets may be sent", () => {
  it.each([
    ["https://panel.example", false, true],
    ["https://panel.example", true, false],
    ["http://127.0.0.1:6543", false, true],
    ["http://localhost:6543", false, true],
    ["http://[::1]:6543", false, true],
    ["http://127.0.0.1:6543", true, false],
    ["http://panel.example:6543", false, false],
    ["http://127.0.0.1.evil.example", false, false],
    ["ftp://127.0.0.1", false, false],
    ["not a url", false, false],
  ])("%s (skip check %s) -> %s", (url, skip, allowed) => {
    expect(secretsMayGoTo(url, skip)).toBe(allowed);
  });
});

describe("panel answers", () => {
  it.each([
    [{ isSuccess: true, returnObject: [] }, true],
    [{ returnObject: [] }, true],
    [{ isSuccess: false, message: "nope" }, false],
    [null, false],
    ["text", false],
  ])("%j succeeded: %s", (answer, want) => expect(panelSucceeded(answer)).toBe(want));
});
