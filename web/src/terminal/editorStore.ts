// The editor is the heaviest part of the interface, so it lives in its own chunk that is
// fetched the first time a file is opened.
import { lazy } from "react";
import { create } from "zustand";

export interface EditorDoc {
  path: string;
  text: string;
}

interface EditorState {
  doc: EditorDoc | null;
  open(doc: EditorDoc): void;
  close(): void;
}

export const useEditorStore = create<EditorState>()((set) => ({
  doc: null,
  open: (doc) => set({ doc }),
  close: () => set({ doc: null }),
}));

export const LazyFileEditor = lazy(() => import("./FileEditor"));
