// The rules that keep the user's text: which tabs a close takes, which of them hold unsaved
// text and must be asked about first, and whether a file changed on disk since it was read.

export interface FileRef {
  path: string;
  name: string;
  modified: boolean;
}

// What the core's stat_path answers; null when nothing is at the path.
export interface FileStamp {
  isDir: boolean;
  size: number;
  modifiedNs: string;
}

export type CloseScope = { kind: "one"; path: string } | { kind: "others"; path: string } | { kind: "all" };

export function closingPaths(files: readonly FileRef[], scope: CloseScope): string[] {
  switch (scope.kind) {
    case "one":
      return files.some((f) => f.path === scope.path) ? [scope.path] : [];
    case "others":
      return files.filter((f) => f.path !== scope.path).map((f) => f.path);
    case "all":
      return files.map((f) => f.path);
  }
}

export function unsavedAmong<T extends FileRef>(files: readonly T[], paths: readonly string[]): T[] {
  const closing = new Set(paths);
  return files.filter((f) => f.modified && closing.has(f.path));
}

// The question's title: the one file by name, several by their number.
export function saveQuestion(
  unsaved: readonly FileRef[],
): { key: "saveChangesTo"; name: string } | { key: "saveChangesToFiles"; count: number } {
  return unsaved.length === 1
    ? { key: "saveChangesTo", name: unsaved[0].name }
    : { key: "saveChangesToFiles", count: unsaved.length };
}

// A file read with one stamp and found with another was written (or removed) by someone else
// meanwhile. A file read without a stamp (its stat failed) is not judged: its write reports.
export function changedOnDisk(read: FileStamp | null | undefined, now: FileStamp | null): boolean {
  if (read === undefined) return false;
  if (read === null) return now !== null;
  if (now === null) return true;
  return read.size !== now.size || read.modifiedNs !== now.modifiedNs || read.isDir !== now.isDir;
}
