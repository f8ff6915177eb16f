// A character typed on the soft keyboard (or a hardware key) while the key row has Ctrl or Alt
// armed: taken before the widget sees it and sent with the modifier applied. Soft keyboards
// often send no key code, only the text they insert, so the insertion is watched too.
import { applyModifiers } from "./keyBytes";
import { useKeyRow } from "./keyRowStore";

export function captureModifiedTyping(container: HTMLElement, send: (data: string) => void): () => void {
  const armed = () => {
    const s = useKeyRow.getState();
    return s.ctrl || s.alt;
  };
  const take = (text: string, e: Event) => {
    e.preventDefault();
    e.stopPropagation();
    send(applyModifiers(text, useKeyRow.getState().take()));
  };
  const onKeyDown = (e: KeyboardEvent) => {
    if (!armed() || e.isComposing || e.ctrlKey || e.metaKey || e.altKey) return;
    if ([...e.key].length === 1) take(e.key, e);
  };
  const onBeforeInput = (e: InputEvent) => {
    if (!armed() || e.isComposing || e.inputType !== "insertText" || !e.data) return;
    // Only the first character is modified; the rest of an inserted text follows unchanged.
    const [first, ...rest] = [...e.data];
    take(first, e);
    if (rest.length > 0) send(rest.join(""));
  };
  container.addEventListener("keydown", onKeyDown, true);
  container.addEventListener("beforeinput", onBeforeInput, true);
  return () => {
    container.removeEventListener("keydown", onKeyDown, true);
    container.removeEventListener("beforeinput", onBeforeInput, true);
  };
}
