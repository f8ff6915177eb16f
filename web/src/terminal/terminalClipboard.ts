// A terminal pane's copy and paste: its keys (the page's own shortcuts pass through), the
// document's copy and paste events while the pane is the one the user works in, and the title's
// short note of what was copied.
import type { Terminal } from "@xterm/xterm";
import { invoke } from "../frame/bridge";
import { shortcutFor } from "../frame/shortcuts";
import { copyWithToast, readBrowserClipboardText } from "../services/clipboard";
import { useTabStore } from "../services/tabStore";
import { localPastePayload, PasteGate, sendSpaced, type ClipboardContent } from "./paste";
import { textToCopy } from "./selectionCopy";

const TITLE_FLASH_MS = 2500;
const isMac = typeof navigator !== "undefined" && /Mac|iPhone|iPad|iPod/.test(navigator.platform);

export type RemotePaste = (content: ClipboardContent, failure: unknown, bracketed: boolean) => Promise<void>;

// A focused field of another view keeps its own paste.
function isOtherInput(el: Element | null, container: HTMLElement): boolean {
  if (!el || container.contains(el)) return false;
  return el instanceof HTMLInputElement || el instanceof HTMLTextAreaElement || (el as HTMLElement).isContentEditable;
}

export interface ClipboardContext {
  term: Terminal;
  container: HTMLElement;
  tabId(): string;
  later(ms: number, fn: () => void): void;
  send(data: string): unknown;
  sshPane(): boolean;
  remotePaste(): RemotePaste | null;
  disposed(): boolean;
  onDispose(fn: () => void): void;
}

export function attachClipboard(ctx: ClipboardContext): void {
  const { term, container } = ctx;
  let lastSelection = "";
  let lastSelectionAt = 0;
  const selection = term.onSelectionChange(() => {
    const s = term.getSelection();
    if (s) {
      lastSelection = s;
      lastSelectionAt = Date.now();
    }
  });
  ctx.onDispose(() => selection.dispose());
  const paneIsCurrent = () => {
    if (useTabStore.getState().activeTabId !== ctx.tabId()) return false;
    const focused = document.activeElement;
    return focused === null || focused === document.body || container.contains(focused);
  };
  const selectionToCopy = () =>
    textToCopy({
      shown: term.hasSelection(),
      current: term.getSelection(),
      last: lastSelection,
      lastAt: lastSelectionAt,
      now: Date.now(),
    });
  const flashTitle = (text: string) => {
    const tabId = ctx.tabId();
    const store = useTabStore.getState();
    store.updateTab(tabId, { titleFlash: text });
    ctx.later(TITLE_FLASH_MS, () => {
      const tab = useTabStore.getState().tabs.find((t) => t.id === tabId);
      if (tab?.titleFlash === text) useTabStore.getState().updateTab(tabId, { titleFlash: undefined });
    });
  };
  const copySelection = (text: string) => {
    void copyWithToast(text, `Copied (${text.length} chars)`).then((ok) => {
      if (ok) flashTitle(`· Copied (${text.length})`);
    });
  };
  const isCopyKey = (e: KeyboardEvent) =>
    e.type === "keydown" &&
    e.key.toLowerCase() === "c" &&
    !e.altKey &&
    !e.shiftKey &&
    (isMac ? e.metaKey : e.ctrlKey || e.metaKey);
  const isPasteKey = (e: KeyboardEvent) =>
    e.type === "keydown" && e.key.toLowerCase() === "v" && (e.metaKey || (ctx.sshPane() && e.ctrlKey)) && !e.altKey;

  const gate = new PasteGate();
  const paste = () =>
    gate.run(async () => {
      let content: ClipboardContent;
      let failure: unknown = null;
      try {
        content = await invoke<ClipboardContent>("get_clipboard_content", {});
      } catch (err) {
        failure = err;
        content = { has_image: false, text: await readBrowserClipboardText() };
      }
      if (ctx.disposed()) return;
      const remotePaste = ctx.remotePaste();
      if (remotePaste) return remotePaste(content, failure, term.modes.bracketedPasteMode);
      const chunks = localPastePayload(content, term.modes.bracketedPasteMode);
      await sendSpaced(chunks, (c) => void ctx.send(c));
    });

  term.attachCustomKeyEventHandler((e) => {
    // The page's own shortcuts pass through to the page, not to the program.
    if (shortcutFor(e)) return false;
    if (isCopyKey(e) && paneIsCurrent()) {
      const text = selectionToCopy();
      if (text) {
        e.preventDefault();
        copySelection(text);
        return false;
      }
    }
    if (isPasteKey(e) && paneIsCurrent()) {
      e.preventDefault();
      void paste();
      return false;
    }
    return true;
  });
  const onDocCopy = (e: ClipboardEvent) => {
    if (!paneIsCurrent()) return;
    const text = selectionToCopy();
    if (!text) return;
    e.clipboardData?.setData("text/plain", text);
    e.preventDefault();
    copySelection(text);
  };
  // Capturing, so the widget's own paste handling never runs beside ours.
  const onDocPaste = (e: ClipboardEvent) => {
    if (!paneIsCurrent() || isOtherInput(document.activeElement, container)) return;
    if (!container.contains(document.activeElement)) return;
    e.preventDefault();
    e.stopPropagation();
    void paste();
  };
  document.addEventListener("copy", onDocCopy, true);
  document.addEventListener("paste", onDocPaste, true);
  ctx.onDispose(() => {
    document.removeEventListener("copy", onDocCopy, true);
    document.removeEventListener("paste", onDocPaste, true);
  });
}
