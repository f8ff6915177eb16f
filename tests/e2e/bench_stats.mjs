// The figures every browser benchmark reports: a median of its rounds, and a synchronous step's
// time in milliseconds.
export function median(xs) {
  const s = [...xs].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
}

export function timed(fn) {
  const t = performance.now();
  fn();
  return performance.now() - t;
}
