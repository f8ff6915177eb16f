import { afterEach, describe, expect, it } from "vitest";
import { useKeyRow } from "./keyRowStore";
import { captureModifiedTyping } from "./modifierCapture";

const hex = (s: string) => [...s].map((c) => c.charCodeAt(0).toString(16).padStart(2, "0")).join(" ");

function terminal() {
  const container = document.createElement("div");
  const textarea = document.createElement("textarea");
  container.append(textarea);
  document.body.append(container);
  const sent: string[] = [];
  const reached: string[] = [];
  // What the widget itself would see.
  textarea.addEventListener("keydown", (e) => reached.push(`key ${e.key}`));
  textarea.addEventListener("beforeinput", (e) => reached.push(`insert ${(e as InputEvent).data}`));
  const stop = captureModifiedTyping(container, (d) => sent.push(hex(d)));
  const key = (k: string, init: KeyboardEventInit = {}) =>
    textarea.dispatchEvent(new KeyboardEvent("keydown", { key: k, bubbles: true, cancelable: true, ...init }));
  const insert = (data: string) =>
    textarea.dispatchEvent(
      new InputEvent("beforeinput", { inputType: "insertText", data, bubbles: true, cancelable: true }),
    );
  return { sent, reached, key, insert, stop, container };
}

afterEach(() => {
  useKeyRow.setState({ ctrl: false, alt: false });
  document.body.replaceChildren();
});

describe("typing under the key row's modifiers", () => {
  it("turns the next character into its control code once, whether keyed or inserted", () => {
    const t = terminal();
    useKeyRow.getState().toggleCtrl();
    expect(t.insert("c")).toBe(false);
    t.insert("c");
    useKeyRow.getState().toggleCtrl();
    t.key("?");
    useKeyRow.getState().toggleCtrl();
    t.insert("1");
    expect(t.sent).toEqual(["03", "7f", "31"]);
    expect(t.reached).toEqual(["insert c"]);
    expect(useKeyRow.getState().ctrl).toBe(false);
  });

  it("puts ESC before the next key under Alt, and only the first character of an inserted text is modified", () => {
    const t = terminal();
    useKeyRow.getState().toggleAlt();
    t.insert("xy");
    expect(t.sent).toEqual(["1b 78", "79"]);
    expect(t.reached).toEqual([]);
  });

  it("leaves keys alone when nothing is armed, and keys with their own modifiers or no character", () => {
    const t = terminal();
    t.key("a");
    useKeyRow.getState().toggleCtrl();
    t.key("Enter");
    t.key("c", { ctrlKey: true });
    expect(t.sent).toEqual([]);
    expect(t.reached).toEqual(["key a", "key Enter", "key c"]);
    expect(useKeyRow.getState().ctrl).toBe(true);
    t.stop();
    t.key("c");
    expect(t.sent).toEqual([]);
  });

  it("arms one modifier at a time", () => {
    const row = useKeyRow.getState();
    row.toggleCtrl();
    row.toggleAlt();
    expect(useKeyRow.getState()).toMatchObject({ ctrl: false, alt: true });
    useKeyRow.getState().toggleAlt();
    expect(useKeyRow.getState()).toMatchObject({ ctrl: false, alt: false });
    expect(useKeyRow.getState().take()).toEqual({ ctrl: false, alt: false });
  });
});
