import { describe, expect, it } from "vitest";
import {
  connectBody,
  formatSize,
  listPath,
  parentPath,
  reposOf,
  sessionIdOf,
  statusFromResult,
  statusTone,
  visibleEntries,
} from "./mobilePanel";

describe("SFTP listings", () => {
  it("drops . and .., puts folders first and sorts names by collation, not code points", () => {
    const raw = [
      { name: "..", path: "/", isDir: true, size: 0 },
      { name: "zeta.txt", path: "/zeta.txt", isDir: false, size: 3 },
      { name: "Beta", path: "/Beta", isDir: true, size: 0 },
      { name: ".", path: "/", isDir: true, size: 0 },
      { name: "alpha.txt", path: "/alpha.txt", isDir: false, size: 1 },
      { name: "Éclair", path: "/Éclair", isDir: false, size: 2 },
      { name: "apple", path: "/apple", isDir: true, size: 0 },
      null,
      { path: "/nameless" },
    ];
    expect(visibleEntries(raw, "en").map((e) => e.name)).toEqual(["apple", "Beta", "alpha.txt", "Éclair", "zeta.txt"]);
  });

  it("reads anything but a list as an empty folder", () => {
    expect(visibleEntries(null)).toEqual([]);
    expect(visibleEntries({ name: "x" })).toEqual([]);
  });

  it.each([
    ["/a/b", "/a"],
    ["/a", "/"],
    ["/", "/"],
    ["/a/b/", "/a"],
    ["", "/"],
  ])("the parent of %j is %j", (path, parent) => {
    expect(parentPath(path)).toBe(parent);
  });

  it.each([
    [0, "0 B"],
    [1023, "1023 B"],
    [1024, "1.0 KB"],
    [1536, "1.5 KB"],
    [1024 * 1024 - 1, "1024.0 KB"],
    [1024 * 1024, "1.0 MB"],
    [5.5 * 1024 * 1024, "5.5 MB"],
    [3 * 1024 ** 3, "3.0 GB"],
  ])("%d bytes read %j", (bytes, shown) => {
    expect(formatSize(bytes)).toBe(shown);
  });

  it("encodes the session and the path into the listing's query", () => {
    expect(listPath("s 1&x", "/a b/ü?")).toBe("/api/v2/SFTP/List?sessionId=s%201%26x&path=%2Fa%20b%2F%C3%BC%3F");
  });

  it.each([
    [
      { host: " h ", port: "2222", username: " u ", password: "" },
      { host: "h", port: 2222, username: "u" },
    ],
    [
      { host: "h", port: "", username: "u", password: "pw" },
      { host: "h", port: 22, username: "u", password: "pw" },
    ],
  ])("the connect body of %j", (form, body) => {
    expect(connectBody(form)).toEqual(body);
  });

  it.each([
    [{ isSuccess: true, returnObject: { sessionId: "abc" } }, "abc"],
    [{ isSuccess: true, returnObject: { sessionId: 7 } }, "7"],
    [{ isSuccess: false, returnObject: { sessionId: "abc" } }, null],
    [{ isSuccess: true, returnObject: {} }, null],
    [null, null],
  ])("the session of %j is %j", (answer, id) => {
    expect(sessionIdOf(answer)).toBe(id);
  });
});

describe("the panel's repositories and their status", () => {
  const repo = { name: "app", path: "/srv/app", defaultBranch: "main", provider: "gitea" };

  it("reads the list from returnObject, else data, else none", () => {
    expect(reposOf({ returnObject: [repo] })).toEqual([repo]);
    expect(reposOf({ data: [{ name: "x" }] })).toEqual([{ name: "x", path: "", defaultBranch: "", provider: "" }]);
    expect(reposOf({ returnObject: "nope" })).toEqual([]);
    expect(reposOf(null)).toEqual([]);
  });

  it("takes branch, counts and files from the result, filling what is missing", () => {
    const answer = {
      result: {
        branch: "feature",
        ahead: 2,
        behind: 0,
        files: [{ path: "a.ts", status: "M", staged: true }, { name: "b.ts" }, { path: "c.ts", status: "??" }],
      },
    };
    expect(statusFromResult(repo, answer)).toEqual({
      name: "app",
      path: "/srv/app",
      branch: "feature",
      ahead: 2,
      behind: 0,
      files: [
        { path: "a.ts", status: "M", staged: true },
        { path: "b.ts", status: "?", staged: false },
        { path: "c.ts", status: "??", staged: false },
      ],
    });
    expect(statusFromResult(repo, { result: { files: [] } })?.branch).toBe("main");
  });

  it.each([[null], [{}], [{ result: null }], [{ result: "x" }], ["text"]])(
    "no status without a result: %j",
    (answer) => {
      expect(statusFromResult(repo, answer)).toBeNull();
    },
  );

  it.each([
    ["M", "warning"],
    ["A", "success"],
    ["D", "error"],
    ["U", "info"],
    ["??", "info"],
    ["R", "muted"],
    ["?", "muted"],
  ])("status %j has the %s tone", (letter, tone) => {
    expect(statusTone(letter)).toBe(tone);
  });
});
