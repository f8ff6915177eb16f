// The key row's state, one per page: the armed one-shot modifiers, the key group, the form and
// select mode. The terminals read the modifiers when the soft keyboard types a character.
import { create } from "zustand";
import type { Modifiers } from "./keyBytes";

export interface KeyRowState extends Modifiers {
  group: "main" | "fn";
  twoLine: boolean;
  selectMode: boolean;
  // Arming one modifier disarms the other; a second press disarms it.
  toggleCtrl(): void;
  toggleAlt(): void;
  toggleGroup(): void;
  toggleForm(): void;
  setSelectMode(active: boolean): void;
  // The modifiers of the next key, which are spent by it.
  take(): Modifiers;
}

export const useKeyRow = create<KeyRowState>()((set, get) => ({
  ctrl: false,
  alt: false,
  group: "main",
  twoLine: false,
  selectMode: false,
  toggleCtrl: () => set((s) => ({ ctrl: !s.ctrl, alt: false })),
  toggleAlt: () => set((s) => ({ alt: !s.alt, ctrl: false })),
  toggleGroup: () => set((s) => ({ group: s.group === "main" ? "fn" : "main" })),
  toggleForm: () => set((s) => ({ twoLine: !s.twoLine })),
  setSelectMode: (active) => set({ selectMode: active }),
  take() {
    const { ctrl, alt } = get();
    if (ctrl || alt) set({ ctrl: false, alt: false });
    return { ctrl, alt };
  },
}));
