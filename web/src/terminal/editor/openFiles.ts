// How the list of open files changes: an entry read again takes its old place, and a close
// leaves the files it kept with a tab to show.
import type { CloseScope } from "./unsaved";

// The list with the entry in the place of the one of its path, or at the end.
export function withEntry<T extends { path: string }>(files: readonly T[], entry: T): T[] {
  const at = files.findIndex((f) => f.path === entry.path);
  return at >= 0 ? files.map((f, i) => (i === at ? entry : f)) : [...files, entry];
}

// What stays open after a close of `paths` that keeps `keep`, and the tab shown then: the one
// a "close others" spared, else the one shown unless it went, else the last.
export function afterClose<T extends { path: string }>(
  files: readonly T[],
  activePath: string | null,
  paths: readonly string[],
  keep: ReadonlySet<string>,
  scope: CloseScope,
): { openFiles: T[]; activePath: string | null } {
  const gone = new Set(paths.filter((p) => !keep.has(p)));
  const openFiles = files.filter((f) => !gone.has(f.path));
  const shown =
    scope.kind === "others" && openFiles.some((f) => f.path === scope.path)
      ? scope.path
      : activePath && !gone.has(activePath)
        ? activePath
        : (openFiles.at(-1)?.path ?? null);
  return { openFiles, activePath: shown };
}
