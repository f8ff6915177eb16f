import { describe, expect, it } from "vitest";
import { fileIcon, iconKey } from "./fileIcons";
import { planPaste, renameSelection } from "./explorerStore";
import { folderLabel, folderPath } from "../../services/workspaces";
import { sshRowName } from "./WorkspacesPanel";

describe("file icons", () => {
  it.each([
    ["package.json", false, "package.json"],
    ["PACKAGE.JSON", false, "package.json"],
    ["Dockerfile", false, "dockerfile"],
    ["Makefile", false, "makefile"],
    ["README", false, "readme"],
    ["LICENSE", false, "license"],
    [".gitignore", false, ".gitignore"],
    [".gitattributes", false, ".gitignore"],
    [".env.local", false, ".env"],
    [".prettierrc", false, ".env"],
    [".editorconfig", false, ".editorconfig"],
    ["app.test.ts", false, ".test.ts"],
    ["app.spec.ts", false, ".spec.ts"],
    ["app.test.tsx", false, ".tsx"],
    ["main.rs", false, ".rs"],
    ["Main.CPP", false, ".cpp"],
    ["notes", false, null],
    ["archive.tar.gz", false, null],
    ["src", true, "folder"],
  ])("%s takes %s", (name, isDir, key) => {
    expect(iconKey(name, isDir)).toBe(key);
  });

  it("colours by the key and greys what has none", () => {
    expect(fileIcon("x.ts", false).color).toBe("#3178c6");
    expect(fileIcon("Gemfile", false).color).toBe("#cc342d");
    expect(fileIcon("src", true, true).color).toBe("#89b4fa");
    expect(fileIcon("unknown.xyz", false).color).toBe("#6b7280");
  });

  // The row's chevron says open or closed; the icon beside it is no second chevron.
  it.each([
    [false, "■"],
    [true, "□"],
  ])("a folder open %s draws %s beside its chevron", (open, glyph) => {
    expect(fileIcon("src", true, open).glyph).toBe(glyph);
    expect(["▸", "▾"]).not.toContain(fileIcon("src", true, open).glyph);
  });
});

describe("rename and paste", () => {
  it.each([
    ["report.final.txt", [0, 12]],
    [".env", [0, 4]],
    ["Makefile", [0, 8]],
    ["a.b", [0, 1]],
  ])("renaming %s preselects %j", (name, range) => {
    expect(renameSelection(name)).toEqual(range);
  });

  it.each([
    // a root file pasted into its own root would be copied onto itself
    [["/r/a.txt"], "/r", [], ["/r/a.txt"]],
    [["/r/sub/a.txt"], "/r", ["/r/a.txt"], []],
    // the root inside the copied folder: the copy would land inside its source
    [["/r"], "/r/inner", [], ["/r"]],
    [["/r/"], "/r", [], ["/r/"]],
    [["/x/r"], "/r", ["/r/r"], []],
    [["/re"], "/r", ["/r/re"], []],
    [["/r/a", "/q/b"], "/r", ["/r/b"], ["/r/a"]],
  ])("%j into %s goes to %j, skips %j", (paths, root, to, skipped) => {
    const { plan, skipped: s } = planPaste(paths, root);
    expect(plan.map((p) => p.destination)).toEqual(to);
    expect(s.map((p) => p.source)).toEqual(skipped);
  });
});

describe("workspace folders", () => {
  it.each([
    [{ path: "../shared" }, "/a/b", "/a/shared", "shared"],
    [{ path: "." }, "/a/b", "/a/b", "Demo"],
    [{ path: "./" }, "/a/b", "/a/b", "Demo"],
    [{ path: "" }, "/a/b", "/a/b", "Demo"],
    [{ path: "./src//lib/" }, "/a/b", "/a/b/src/lib", "lib"],
    [{ path: "../../../x" }, "/a/b", "/x", "x"],
    [{ path: "/abs/p" }, "/a/b", "/abs/p", "p"],
    [{ path: "win\\dir" }, "/a/b", "/a/b/win\\dir", "dir"],
    [{ path: "rel", resolved_path: "/real/rel" }, "/a/b", "/real/rel", "rel"],
  ])("%j in %s is at %s labelled %s", (folder, main, path, label) => {
    expect(folderPath(folder, main)).toBe(path);
    expect(folderLabel(folder, "Demo")).toBe(label);
  });

  it.each([
    [{ name: "", username: "u", host: "127.0.0.1", defaultPath: "/srv/app" }, "u@127.0.0.1"],
    [{ name: "box", username: "u", host: "h", defaultPath: "/srv/app" }, "app"],
    [{ name: "box", username: "u", host: "h", defaultPath: "/" }, "box"],
    [{ name: "box", username: "u", host: "h", defaultPath: null }, "box"],
  ])("the SSH row of %j is named %s", (c, shown) => {
    expect(sshRowName(c)).toBe(shown);
  });
});
