import { describe, expect, it } from "vitest";
import {
  type AgyProject,
  autoApproveOn,
  autoApproveWrite,
  projectArg,
  projectLabel,
  projectMenu,
  projectOf,
} from "./agyChips";

// Keys with their options, so a wrong key or a lost name shows in the expectation.
const t = (key: string, o?: Record<string, unknown>) => (o ? `${key}${JSON.stringify(o)}` : key);

const alpha: AgyProject = { id: "p-alpha", name: "Alpha", folders: ["/w/alpha", "/w/alpha-2"], is_default: false };
const unnamed: AgyProject = { id: "p-x", name: "", folders: [], is_default: false };
const cli: AgyProject = { id: "cli", name: "CLI Project", folders: [], is_default: true };
const projects = [alpha, unnamed, cli];

describe("the auto-approve flag", () => {
  it.each([
    [false, null, false],
    [false, "true", true],
    [false, "false", false],
    [false, "1", false],
    [true, null, true],
  ])("store %s, stored %s: %s", (store, stored, on) => {
    expect(autoApproveOn(store, stored)).toBe(on);
  });

  it.each([
    ["task:1", null, ["agy:auto-approve:task:1"], null],
    ["task:1", "ses-9", ["agy:auto-approve:task:1", "agy:auto-approve:cli:ses-9"], "ses-9"],
    // A "cli:" key is its session's own key: written once.
    ["cli:ses-9", null, ["agy:auto-approve:cli:ses-9"], "ses-9"],
    ["cli:ses-9", "ses-10", ["agy:auto-approve:cli:ses-9", "agy:auto-approve:cli:ses-10"], "ses-10"],
  ])("toggling %s (agent session %s) writes %j and tells %s", (key, cliId, keys, sessionId) => {
    expect(autoApproveWrite(key, cliId)).toEqual({ keys, sessionId });
  });
});

describe("the Antigravity project chip", () => {
  it("reads answers defensively", () => {
    expect(projectOf({ id: "a", name: "A", folders: ["/x", 3], is_default: 1 })).toEqual({
      id: "a",
      name: "A",
      folders: ["/x"],
      is_default: false,
    });
    expect(projectOf({ name: "no id" })).toBeNull();
    expect(projectOf(null)).toBeNull();
  });

  it.each([
    ["auto", alpha, 'agentic:agyProjectAuto{"name":"Alpha"}', "auto"],
    ["auto", null, 'agentic:agyProjectAuto{"name":"agentic:agyCliProject"}', "auto"],
    ["p-alpha", null, "Alpha", "Alpha"],
    // Without a name the id stands in, for the label and for the run.
    ["p-x", alpha, "p-x", "p-x"],
    // A project gone from the list keeps its id.
    ["p-gone", null, "p-gone", "p-gone"],
  ])("chosen %s, matched %j: label %s, sent %s", (chosen, matched, label, arg) => {
    expect(projectLabel(t, chosen, projects, matched)).toBe(label);
    expect(projectArg(chosen, projects)).toBe(arg);
  });

  it("lists Auto-Match first, then each project with its folders; the chosen one checked", () => {
    expect(projectMenu(t, "p-alpha", projects, alpha)).toEqual([
      {
        id: "auto",
        label: "agentic:agyAutoMatch (Alpha)",
        sub: "agentic:agyMatchedFromPath",
        title: "",
        checked: false,
      },
      { id: "p-alpha", label: "Alpha", sub: "/w/alpha", title: "/w/alpha, /w/alpha-2", checked: true },
      { id: "p-x", label: "p-x", sub: "", title: "", checked: false },
      { id: "cli", label: 'agentic:agyProjectDefault{"name":"CLI Project"}', sub: "", title: "", checked: false },
    ]);
    const [auto] = projectMenu(t, "auto", projects, null);
    expect(auto).toEqual({
      id: "auto",
      label: "agentic:agyAutoMatch",
      sub: "agentic:agyDefaultsToCli",
      title: "",
      checked: true,
    });
  });
});
