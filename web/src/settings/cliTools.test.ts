import { afterEach, describe, expect, it } from "vitest";
import { installBridge } from "../frame/bridge";
import { fakeBridge } from "../testSupport/fakeTransport";
import {
  afterFailedCheck,
  applyProgress,
  firstChars,
  lastCheck,
  platformName,
  resetCliToolsPage,
  rowState,
  sharedCheck,
  toolDisplayName,
  type ToolRow,
  updateLine,
} from "./cliTools";

describe("rows from progress events", () => {
  it("appends an announced tool and replaces it in place once answered", () => {
    let rows: ToolRow[] = [];
    rows = applyProgress(rows, { name: "claude", done: false });
    rows = applyProgress(rows, { name: "antigravity", done: false });
    expect(rows).toEqual([
      { name: "claude", installed: false, version: null, checking: true },
      { name: "antigravity", installed: false, version: null, checking: true },
    ]);
    rows = applyProgress(rows, {
      name: "claude",
      done: true,
      installed: true,
      version: "2.1",
      probe: "ok",
      auth: "signed_in",
      authDetail: "~/.claude",
    });
    rows = applyProgress(rows, { name: "antigravity", done: true, installed: false });
    expect(rows).toEqual([
      { name: "claude", installed: true, version: "2.1", probe: "ok", auth: "signed_in", authDetail: "~/.claude" },
      { name: "antigravity", installed: false, version: null, probe: "missing", auth: "unknown", authDetail: null },
    ]);
  });
  it("a failed check drops the rows still checking and keeps four fields of the others", () => {
    const rows: ToolRow[] = [
      { name: "a", installed: true, version: "1", probe: "ok", auth: "signed_in", authDetail: "x" },
      { name: "b", installed: false, version: null, checking: true },
    ];
    expect(afterFailedCheck(rows)).toEqual([{ name: "a", installed: true, version: "1", probe: "ok" }]);
  });
});

describe("what a row says", () => {
  it.each([
    [{ name: "x", installed: true, version: "1", checking: true }, { kind: "checking" }],
    [
      { name: "x", installed: true, version: null, auth: "login_required", authDetail: "d" },
      { kind: "installed", version: null, auth: "login_required", authDetail: "d" },
    ],
    [
      { name: "x", installed: true, version: "2", auth: "unknown" },
      { kind: "installed", version: "2", auth: null, authDetail: null },
    ],
    [{ name: "x", installed: false, version: null, probe: "timeout" }, { kind: "timeout" }],
    [{ name: "x", installed: false, version: null, probe: "missing" }, { kind: "missing" }],
  ])("%j", (row, state) => expect(rowState(row as ToolRow)).toEqual(state));
  it.each([
    ["Win32", "windows"],
    ["MacIntel", "darwin"],
    ["Linux x86_64", "linux"],
    ["", "linux"],
  ])("platform %j is %s", (p, name) => expect(platformName(p)).toBe(name));
  it("names tools from the table, others by id; update lines and the toast's cut", () => {
    expect(["mongosh", "sshpass", "copilot", "antigravity"].map(toolDisplayName)).toEqual([
      "MongoDB Shell",
      "SSH Pass",
      "Copilot",
      "antigravity",
    ]);
    expect(updateLine({ current: "1", latest: "2", update_available: true })).toBe("1 → 2");
    expect(updateLine({ current: null, latest: "2", update_available: true })).toBeNull();
    expect(updateLine({ current: "1", latest: "1", update_available: false })).toBeNull();
    expect(firstChars("é".repeat(150))).toBe("é".repeat(100));
  });
});

describe("one check a page", () => {
  afterEach(() => {
    installBridge(null);
    resetCliToolsPage();
  });
  it("joins the request in flight and keeps the last complete answer", async () => {
    const bridge = fakeBridge(() => undefined);
    installBridge(bridge.client);
    const a = sharedCheck(false);
    const b = sharedCheck(true);
    const sent = bridge.transport.calls("check_cli_tools");
    expect(sent).toHaveLength(1);
    bridge.transport.deliver({
      t: "reply",
      id: sent[0].id,
      ok: true,
      value: [{ name: "codex", installed: true, version: "1" }],
    });
    expect(await a).toEqual(await b);
    expect(lastCheck()).toEqual([{ name: "codex", installed: true, version: "1" }]);
    // Once answered, a new check is a new request.
    void sharedCheck(true).catch(() => {});
    expect(bridge.transport.calls("check_cli_tools")).toHaveLength(2);
  });
});
