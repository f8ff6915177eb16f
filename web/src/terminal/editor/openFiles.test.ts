import { describe, expect, it } from "vitest";
import { afterClose, withEntry } from "./openFiles";
import type { CloseScope } from "./unsaved";

const f = (path: string, v = 0) => ({ path, v });

describe("an entry read again", () => {
  it.each([
    ["takes the place of its path", [f("a"), f("b"), f("c")], f("b", 1), [f("a"), f("b", 1), f("c")]],
    ["goes at the end when new", [f("a")], f("b", 1), [f("a"), f("b", 1)]],
    ["is the list when alone", [], f("a", 1), [f("a", 1)]],
  ])("%s", (_name, files, entry, want) => {
    expect(withEntry(files, entry)).toEqual(want);
  });
});

describe("what a close leaves", () => {
  const files = [f("a"), f("b"), f("c")];
  it.each<[string, string | null, string[], string[], CloseScope, string[], string | null]>([
    ["the shown tab closed: the last left", "b", ["b"], [], { kind: "one", path: "b" }, ["a", "c"], "c"],
    ["another tab closed: the shown stays", "a", ["c"], [], { kind: "one", path: "c" }, ["a", "b"], "a"],
    ["others closed: the spared one", "a", ["a", "c"], [], { kind: "others", path: "b" }, ["b"], "b"],
    [
      "others closed, one kept unsaved: the spared one",
      "a",
      ["a", "c"],
      ["a"],
      { kind: "others", path: "b" },
      ["a", "b"],
      "b",
    ],
    ["all closed, one kept: the kept one", "a", ["a", "b", "c"], ["b"], { kind: "all" }, ["b"], "b"],
    ["all closed: none", "a", ["a", "b", "c"], [], { kind: "all" }, [], null],
    ["nothing shown before", null, ["a"], [], { kind: "one", path: "a" }, ["b", "c"], "c"],
  ])("%s", (_name, active, paths, keep, scope, left, shown) => {
    const r = afterClose(files, active, paths, new Set(keep), scope);
    expect(r.openFiles.map((x) => x.path)).toEqual(left);
    expect(r.activePath).toBe(shown);
  });
});
