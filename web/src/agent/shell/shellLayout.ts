// The agent shell's layout rules: how wide the sidebar may be, when it becomes a drawer, and
// which keys start a new task. Pure, so they are tested by table.

export const SIDEBAR_MIN_WIDTH = 180;
export const SIDEBAR_MAX_WIDTH = 420;
// Below this the stored "shown" flag is not trusted at start: the sidebar would cover the chat.
export const SIDEBAR_HIDE_BELOW = 768;
export const SIDEBAR_DRAWER_UP_TO = 960;

// A third of the window at most, so the chat keeps the larger part.
export function sidebarMaxWidth(windowWidth: number): number {
  return Math.min(SIDEBAR_MAX_WIDTH, Math.max(SIDEBAR_MIN_WIDTH, Math.floor(0.32 * windowWidth)));
}

export function clampSidebarWidth(width: number, windowWidth: number): number {
  const w = Number.isFinite(width) ? width : SIDEBAR_MIN_WIDTH;
  return Math.min(sidebarMaxWidth(windowWidth), Math.max(SIDEBAR_MIN_WIDTH, Math.round(w)));
}

// Phones and tablets, and narrow windows, get the sidebar over the chat instead of beside it.
export function sidebarIsDrawer(device: { width: number; isMobile: boolean }): boolean {
  return device.isMobile || device.width <= SIDEBAR_DRAWER_UP_TO;
}

const NON_TEXT_INPUTS = new Set([
  "button",
  "checkbox",
  "color",
  "file",
  "hidden",
  "image",
  "radio",
  "range",
  "reset",
  "submit",
]);

// Where typing goes into a field, page shortcuts on plain letters stay out of the way.
export function isTextField(el: Element | null): boolean {
  if (!el) return false;
  if (el instanceof HTMLTextAreaElement) return true;
  if (el instanceof HTMLInputElement) return !NON_TEXT_INPUTS.has(el.type);
  return el instanceof HTMLElement && el.isContentEditable === true;
}

export interface KeyDown {
  key: string;
  metaKey: boolean;
  ctrlKey: boolean;
  shiftKey: boolean;
  altKey?: boolean;
}

export function isNewTaskKey(e: KeyDown, focus: Element | null): boolean {
  return (e.metaKey || e.ctrlKey) && !e.shiftKey && e.key.toLowerCase() === "n" && !isTextField(focus);
}

export function isSearchKey(e: KeyDown): boolean {
  return (e.metaKey || e.ctrlKey) && !e.shiftKey && e.key.toLowerCase() === "p";
}
