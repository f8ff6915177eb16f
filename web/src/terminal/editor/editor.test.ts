import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { installBridge } from "../../frame/bridge";
import { listenAppToast, toastStore } from "../../frame/toastStore";
import { resetUiStoreForTests, useUiStore } from "../../frame/uiStore";
import { fakeBridge, type FakeTransport, type Responder } from "../../testSupport/fakeTransport";
import { useEditorStore } from "../editorStore";
import { fileKind, pathHash, remoteCopyName, syntaxModeFor } from "./fileKinds";

describe("file kinds and syntax modes", () => {
  it.each([
    ["/a/logo.PNG", "image"],
    ["/a/icon.svg", "image"],
    ["/a/pic.avif", "image"],
    ["/a/pkg.zip", "binary"],
    ["/a/font.woff2", "binary"],
    ["/a/clip.webm", "binary"],
    ["/a/archive.tar.gz", "binary"],
    ["/a/notes.txt", "text"],
    ["/a/Makefile", "text"],
    ["/a/.env", "text"],
    ["/a/zip", "text"],
  ])("%s is %s", (path, kind) => {
    expect(fileKind(path)).toBe(kind);
  });

  it.each([
    ["app.jsx", "javascript"],
    ["x.MTS", "typescript"],
    ["page.svelte", "html"],
    ["a.scss", "css"],
    ["tsconfig.json5", "json"],
    ["icon.svg", "xml"],
    ["App.csproj", "xml"],
    ["a.pyi", "python"],
    ["run.fish", "shell"],
    ["x.ps1", "powershell"],
    ["x.rmd", "r"],
    ["x.edn", "clojure"],
    ["x.hrl", "erlang"],
    ["x.ino", "cpp"],
    ["x.h", "c"],
    ["x.kts", "kotlin"],
    ["x.sc", "scala"],
    ["x.m", "objectivec"],
    ["build.gradle", "groovy"],
    ["a.yml", "yaml"],
    ["settings.conf", "properties"],
    ["site.conf2", "nginx"],
    ["x.mdx", "markdown"],
    ["Dockerfile", "dockerfile"],
    ["prod.dockerfile", "dockerfile"],
    ["Makefile", "cmake"],
    ["rules.mk", "cmake"],
    ["CMakeLists.txt", "cmake"],
    [".gitignore", "properties"],
    [".gitignore_global", "properties"],
    [".env", "properties"],
    [".env.local", "properties"],
    ["README", null],
    ["notes.txt", null],
  ])("%s highlights as %s", (name, mode) => {
    expect(syntaxModeFor(`/p/${name}`)).toBe(mode);
  });

  it("names a remote copy by connection, djb2 of the path in base 36, and file name", () => {
    // 5381 * 33 + 97 = 177670 ("a"); unsigned 32-bit wrap for long paths
    expect(pathHash("a")).toBe((177670).toString(36));
    expect(pathHash("")).toBe((5381).toString(36));
    let h = 5381;
    const long = "/srv/www/a/very/long/path/to/a/file/with/ünïcode/name.txt";
    for (const ch of long) for (let i = 0; i < ch.length; i++) h = (h * 33 + ch.charCodeAt(i)) % 2 ** 32;
    expect(pathHash(long)).toBe(h.toString(36));
    expect(remoteCopyName(7, "/srv/app/main.py")).toBe(`7-${pathHash("/srv/app/main.py")}-main.py`);
    expect(pathHash("/x/a")).not.toBe(pathHash("/y/a"));
  });
});

describe("open files host", () => {
  let transport: FakeTransport;
  const files: Record<string, string> = {};
  const respond: Responder = (call) => {
    switch (call.cmd) {
      case "read_file": {
        const path = String(call.args.path);
        return path in files ? { value: files[path] } : { error: "stream did not contain valid UTF-8" };
      }
      case "write_file":
        files[String(call.args.path)] = String(call.args.content);
        return { value: null };
      case "plugin:path|resolve_directory":
        return { value: `/home/u/.config/Velkor/${String(call.args.path)}` };
      case "sftp_download":
        files[String(call.args.localPath)] = `remote text of ${String(call.args.remotePath)}`;
        return { value: null };
      case "sftp_upload":
        return call.args.remotePath === "/srv/ro.txt" ? { error: "Permission denied" } : { value: null };
      default:
        return { value: null };
    }
  };
  const store = () => useEditorStore.getState();
  const conn = { id: 3, name: "box", host: "10.0.0.2", port: 22, username: "ann", authType: "password", passphrase: "pw", keyPath: "/k" };

  beforeEach(() => {
    for (const k of Object.keys(files)) delete files[k];
    files["/w/a.txt"] = "alpha";
    files["/w/b.md"] = "beta";
    const fake = fakeBridge(respond);
    transport = fake.transport;
    installBridge(fake.client);
    resetUiStoreForTests();
    stopToasts = listenAppToast();
  });
  let stopToasts = () => {};
  afterEach(() => {
    stopToasts();
    store().closeAll();
    useEditorStore.setState({ remoteFiles: {}, gotoRequest: null });
    installBridge(null);
    toastStore.getState().dismiss();
  });

  it("opens each file once, marks edits against the loaded text, and closes to the last tab", async () => {
    await store().open("/w/a.txt");
    await store().open("/w/b.md");
    await store().open("/w/a.txt");
    expect(store().openFiles.map((f) => f.name)).toEqual(["a.txt", "b.md"]);
    expect(transport.calls("read_file")).toHaveLength(2);
    expect(store().activePath).toBe("/w/a.txt");
    store().change("/w/a.txt", "alphax");
    expect(store().openFiles[0].modified).toBe(true);
    store().change("/w/a.txt", "alpha");
    expect(store().openFiles[0].modified).toBe(false);
    // a file the core cannot read as text opens nothing
    expect(await store().open("/w/logo.png")).toBe(false);
    expect(store().openFiles).toHaveLength(2);
    store().close("/w/a.txt");
    expect(store().activePath).toBe("/w/b.md");
  });

  it("saves the text it had when asked, and keeps later typing marked", async () => {
    await store().open("/w/a.txt");
    store().change("/w/a.txt", "one");
    const saving = store().save("/w/a.txt");
    store().change("/w/a.txt", "one two");
    await saving;
    expect(files["/w/a.txt"]).toBe("one");
    expect(store().openFiles[0]).toMatchObject({ originalContent: "one", content: "one two", modified: true });
    expect(transport.calls("sftp_upload")).toHaveLength(0);
  });

  it("opens a remote file through a private copy, replaces it on a second open, and saves back", async () => {
    await store().openRemote(conn, "/srv/app/main.py", 12);
    const copy = `/home/u/.config/Velkor/edit/${remoteCopyName(3, "/srv/app/main.py")}`;
    expect(transport.calls("sftp_download")[0].args).toEqual({
      host: "10.0.0.2",
      port: 22,
      username: "ann",
      remotePath: "/srv/app/main.py",
      localPath: copy,
      password: "pw",
      keyPath: null,
      maxBytes: 64 * 1024 * 1024,
    });
    expect(store().openFiles).toMatchObject([{ path: copy, name: "main.py (ann@10.0.0.2)", content: "remote text of /srv/app/main.py" }]);
    expect(store().gotoRequest?.line).toBe(12);
    expect(useUiStore.getState().activePanel).toBe("editor");
    const firstRevision = store().openFiles[0].revision;
    store().change(copy, "edited");
    await store().openRemote(conn, "/srv/app/main.py");
    expect(store().openFiles).toHaveLength(1);
    expect(store().openFiles[0].content).toBe("remote text of /srv/app/main.py");
    expect(store().openFiles[0].revision).not.toBe(firstRevision);

    store().change(copy, "print(1)\n");
    await store().save(copy);
    expect(files[copy]).toBe("print(1)\n");
    expect(transport.calls("sftp_upload")[0].args).toMatchObject({ localPath: copy, remotePath: "/srv/app/main.py", password: "pw", keyPath: null });
    expect(toastStore.getState().toast?.message).toBe("Saved to box: main.py");
  });

  it("says why a remote open or save failed", async () => {
    const keyConn = { ...conn, authType: "key", keyPath: "/home/u/.ssh/id" };
    await store().openRemote(keyConn, "/srv/ro.txt");
    expect(transport.calls("sftp_download")[0].args).toMatchObject({ password: null, keyPath: "/home/u/.ssh/id" });
    const copy = store().activePath!;
    await store().save(copy);
    expect(toastStore.getState().toast).toMatchObject({ message: "Remote save failed: Permission denied", type: "error" });
    useEditorStore.setState({ openFiles: [] });
    installBridge(fakeBridge(() => ({ error: "Connection refused" })).client);
    await store().openRemote(conn, "/srv/gone");
    expect(toastStore.getState().toast).toMatchObject({ message: "Open failed: Connection refused", type: "error" });
    expect(store().openFiles).toEqual([]);
  });
});
