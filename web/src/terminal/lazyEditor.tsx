// The editor view is the heaviest part of the interface, so it lives in its own chunk, fetched
// the first time the editor is shown.
import { useEffect, useState } from "react";

type EditorChunk = typeof import("./FileEditor");

// The editor's chunk is fetched and parsed once; asked for early (preloadEditor) the first file
// opened does not wait for it behind its own read.
let editorChunk: Promise<EditorChunk> | null = null;
let loadedChunk: EditorChunk | null = null;
const loadEditorChunk = () =>
  (editorChunk ??= import("./FileEditor").then((chunk) => {
    loadedChunk = chunk;
    return chunk;
  }));
export function preloadEditor(): void {
  if (editorChunk) return;
  const idle = window.requestIdleCallback ?? ((fn: () => void) => window.setTimeout(fn, 200));
  idle(() => void loadEditorChunk().catch(() => (editorChunk = null)), { timeout: 3000 });
}

// The editor, drawn as soon as its chunk is in: at once when it came already, else nothing until
// it comes. Not through lazy() and a fallback: a lazy view suspends its first render even when its
// chunk has come, and React holds back what replaces a fallback it has just shown for 300 ms,
// which made up most of a page's first file open. A chunk that fails to load fails the render, as
// a lazy view's would.
export function LazyFileEditor() {
  const [chunk, setChunk] = useState(loadedChunk);
  const [failure, setFailure] = useState<{ error: unknown } | null>(null);
  useEffect(() => {
    if (chunk) return;
    let mounted = true;
    loadEditorChunk().then(
      (c) => mounted && setChunk(c),
      (error: unknown) => mounted && setFailure({ error }),
    );
    return () => {
      mounted = false;
    };
  }, [chunk]);
  if (failure) throw failure.error;
  return chunk ? <chunk.default /> : null;
}
