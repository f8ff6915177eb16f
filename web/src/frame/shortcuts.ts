// The page's keyboard shortcuts. Cmd means either Command or Control on every platform. They work
// from inside a terminal too: the terminal lets these keys through to the page instead of sending
// them to its program.
import { clampFontSize, FONT_SIZE_DEFAULT, useUiStore } from "./uiStore";

export type ShortcutAction =
  "palette" | "settings" | "save" | "fontUp" | "fontDown" | "fontReset" | "toggleMode" | "newTerminal";

export interface KeyLike {
  key: string;
  metaKey: boolean;
  ctrlKey: boolean;
  shiftKey: boolean;
  // The key's place on the keyboard, for the one shortcut whose character the layout changes.
  code?: string;
}

export function shortcutFor(e: KeyLike): ShortcutAction | null {
  if (!(e.metaKey || e.ctrlKey)) return null;
  const key = e.key.length === 1 ? e.key.toLowerCase() : e.key;
  if (e.shiftKey) {
    if (key === "p") return "palette";
    // Ctrl+Shift+` as the palette shows it; with Shift held most layouts report "~".
    if (e.code === "Backquote" || key === "`" || key === "~") return "newTerminal";
    if (key === "." || key === ">") return "toggleMode";
    if (key === "+") return "fontUp";
    return null;
  }
  switch (key) {
    case ",":
      return "settings";
    case "s":
      return "save";
    case "=":
    case "+":
      return "fontUp";
    case "-":
      return "fontDown";
    case "0":
      return "fontReset";
    default:
      return null;
  }
}

export function nextFontSize(action: "fontUp" | "fontDown" | "fontReset", size: number): number {
  if (action === "fontReset") return FONT_SIZE_DEFAULT;
  return clampFontSize(size + (action === "fontUp" ? 1 : -1));
}

export interface ShortcutHandlers {
  openPalette(): void;
  openSettings(): void;
  save(): void;
  newTerminal(): void;
}

export function handleShortcut(e: KeyboardEvent, handlers: ShortcutHandlers): boolean {
  const action = shortcutFor(e);
  if (!action) return false;
  e.preventDefault();
  const ui = useUiStore.getState();
  switch (action) {
    case "palette":
      handlers.openPalette();
      break;
    case "settings":
      handlers.openSettings();
      break;
    case "save":
      handlers.save();
      break;
    case "newTerminal":
      handlers.newTerminal();
      break;
    case "toggleMode":
      ui.toggleViewMode();
      break;
    default: {
      const next = nextFontSize(action, ui.fontSize);
      if (next !== ui.fontSize) ui.setFontSize(next);
    }
  }
  return true;
}
