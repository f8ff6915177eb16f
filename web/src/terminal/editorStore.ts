// The editor is the heaviest part of the interface, so it lives in its own chunk that is
// fetched the first time a file is opened.
import { lazy } from "react";
import { create } from "zustand";
import { invoke } from "../frame/bridge";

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

// The saved connection a remote file is opened through.
export interface RemoteConnection {
  id: number;
  name: string;
  host: string;
  port: number;
  username: string;
  passphrase: string | null;
  keyPath: string | null;
  authType?: "password" | "key" | "agent";
}

// Opening requests of other views (search hits). The open-files host replaces these.
export async function openAtLine(path: string, line: number): Promise<void> {
  const text = await invoke<string>("read_file", { path });
  useEditorStore.getState().open({ path, text });
  void line;
}

export async function openRemote(connection: RemoteConnection, remotePath: string, line?: number): Promise<void> {
  void connection;
  void remotePath;
  void line;
}
