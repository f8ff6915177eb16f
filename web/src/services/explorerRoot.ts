// The explorer's root folder and its listing. The explorer itself comes later; the layout
// already restores the root from `lastCwd` and saves it there whenever it changes.
import { create } from "zustand";
import { invoke } from "../frame/bridge";
import { saveSetting } from "../frame/settings";

// One entry of `read_dir`: folders first, then names in byte order. A link is listed as itself
// (`is_dir` false, never entered); `modified` is null for a time before 1970.
export interface FileEntry {
  name: string;
  path: string;
  is_dir: boolean;
  size: number;
  modified: number | null;
  children: FileEntry[] | null;
}

interface ExplorerRootState {
  root: string | null;
  entries: FileEntry[];
  setRoot(path: string): Promise<void>;
}

export const useExplorerRoot = create<ExplorerRootState>()((set, get) => ({
  root: null,
  entries: [],
  async setRoot(path) {
    if (get().root !== path) {
      set({ root: path });
      saveSetting("lastCwd", path);
    }
    try {
      const entries = await invoke<FileEntry[]>("read_dir", { path, recursive: false });
      if (get().root === path) set({ entries });
    } catch (err) {
      // the listing stays as it was
      console.warn("read_dir failed", err);
    }
  },
}));
