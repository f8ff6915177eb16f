// The diff view compares lines by index, without alignment: cheap, and enough to see what an
// edit of a few lines did.
export type LineMark = "added" | "removed" | "changed" | null;

export interface DiffSides {
  original: LineMark[];
  current: LineMark[];
}

// A final line feed ends the last line; it does not start an empty one.
export const textLines = (text: string) => (text.endsWith("\n") ? text.slice(0, -1) : text).split("\n");

export function markLines(original: string, current: string): DiffSides {
  const a = textLines(original);
  const b = textLines(current);
  const mark = (i: number): LineMark =>
    i >= a.length ? "added" : i >= b.length ? "removed" : a[i] !== b[i] ? "changed" : null;
  return {
    original: a.map((_, i) => {
      const m = mark(i);
      return m === "removed" || m === "changed" ? m : null;
    }),
    current: b.map((_, i) => {
      const m = mark(i);
      return m === "added" || m === "changed" ? m : null;
    }),
  };
}
