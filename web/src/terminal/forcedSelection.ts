// Text stays selectable with the plain mouse while a full-screen program has mouse reporting
// on. The widget turns its selection off whenever a program asks for mouse events; here that
// switch only clears the selection, and every press turns selection back on in case the widget
// got there first. This reaches into the widget's internals, so a widget without them is left
// as it is.
import type { Terminal } from "@xterm/xterm";

interface SelectionSwitch {
  enable(): void;
  disable(): void;
  clearSelection(): void;
}

function selectionSwitch(term: Terminal): SelectionSwitch | null {
  const service = (term as unknown as { _core?: { _selectionService?: Partial<SelectionSwitch> } })._core
    ?._selectionService;
  if (
    !service ||
    typeof service.enable !== "function" ||
    typeof service.disable !== "function" ||
    typeof service.clearSelection !== "function"
  ) {
    return null;
  }
  return service as SelectionSwitch;
}

// Call after the widget is opened; the returned function is to be called on every mouse press
// inside the widget, before the widget sees it.
export function keepSelectionEnabled(term: Terminal): () => void {
  const apply = () => {
    const service = selectionSwitch(term);
    if (!service) return;
    service.disable = () => service.clearSelection();
    service.enable();
  };
  apply();
  return apply;
}
