import { afterEach, describe, expect, it } from "vitest";
import {
  disposeTerminalsExcept,
  focusTerminal,
  hostedTerminalIds,
  hostTerminal,
  keyboardTakenElsewhere,
  takePendingFocus,
} from "./terminalHosts";

// A widget that takes the keyboard only once it is placed.
function widget(placed = true) {
  const w = {
    placed,
    focused: 0,
    disposed: false,
    focus: () => (w.placed ? (w.focused++, true) : false),
    dispose: () => (w.disposed = true),
  };
  return w;
}

afterEach(() => {
  disposeTerminalsExcept(new Set());
  document.body.replaceChildren();
});

// An element to focus, inside a wrapper with the given attributes when one is named.
function place(tag: string, wrapper?: Record<string, string>): HTMLElement {
  const el = document.createElement(tag);
  if (tag === "select") el.append(document.createElement("option"));
  let outer: HTMLElement = el;
  if (wrapper) {
    outer = document.createElement("div");
    for (const [k, v] of Object.entries(wrapper)) outer.setAttribute(k, v);
    outer.append(el);
  }
  document.body.append(outer);
  return el;
}

describe("whether the keyboard is taken elsewhere", () => {
  it.each<[string, string | null, Record<string, string> | undefined, boolean]>([
    ["nothing focused", null, undefined, false],
    ["a terminal's own input", "textarea", { class: "xterm" }, false],
    ["a button", "button", undefined, false],
    ["a text field", "input", undefined, true],
    ["a choice", "select", undefined, true],
    ["anything in a dialog", "button", { role: "dialog" }, true],
  ])("%s", (_, tag, wrapper, taken) => {
    if (tag) place(tag, wrapper).focus();
    expect(keyboardTakenElsewhere()).toBe(taken);
  });
});

describe("giving a terminal the keyboard", () => {
  it("focuses a placed widget at once, and one still to come when it arrives in time", () => {
    const now = widget();
    hostTerminal("a", now);
    focusTerminal("a");
    expect(now.focused).toBe(1);

    focusTerminal("b", false, 1000);
    const later = widget();
    hostTerminal("b", later);
    expect(takePendingFocus("b", 2000)).toBe(true);
    expect(later.focused).toBe(1);
    // Once given, the request is spent.
    expect(takePendingFocus("b", 2100)).toBe(false);

    focusTerminal("c", false, 1000);
    hostTerminal("c", widget());
    expect(takePendingFocus("c", 7000)).toBe(false);
  });

  it("keeps a request for a widget that is there but cannot take it yet (a tab coming to the front)", () => {
    const hidden = widget(false);
    hostTerminal("a", hidden);
    focusTerminal("a", true, 0);
    expect(hidden.focused).toBe(0);
    hidden.placed = true;
    expect(takePendingFocus("a", 10)).toBe(true);
    expect(hidden.focused).toBe(1);
  });

  it("leaves a field with the keyboard unless the user asked for the terminal", () => {
    const w = widget();
    hostTerminal("a", w);
    const field = document.createElement("input");
    document.body.append(field);
    field.focus();
    focusTerminal("a");
    expect(w.focused).toBe(0);
    focusTerminal("a", true);
    expect(w.focused).toBe(1);
  });
});

describe("ending widgets", () => {
  it("ends only the widgets whose terminal no pane shows", () => {
    const [a, b] = [widget(), widget()];
    hostTerminal("a", a);
    hostTerminal("b", b);
    disposeTerminalsExcept(new Set(["a"]));
    expect([a.disposed, b.disposed]).toEqual([false, true]);
    expect(hostedTerminalIds()).toEqual(["a"]);
  });
});
