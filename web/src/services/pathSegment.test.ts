import { describe, expect, it } from "vitest";
import { lastLocalPathSegment, lastPathSegment } from "./pathSegment";

describe("lastPathSegment", () => {
  it.each([
    ["/home/u/repo", "repo"],
    ["/home/u/repo/", "repo"],
    ["/home//u///repo//", "repo"],
    ["repo", "repo"],
    ["/", "/"],
    ["//", "//"],
    ["", ""],
    ["/srv/a\\b", "a\\b"],
    ["C:\\Users\\me", "C:\\Users\\me"],
  ])("%j → %j", (path, name) => {
    expect(lastPathSegment(path)).toBe(name);
  });
});

describe("lastLocalPathSegment", () => {
  it.each([
    ["/home/u/repo", "repo"],
    ["/home/u/repo///", "repo"],
    ["C:\\Users\\me", "me"],
    ["C:\\Users\\me\\", "me"],
    ["C:/Users\\mixed/dir", "dir"],
    ["repo", "repo"],
    ["C:\\", "C:"],
    ["/", null],
    ["\\\\", null],
    ["", null],
    [undefined, null],
  ])("%j → %j", (path, name) => {
    expect(lastLocalPathSegment(path)).toBe(name);
  });
});
