import { describe, expect, it } from "vitest";
import { isAskTool, parseQuestion } from "./question";

describe("agent questions", () => {
  it.each([
    [
      "the first of a questions list",
      JSON.stringify({
        questions: [{ header: "Pick", choices: ["a", { value: "b", description: "B" }] }, { question: "later" }],
      }),
      { question: "Pick", options: [{ label: "a" }, { label: "b", description: "B" }] },
    ],
    [
      "a plain object",
      JSON.stringify({ prompt: "Go on?", answers: [{ title: "yes" }, { nolabel: 1 }, ""] }),
      { question: "Go on?", options: [{ label: "yes" }] },
    ],
    [
      "the first brace block of a text",
      'Agent asks: {"question":"Which {branch}?","options":["main"]} thanks',
      { question: "Which {branch}?", options: [{ label: "main" }] },
    ],
    ["options without text", JSON.stringify({ options: ["x"] }), { question: "Needs you", options: [{ label: "x" }] }],
    ["text without options", JSON.stringify({ message: "Continue?" }), { question: "Continue?", options: [] }],
    ["neither", JSON.stringify({ other: 1 }), null],
    ["no JSON at all", "just words", null],
    ["a broken block", "{ not json", null],
  ])("%s", (_, text, expected) => {
    expect(parseQuestion(text, "Needs you")).toEqual(expected);
  });

  it.each([
    ["AskUserQuestion", true],
    ["ask_user", true],
    ["mcp.question", true],
    ["ask", true],
    ["Ask", true],
    ["task", false],
    ["asking", false],
    ["", false],
  ])("%s is an ask tool: %s", (name, expected) => {
    expect(isAskTool(name)).toBe(expected);
  });
});
