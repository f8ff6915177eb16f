// What every browser benchmark shares: its command line (the test host, the web folder, the
// number of rounds), a median of its rounds, a percentile of a sample, and a synchronous step's
// time in milliseconds.
import { resolve } from "node:path";

export function benchArguments(script, defaultRuns) {
  const [testhost, webDir, runsArg] = process.argv.slice(2);
  if (!testhost || !webDir) {
    console.error(`usage: node ${script} <velkor-testhost> <web folder> [runs]`);
    process.exit(2);
  }
  return { runs: Number(runsArg ?? defaultRuns), options: { testhost: resolve(testhost), webDir: resolve(webDir) } };
}

export function median(xs) {
  const s = [...xs].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
}

// The nearest rank: the smallest value that at least the share `q` of the sample is at or below.
export function percentile(xs, q) {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.ceil(s.length * q) - 1)];
}

export function timed(fn) {
  const t = performance.now();
  fn();
  return performance.now() - t;
}
