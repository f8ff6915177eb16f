import { describe, expect, it } from "vitest";
import { promptTakesFocusBack } from "./composerFocus";

describe("the prompt takes the keyboard back at a turn's end", () => {
  const make = (tag: string, parent: Element) => parent.appendChild(document.createElement(tag));
  const composer = make("div", document.body);
  const prompt = make("textarea", composer);
  const mode = make("button", composer);
  const search = make("input", document.body);
  const copy = make("button", document.body);
  it.each([
    ["nothing focused", null, true],
    ["the body (a removed Stop button)", document.body, true],
    ["the prompt itself", prompt, true],
    ["a composer button", mode, true],
    ["the session search", search, false],
    ["a button elsewhere", copy, false],
  ])("%s", (_name, active, takes) => {
    expect(promptTakesFocusBack(active, composer, document.body)).toBe(takes);
  });
  it("never without a composer, unless nothing has the keyboard", () => {
    expect(promptTakesFocusBack(search, null, document.body)).toBe(false);
    expect(promptTakesFocusBack(document.body, null, document.body)).toBe(true);
  });
});
