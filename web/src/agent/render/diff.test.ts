import { describe, expect, it } from "vitest";
import { diffWindow, isWindowed, parseUnifiedDiff, splitRows } from "./diff";

const GIT = [
  "diff --git a/src/a.ts b/src/a.ts",
  "index 1111..2222 100644",
  "--- a/src/a.ts",
  "+++ b/src/a.ts",
  "@@ -1,3 +1,3 @@",
  " keep",
  "-old",
  "+new",
  " tail",
  "diff --git a/n.txt b/n.txt",
  "new file mode 100644",
  "--- /dev/null",
  "+++ b/n.txt",
  "@@ -0,0 +1 @@",
  "+hello",
].join("\n");

describe("unified diff", () => {
  it("reads files, paths, flags, counts and line numbers", () => {
    const files = parseUnifiedDiff(GIT);
    expect(files.map((f) => [f.oldPath, f.newPath, f.isNew, f.isDelete, f.additions, f.deletions])).toEqual([
      ["src/a.ts", "src/a.ts", false, false, 1, 1],
      ["n.txt", "n.txt", true, false, 1, 0],
    ]);
    expect(files[0].lines.map((l) => [l.type, l.oldNo ?? null, l.newNo ?? null, l.text])).toEqual([
      ["meta", null, null, "index 1111..2222 100644"],
      ["hunk", null, null, "@@ -1,3 +1,3 @@"],
      ["ctx", 1, 1, "keep"],
      ["del", 2, null, "old"],
      ["add", null, 2, "new"],
      ["ctx", 3, 3, "tail"],
    ]);
    expect(files[0].raw[0]).toBe("diff --git a/src/a.ts b/src/a.ts");
  });

  it("keeps a removed '-- x' and an added '++ y' inside a hunk as lines, not headers", () => {
    const text = ["--- a/m.sql", "+++ b/m.sql", "@@ -1,2 +1,2 @@", "--- x", "+++ y", " z"].join("\n");
    const [file, ...others] = parseUnifiedDiff(text);
    expect(others).toEqual([]);
    expect(file.newPath).toBe("m.sql");
    expect(file.lines.map((l) => [l.type, l.text])).toEqual([
      ["hunk", "@@ -1,2 +1,2 @@"],
      ["del", "-- x"],
      ["add", "++ y"],
      ["ctx", "z"],
    ]);
    expect([file.additions, file.deletions]).toEqual([1, 1]);
  });

  it("reads a header again once the hunk's counts are used up", () => {
    const text = ["--- a/x", "+++ b/x", "@@ -1 +1 @@", "-a", "+b", "--- a/y", "+++ b/y", "@@ -1 +0,0 @@", "-gone"].join(
      "\n",
    );
    expect(parseUnifiedDiff(text).map((f) => [f.newPath, f.additions, f.deletions])).toEqual([
      ["x", 1, 1],
      ["y", 0, 1],
    ]);
  });

  it.each([
    [
      "carriage returns",
      "--- a/x\r\n+++ b/x\r\n@@ -1 +1 @@\r\n-a\r\n+b\r\n",
      [
        ["del", "a"],
        ["add", "b"],
      ],
    ],
    [
      "no newline marker",
      "--- a/x\n+++ b/x\n@@ -1 +1 @@\n-a\n\\ No newline at end of file\n+b",
      [
        ["del", "a"],
        ["meta", "\\ No newline at end of file"],
        ["add", "b"],
      ],
    ],
    [
      "an empty context line",
      "--- a/x\n+++ b/x\n@@ -1,2 +1,2 @@\n\n-a\n+b",
      [
        ["ctx", ""],
        ["del", "a"],
        ["add", "b"],
      ],
    ],
  ])("%s", (_name, text, lines) => {
    expect(
      parseUnifiedDiff(text)[0]
        .lines.filter((l) => l.type !== "hunk")
        .map((l) => [l.type, l.text]),
    ).toEqual(lines);
  });

  it.each([["plain text\n+not a diff"], [""], ["@@ -1 +1 @@\n-a\n+b"]])("finds no file in %j", (text) => {
    expect(parseUnifiedDiff(text)).toEqual([]);
  });

  it("marks a deletion by /dev/null and strips a date after the path", () => {
    const [f] = parseUnifiedDiff("--- a/old.txt\t2024-01-01\n+++ /dev/null\n@@ -1 +0,0 @@\n-x");
    expect([f.oldPath, f.isDelete, f.isNew]).toEqual(["old.txt", true, false]);
  });
});

describe("split rows", () => {
  it("pairs each run of deletions with the additions after it; context on both sides", () => {
    const [file] = parseUnifiedDiff("--- a/x\n+++ b/x\n@@ -1,4 +1,3 @@\n c\n-a\n-b\n+B\n c2\n-d");
    const rows = splitRows(file.lines).map((r) =>
      r.kind === "span" ? r.line.type : [r.left?.text ?? null, r.right?.text ?? null],
    );
    expect(rows).toEqual(["hunk", ["c", "c"], ["a", "B"], ["b", null], ["c2", "c2"], ["d", null]]);
  });
});

describe("row window", () => {
  it.each([
    [500, false],
    [501, true],
  ])("%i line rows windowed: %s", (rows, windowed) => {
    expect(isWindowed(rows)).toBe(windowed);
  });

  it.each([
    ["first draw", 10_000, 0, null, { start: 0, end: 80 }],
    ["measured at the top", 10_000, 0, 420, { start: 0, end: 53 }],
    ["scrolled 1,700 px", 10_000, 1700, 340, { start: 86, end: 134 }],
    ["at the very end", 600, 600 * 17, 340, { start: 586, end: 600 }],
  ])("%s", (_name, total, top, height, expected) => {
    expect(diffWindow(total, top, height)).toEqual(expected);
  });
});
