import { describe, expect, it } from "vitest";
import {
  clampSidebarWidth,
  isNewTaskKey,
  isSearchKey,
  isTextField,
  sidebarIsDrawer,
  sidebarMaxWidth,
} from "./shellLayout";

describe("sidebar width", () => {
  it.each([
    [1000, 320],
    [1400, 420],
    [1312, 419],
    [500, 180],
    [100, 180],
  ])("at a %i px window it is at most %i px", (win, max) => {
    expect(sidebarMaxWidth(win)).toBe(max);
  });

  it.each([
    [240, 1000, 240],
    [600, 1000, 320],
    [100, 1000, 180],
    [600, 1920, 420],
    [Number.NaN, 1000, 180],
  ])("a width of %s at %i px is shown as %i px", (width, win, shown) => {
    expect(clampSidebarWidth(width, win)).toBe(shown);
  });

  it.each([
    [500, false, true],
    [960, false, true],
    [961, false, false],
    [1280, true, true],
  ])("at %i px (phone or tablet %s) it is a drawer: %s", (width, isMobile, drawer) => {
    expect(sidebarIsDrawer({ width, isMobile })).toBe(drawer);
  });
});

describe("keys", () => {
  // "tag" or "tag:type" / "div:editable"
  const make = (shape: string) => {
    const [tag, kind] = shape.split(":");
    const el = document.createElement(tag);
    if (kind === "editable") Object.defineProperty(el, "isContentEditable", { value: true });
    else if (kind) el.setAttribute("type", kind);
    document.body.replaceChildren(el);
    return el;
  };

  it.each([
    ["textarea", true],
    ["input", true],
    ["input:search", true],
    ["input:checkbox", false],
    ["button:button", false],
    ["div:editable", true],
    ["div", false],
  ])("%s is a text field: %s", (shape, field) => {
    expect(isTextField(make(shape))).toBe(field);
  });

  const key = (k: string, mods: Partial<{ metaKey: boolean; ctrlKey: boolean; shiftKey: boolean }>) => ({
    key: k,
    metaKey: false,
    ctrlKey: false,
    shiftKey: false,
    ...mods,
  });

  it.each([
    [key("n", { ctrlKey: true }), null, true],
    [key("N", { metaKey: true }), null, true],
    [key("n", { ctrlKey: true, shiftKey: true }), null, false],
    [key("n", {}), null, false],
    [key("n", { ctrlKey: true }), "textarea", false],
    [key("n", { ctrlKey: true }), "button", true],
  ])("%j with the focus on %s starts a new task: %s", (e, focus, starts) => {
    expect(isNewTaskKey(e, focus ? make(focus) : null)).toBe(starts);
  });

  it.each([
    [key("p", { ctrlKey: true }), true],
    [key("P", { metaKey: true }), true],
    [key("p", { ctrlKey: true, shiftKey: true }), false],
  ])("%j focuses the session search: %s", (e, focuses) => {
    expect(isSearchKey(e)).toBe(focuses);
  });
});
