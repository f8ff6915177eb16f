import { describe, expect, it } from "vitest";
import {
  failureText,
  filterProjects,
  projectTiles,
  projectTitle,
  readProjectsAnswer,
  statusIcon,
} from "./projectsModel";

describe("the projects an answer lists", () => {
  it("keeps projects titled in langValue or the first of langValues, and only those", () => {
    const a = { id: 1, langValue: { title: "Alpha" } };
    const b = { id: 2, langValues: [{ title: "Beta" }, { title: "ignored" }] };
    const c = { id: 3, title: "plain only" };
    const d = { id: 4, langValues: [{ title: "" }, { title: "second" }] };
    const e = { id: 5, langValue: { title: "  " }, langValues: [] };
    expect(readProjectsAnswer({ isSuccess: true, returnObject: [a, b, c, d, e] })).toEqual({ projects: [a, b] });
  });

  it.each([
    ["a refusal with its message", { isSuccess: false, message: "no access" }, { error: "no access" }],
    ["a refusal without one", { isSuccess: false }, { error: "Failed to load projects" }],
    ["a success without a list", { isSuccess: true, returnObject: { x: 1 } }, { projects: [] }],
    ["no answer", null, { error: "Failed to load projects" }],
  ])("%s", (_n, answer, want) => {
    expect(readProjectsAnswer(answer as never)).toEqual(want);
  });

  it("a failure without a text is a lost connection", () => {
    expect(failureText(new Error(""))).toBe("Connection failed");
    expect(failureText(new Error("[500] boom"))).toBe("[500] boom");
  });
});

describe("the list's rows and tiles", () => {
  it.each([
    [{ langValue: { title: "L" }, langValues: [{ title: "F" }], title: "T" }, "L"],
    [{ langValues: [{ title: "F" }], title: "T" }, "F"],
    [{ title: "T" }, "T"],
    [{}, null],
  ])("%j is titled %s", (p, want) => {
    expect(projectTitle(p)).toBe(want);
  });

  it("searches the title, else langValue's, case aside; counts the active ones", () => {
    const list = [
      { id: 1, title: "Website", status: "Active" },
      { id: 2, langValue: { title: "Mobile WEB app" }, status: "InProgress" },
      { id: 3, title: "Docs", langValue: { title: "web docs" }, status: "Incomplete" },
      { id: 4, title: "Old", status: "Completed" },
    ];
    expect(filterProjects(list, " web ").map((p) => p.id)).toEqual([1, 2]);
    expect(projectTiles(list)).toEqual({ total: 4, active: 3 });
  });

  it.each([
    ["Completed", "✓", "#10b981"],
    ["Active", "▶", "#3b82f6"],
    ["InProgress", "▶", "#3b82f6"],
    ["Incomplete", "✕", "#6b7280"],
    [null, "✕", "#6b7280"],
  ])("status %s draws %s in %s", (s, glyph, color) => {
    expect(statusIcon(s)).toEqual({ glyph, color });
  });
});
