// One search per window: the query, its options and scope, the content hits and the file names.
// Several content searches may be in flight; only the latest may write its hits.
import { create } from "zustand";
import { invoke } from "../../frame/bridge";
import { trimSlashes, type SearchHit, type SshTarget } from "./searchModel";

export const FILENAME_PAGE = 50;

export interface SearchState {
  query: string;
  matchCase: boolean;
  wholeWord: boolean;
  useRegex: boolean;
  filesToInclude: string;
  filesToExclude: string;
  results: SearchHit[];
  truncated: boolean;
  // Why the latest search could not run (a pattern the program cannot read, no folder): shown in
  // place of its hits until the next search.
  error: string | null;
  // The folder the shown hits were searched in, which their paths are shown relative to.
  searchedRoot: string | null;
  searchPath: string;
  searching: boolean;
  searchSeq: number;
  scopeKind: "local" | "ssh";
  localRoot: string;
  subDir: string;
  sshTarget: SshTarget | null;
  filenameResults: string[];
  indexingFilenames: boolean;
  filenameLimit: number;

  setScopeLocal(root: string | null): void;
  setScopeSsh(target: SshTarget): void;
  setSubDir(dir: string): void;
  setQuery(query: string): void;
  toggleMatchCase(): void;
  toggleWholeWord(): void;
  toggleUseRegex(): void;
  setFilesToInclude(text: string): void;
  setFilesToExclude(text: string): void;
  setSearchPath(path: string): void;
  resolvePath(): string;
  search(): Promise<void>;
  clearResults(): void;
  indexFilenames(): Promise<void>;
  searchFilenames(): Promise<void>;
  increaseFilenameLimit(): void;
}

const noHits = { results: [] as SearchHit[], truncated: false, error: null as string | null };
const errorText = (err: unknown) => String(err instanceof Error ? err.message : err);

export const useSearchStore = create<SearchState>()((set, get) => ({
  query: "",
  matchCase: false,
  wholeWord: false,
  useRegex: false,
  filesToInclude: "",
  filesToExclude: "",
  results: [],
  truncated: false,
  error: null,
  searchedRoot: null,
  searchPath: "",
  searching: false,
  searchSeq: 0,
  scopeKind: "local",
  localRoot: "",
  subDir: "",
  sshTarget: null,
  filenameResults: [],
  indexingFilenames: false,
  filenameLimit: FILENAME_PAGE,

  setScopeLocal(root) {
    set({ scopeKind: "local", localRoot: root ?? "", subDir: "", ...noHits, filenameResults: [] });
  },
  setScopeSsh(target) {
    set({ scopeKind: "ssh", sshTarget: target, subDir: "", ...noHits, filenameResults: [] });
  },
  setSubDir(dir) {
    set({ subDir: dir, ...noHits });
  },
  setQuery(query) {
    set({ query, ...noHits, filenameResults: [] });
  },
  toggleMatchCase: () => set((s) => ({ matchCase: !s.matchCase })),
  toggleWholeWord: () => set((s) => ({ wholeWord: !s.wholeWord })),
  toggleUseRegex: () => set((s) => ({ useRegex: !s.useRegex })),
  setFilesToInclude: (text) => set({ filesToInclude: text }),
  setFilesToExclude: (text) => set({ filesToExclude: text }),
  setSearchPath: (path) => set({ searchPath: path }),
  resolvePath() {
    const s = get();
    const base = trimSlashes(s.localRoot || s.searchPath);
    if (!base) return "";
    return s.subDir ? `${base === "/" ? "" : base}/${s.subDir}` : base;
  },

  async search() {
    const s = get();
    if (!s.query) return;
    const seq = s.searchSeq + 1;
    set({ searchSeq: seq, ...noHits, searching: true });
    const common = {
      query: s.query,
      matchCase: s.matchCase,
      wholeWord: s.wholeWord,
      useRegex: s.useRegex,
      includePattern: s.filesToInclude || null,
      excludePattern: s.filesToExclude || null,
    };
    let root: string | null = null;
    try {
      let answer: { results: SearchHit[]; truncated: boolean };
      if (s.scopeKind === "ssh") {
        const t = s.sshTarget;
        if (!t) throw new Error("No SSH target selected");
        root = t.path;
        answer = await invoke("ssh_search_in_files", {
          host: t.host,
          port: t.port,
          username: t.username,
          password: t.authType === "key" || t.authType === "agent" ? null : t.password,
          keyPath: t.authType === "password" || t.authType === "agent" ? null : t.keyPath,
          path: t.path,
          ...common,
        });
      } else {
        const path = get().resolvePath();
        if (!path) throw new Error("No folder selected");
        root = path;
        answer = await invoke("search_in_files", { path, ...common });
      }
      if (get().searchSeq === seq)
        set({
          results: answer.results ?? [],
          truncated: Boolean(answer.truncated),
          searchedRoot: root,
          searching: false,
        });
      else set({ searching: false });
    } catch (err) {
      if (get().searchSeq === seq) set({ searching: false, ...noHits, error: errorText(err) });
      else set({ searching: false });
    }
  },
  clearResults() {
    set({ ...noHits });
  },

  async indexFilenames() {
    if (get().indexingFilenames) return;
    const root = trimSlashes(get().localRoot || get().searchPath);
    if (!root) return;
    set({ indexingFilenames: true });
    try {
      await invoke<number>("filename_index", { root });
    } catch (err) {
      console.warn("filename_index failed", err);
    } finally {
      set({ indexingFilenames: false });
    }
  },
  async searchFilenames() {
    const q = get().query.trim();
    if (q.length < 2) {
      set({ filenameResults: [] });
      return;
    }
    try {
      const names = await invoke<string[]>("filename_search", { query: q });
      // A name search answered after the query changed belongs to the old query.
      if (get().query.trim() === q) set({ filenameResults: names ?? [], filenameLimit: FILENAME_PAGE });
    } catch (err) {
      console.warn("filename_search failed", err);
    }
  },
  increaseFilenameLimit() {
    set((s) => ({ filenameLimit: s.filenameLimit + FILENAME_PAGE }));
  },
}));
