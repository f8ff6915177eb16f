// Where the keyboard should go once the element exists: hiding the sidebar hands it to the chat
// header's sidebar button, showing it hands it to the sidebar. The element that is asked for
// takes the request when it is drawn.
import { useEffect, type RefObject } from "react";
import { create } from "zustand";
import type { FocusTarget } from "./agentLayoutStore";

export const useFocusRequest = create<{ target: FocusTarget | null }>()(() => ({ target: null }));

export function requestFocus(target: FocusTarget): void {
  useFocusRequest.setState({ target });
}

export function useTakeFocus(target: FocusTarget, ref: RefObject<HTMLElement | null>, ready = true): void {
  const wanted = useFocusRequest((s) => s.target === target);
  useEffect(() => {
    if (!wanted || !ready || !ref.current) return;
    ref.current.focus();
    useFocusRequest.setState({ target: null });
  }, [wanted, ready, ref]);
}
