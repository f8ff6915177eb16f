import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { installBridge } from "../../frame/bridge";
import { listenAppToast, toastStore } from "../../frame/toastStore";
import { resetUiStoreForTests, useUiStore } from "../../frame/uiStore";
import { fakeBridge, type FakeTransport, type Responder } from "../../testSupport/fakeTransport";
import { kindOf, shownPath, useEditorStore } from "../editorStore";
import { useQuestionStore } from "../questionStore";
import { changedOnDisk, closingPaths, saveQuestion, unsavedAmong, type CloseScope } from "./unsaved";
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

describe("what a close takes and asks about", () => {
  const files = [
    { path: "/a", name: "a", modified: true },
    { path: "/b", name: "b", modified: false },
    { path: "/c", name: "c", modified: true },
  ];
  it.each<[CloseScope, string[], string[]]>([
    [{ kind: "one", path: "/b" }, ["/b"], []],
    [{ kind: "one", path: "/a" }, ["/a"], ["a"]],
    [{ kind: "one", path: "/gone" }, [], []],
    [{ kind: "others", path: "/a" }, ["/b", "/c"], ["c"]],
    [{ kind: "all" }, ["/a", "/b", "/c"], ["a", "c"]],
  ])("%j closes %j and asks about %j", (scope, closing, asked) => {
    expect(closingPaths(files, scope)).toEqual(closing);
    expect(unsavedAmong(files, closing).map((f) => f.name)).toEqual(asked);
  });

  it("names one file, counts several", () => {
    expect(saveQuestion([files[0]])).toEqual({ key: "saveChangesTo", name: "a" });
    expect(saveQuestion([files[0], files[2]])).toEqual({ key: "saveChangesToFiles", count: 2 });
  });

  const stamp = { isDir: false, size: 5, modifiedNs: "1700000000123456789" };
  it.each([
    ["the same stamp", stamp, stamp, false],
    ["a nanosecond later", stamp, { ...stamp, modifiedNs: "1700000000123456790" }, true],
    ["another size", stamp, { ...stamp, size: 6 }, true],
    ["removed since the read", stamp, null, true],
    ["made since the read", null, stamp, true],
    ["still absent", null, null, false],
    ["a read without a stamp", undefined, stamp, false],
  ] as const)("%s: changed is %s", (_, read, now, changed) => {
    expect(changedOnDisk(read, now)).toBe(changed);
  });
});

describe("open files host", () => {
  let transport: FakeTransport;
  const files: Record<string, string> = {};
  const stamps: Record<string, number> = {};
  const respond: Responder = (call) => {
    switch (call.cmd) {
      case "read_file": {
        const path = String(call.args.path);
        if (path in files) return { value: files[path] };
        return path.endsWith("gone.txt")
          ? { error: "No such file or directory (os error 2)" }
          : { error: "stream did not contain valid UTF-8" };
      }
      case "write_file":
        if (String(call.args.path).startsWith("/w/a.txt/")) return { error: "Not a directory (os error 20)" };
        files[String(call.args.path)] = String(call.args.content);
        stamps[String(call.args.path)] = (stamps[String(call.args.path)] ?? 0) + 1;
        return { value: null };
      case "stat_path": {
        const path = String(call.args.path);
        return {
          value:
            path in files ? { isDir: false, size: files[path].length, modifiedNs: String(stamps[path] ?? 0) } : null,
        };
      }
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
  const conn = {
    id: 3,
    name: "box",
    host: "10.0.0.2",
    port: 22,
    username: "ann",
    authType: "password",
    passphrase: "pw",
    keyPath: "/k",
  };

  beforeEach(() => {
    for (const k of Object.keys(files)) delete files[k];
    for (const k of Object.keys(stamps)) delete stamps[k];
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
    // A picture opens for its preview without a read as text, bytes that are not UTF-8 for the
    // binary placeholder; a file that cannot be read opens nothing and says why.
    expect(await store().open("/w/logo.png")).toBe(true);
    expect(transport.calls("read_file")).toHaveLength(2);
    expect(await store().open("/w/program")).toBe(true);
    expect(store().openFiles.map((f) => [f.name, kindOf(f)])).toEqual([
      ["a.txt", "text"],
      ["b.md", "text"],
      ["logo.png", "image"],
      ["program", "binary"],
    ]);
    expect(toastStore.getState().toast).toBeNull();
    expect(await store().open("/w/gone.txt")).toBe(false);
    expect(toastStore.getState().toast).toMatchObject({
      message: "Could not open gone.txt: No such file or directory (os error 2)",
      type: "error",
    });
    expect(store().openFiles).toHaveLength(4);
    // Ctrl+S in front of them writes nothing: there is no text to write.
    expect(await store().save("/w/logo.png")).toBe(true);
    expect(await store().save("/w/program")).toBe(true);
    expect(transport.calls("write_file")).toHaveLength(0);
    store().close("/w/logo.png");
    store().close("/w/program");
    store().close("/w/a.txt");
    expect(store().activePath).toBe("/w/b.md");
  });

  // The question box's answer, given as soon as it is asked; the questions are kept.
  const answering = (choice: string) => {
    const asked: string[] = [];
    const stop = useQuestionStore.subscribe((st) => {
      if (st.asked) {
        asked.push(st.asked.title);
        st.answer(choice);
      }
    });
    return { asked, stop };
  };

  it("asks before a close drops unsaved text, once for all the tabs it takes", async () => {
    await store().open("/w/a.txt");
    await store().open("/w/b.md");
    store().change("/w/a.txt", "alpha edited");
    // A clean tab closes without a word.
    const clean = answering("cancel");
    expect(await store().requestClose({ kind: "one", path: "/w/b.md" })).toBe(true);
    clean.stop();
    expect(clean.asked).toEqual([]);
    await store().open("/w/b.md");
    store().change("/w/b.md", "beta edited");
    const table: { scope: CloseScope; choice: string; closed: boolean; left: string[]; asked: string[] }[] = [
      {
        scope: { kind: "one", path: "/w/a.txt" },
        choice: "cancel",
        closed: false,
        left: ["a.txt", "b.md"],
        asked: ["Save changes to a.txt?"],
      },
      {
        scope: { kind: "all" },
        choice: "cancel",
        closed: false,
        left: ["a.txt", "b.md"],
        asked: ["Save changes to 2 files?"],
      },
      {
        scope: { kind: "others", path: "/w/b.md" },
        choice: "save",
        closed: true,
        left: ["b.md"],
        asked: ["Save changes to a.txt?"],
      },
      { scope: { kind: "all" }, choice: "discard", closed: true, left: [], asked: ["Save changes to b.md?"] },
    ];
    for (const c of table) {
      const a = answering(c.choice);
      expect(await store().requestClose(c.scope), JSON.stringify(c.scope)).toBe(c.closed);
      a.stop();
      expect(store().openFiles.map((f) => f.name)).toEqual(c.left);
      expect(a.asked).toEqual(c.asked);
    }
    expect(files["/w/a.txt"]).toBe("alpha edited");
    expect(files["/w/b.md"]).toBe("beta");
    expect(useQuestionStore.getState().asked).toBeNull();
  });

  it("a Save answered to a close keeps the tab when the write fails", async () => {
    useEditorStore.setState({
      openFiles: [
        { path: "/w/a.txt/inner", name: "inner", content: "x", originalContent: "", modified: true, revision: 1 },
      ],
      activePath: "/w/a.txt/inner",
    });
    const a = answering("save");
    expect(await store().requestClose({ kind: "one", path: "/w/a.txt/inner" })).toBe(false);
    a.stop();
    expect(store().openFiles).toMatchObject([{ name: "inner", content: "x", modified: true }]);
    expect(toastStore.getState().toast).toMatchObject({
      message: "Could not save inner: Not a directory (os error 20)",
      type: "error",
    });
  });

  it("leaving asks once for every unsaved file and goes only when nothing is lost unasked", async () => {
    expect(await store().confirmLeave()).toBe(true);
    await store().open("/w/a.txt");
    await store().open("/w/b.md");
    store().change("/w/a.txt", "A");
    store().change("/w/b.md", "B");
    for (const [choice, leaves] of [
      ["cancel", false],
      ["discard", true],
    ] as const) {
      const a = answering(choice);
      expect(await store().confirmLeave()).toBe(leaves);
      a.stop();
      expect(a.asked).toEqual(["Save changes to 2 files?"]);
    }
    expect(store().openFiles.map((f) => f.content)).toEqual(["A", "B"]);
    const a = answering("save");
    expect(await store().confirmLeave()).toBe(true);
    a.stop();
    expect([files["/w/a.txt"], files["/w/b.md"]]).toEqual(["A", "B"]);
  });

  it("a save over a file changed on disk since its read asks: cancel keeps both, reload takes the disk's, overwrite writes", async () => {
    await store().open("/w/a.txt");
    store().change("/w/a.txt", "mine");
    // Written by someone else, same size, a later time.
    files["/w/a.txt"] = "their";
    stamps["/w/a.txt"] = 7;
    for (const choice of ["cancel", "reload", "overwrite"]) {
      if (choice !== "cancel") store().change("/w/a.txt", "mine");
      if (choice === "overwrite") {
        files["/w/a.txt"] = "again";
        stamps["/w/a.txt"] = 9;
      }
      const a = answering(choice);
      const saved = await store().save("/w/a.txt");
      a.stop();
      expect(a.asked, choice).toEqual(["a.txt has changed on disk"]);
      expect(saved, choice).toBe(choice === "overwrite");
      const f = store().openFiles[0];
      if (choice === "cancel") expect([files["/w/a.txt"], f.content, f.modified]).toEqual(["their", "mine", true]);
      if (choice === "reload") expect([files["/w/a.txt"], f.content, f.modified]).toEqual(["their", "their", false]);
      if (choice === "overwrite") expect([files["/w/a.txt"], f.content, f.modified]).toEqual(["mine", "mine", false]);
    }
    // Its own write is no outside change: the next save asks nothing.
    store().change("/w/a.txt", "mine 2");
    const a = answering("cancel");
    expect(await store().save("/w/a.txt")).toBe(true);
    a.stop();
    expect(a.asked).toEqual([]);
    expect(files["/w/a.txt"]).toBe("mine 2");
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
    expect(store().openFiles).toMatchObject([
      { path: copy, name: "main.py (ann@10.0.0.2)", content: "remote text of /srv/app/main.py" },
    ]);
    // Shown where the user knows it to be, not as its local copy; a local file as its path.
    expect(shownPath(copy, store().remoteFiles)).toBe("ann@10.0.0.2:/srv/app/main.py");
    expect(shownPath("/w/a.txt", store().remoteFiles)).toBe("/w/a.txt");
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
    expect(transport.calls("sftp_upload")[0].args).toMatchObject({
      localPath: copy,
      remotePath: "/srv/app/main.py",
      password: "pw",
      keyPath: null,
    });
    expect(toastStore.getState().toast?.message).toBe("Saved to box: main.py");
  });

  it("says why a remote open or save failed", async () => {
    const keyConn = { ...conn, authType: "key", keyPath: "/home/u/.ssh/id" };
    await store().openRemote(keyConn, "/srv/ro.txt");
    expect(transport.calls("sftp_download")[0].args).toMatchObject({ password: null, keyPath: "/home/u/.ssh/id" });
    const copy = store().activePath!;
    await store().save(copy);
    expect(toastStore.getState().toast).toMatchObject({
      message: "Remote save failed: Permission denied",
      type: "error",
    });
    useEditorStore.setState({ openFiles: [] });
    installBridge(fakeBridge(() => ({ error: "Connection refused" })).client);
    await store().openRemote(conn, "/srv/gone");
    expect(toastStore.getState().toast).toMatchObject({ message: "Open failed: Connection refused", type: "error" });
    expect(store().openFiles).toEqual([]);
  });
});
