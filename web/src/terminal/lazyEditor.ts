// The editor view is the heaviest part of the interface, so it lives in its own chunk, fetched
// the first time the editor is shown.
import { lazy } from "react";

// The editor's chunk is fetched and parsed once; asked for early (preloadEditor) the first file
// opened does not wait for it behind its own read.
let editorChunk: Promise<typeof import("./FileEditor")> | null = null;
const loadEditorChunk = () => (editorChunk ??= import("./FileEditor"));
export function preloadEditor(): void {
  if (editorChunk) return;
  const idle = window.requestIdleCallback ?? ((fn: () => void) => window.setTimeout(fn, 200));
  idle(() => void loadEditorChunk().catch(() => (editorChunk = null)), { timeout: 3000 });
}

export const LazyFileEditor = lazy(loadEditorChunk);
