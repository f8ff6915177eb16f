// The last name of a path, for the labels of repositories, workspaces and panes. Two readings,
// because the callers need two:
//
// lastPathSegment(path)       "/" separates names ("a\b" is one name, as on a POSIX host);
//                             repeated and trailing slashes are skipped; a path with no name
//                             ("", "/") comes back unchanged.
// lastLocalPathSegment(path)  "/" or "\" separates names (a folder of this machine, Windows too);
//                             trailing separators are skipped; null when there is no name
//                             (undefined, "", "/").

export function lastPathSegment(path: string): string {
  const parts = path.split("/").filter(Boolean);
  return parts.length > 0 ? parts[parts.length - 1] : path;
}

export function lastLocalPathSegment(path: string | undefined): string | null {
  if (!path) return null;
  const trimmed = path.replace(/[\\/]+$/, "");
  const seg = trimmed.slice(Math.max(trimmed.lastIndexOf("/"), trimmed.lastIndexOf("\\")) + 1);
  return seg === "" ? null : seg;
}
