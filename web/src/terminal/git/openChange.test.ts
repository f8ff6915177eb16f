import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { installBridge } from "../../frame/bridge";
import { listenAppToast, toastStore } from "../../frame/toastStore";
import { resetUiStoreForTests, useUiStore } from "../../frame/uiStore";
import { fakeBridge, type FakeTransport, type Responder } from "../../testSupport/fakeTransport";
import { markLines } from "../editor/diffLines";
import { useEditorStore } from "../editorStore";

describe("index-wise line marks", () => {
  it.each([
    ["same", "a\nb", "a\nb", [null, null], [null, null]],
    ["one line added at the end", "a\nb", "a\nb\nc", [null, null], [null, null, "added"]],
    ["one line added before the final line feed", "a\nb\n", "a\nb\nc\n", [null, null], [null, null, "added"]],
    ["last line removed", "a\nb\nc", "a\nb", [null, null, "removed"], [null, null]],
    ["middle line changed", "a\nb\nc", "a\nX\nc", [null, "changed", null], [null, "changed", null]],
    // No alignment: a line inserted at the top marks everything below it.
    ["line inserted at the top", "a\nb", "z\na\nb", ["changed", "changed"], ["changed", "changed", "added"]],
  ])("%s", (_name, original, current, left, right) => {
    expect(markLines(original, current)).toEqual({ original: left, current: right });
  });
});

describe("opening a change from the git panel", () => {
  let transport: FakeTransport;
  const files: Record<string, string> = {};
  const respond: Responder = (call) => {
    switch (call.cmd) {
      case "git_show":
        return { value: `committed ${String(call.args.path)}` };
      case "git_read_file":
        return { value: files[String(call.args.path)] ?? "" };
      case "write_file":
        files[String(call.args.path)] = String(call.args.content);
        return { value: null };
      case "get_ssh_connections":
        return {
          value: [{ id: 4, name: "box", host: "h", port: 22, username: "u", auth_type: "password", passphrase: "pw" }],
        };
      case "remote_git_show":
        return { value: "host committed" };
      case "remote_git_read_file":
        return { value: "host current" };
      default:
        return { value: null };
    }
  };
  const store = () => useEditorStore.getState();
  let stopToasts = () => {};

  beforeEach(() => {
    for (const k of Object.keys(files)) delete files[k];
    files["/r/repo/a b.txt"] = "current text";
    const fake = fakeBridge(respond);
    transport = fake.transport;
    installBridge(fake.client);
    resetUiStoreForTests();
    stopToasts = listenAppToast();
  });
  afterEach(() => {
    stopToasts();
    store().closeAll();
    installBridge(null);
    toastStore.getState().dismiss();
  });

  it("keys a local change by its relative path and saves it inside its repository", async () => {
    await store().openChange("a b.txt", "M", "/r/repo", 0);
    const entry = store().openFiles[0];
    expect(entry).toMatchObject({
      path: "a b.txt",
      content: "current text",
      originalGitContent: "committed a b.txt",
      status: "M",
    });
    expect(useUiStore.getState().activePanel).toBe("editor");
    store().change("a b.txt", "edited");
    await store().save("a b.txt");
    expect(transport.calls("write_file").map((c) => c.args.path)).toEqual(["/r/repo/a b.txt"]);
    expect(files["/r/repo/a b.txt"]).toBe("edited");
  });

  it("reads a remote change through the host and refuses to save it", async () => {
    await store().openChange("x.txt", "M", "/srv/repo", 4);
    expect(store().openFiles[0]).toMatchObject({ content: "host current", originalGitContent: "host committed" });
    expect(transport.calls("remote_git_read_file")[0].args).toMatchObject({
      filePath: "/srv/repo/x.txt",
      host: "h",
      password: "pw",
    });
    store().change("x.txt", "edited");
    await store().save("x.txt");
    expect(transport.calls("write_file")).toEqual([]);
    expect(toastStore.getState().toast?.type).toBe("error");
  });
});
