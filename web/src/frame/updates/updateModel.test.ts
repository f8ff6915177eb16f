import { describe, expect, it } from "vitest";
import {
  checkAllowed,
  classifyUpdateError,
  type DownloadCount,
  type DownloadStep,
  pillLabel,
  stepDownload,
} from "./updateModel";

describe("failure classification", () => {
  it.each([
    ["minisign: signature verification failed", "signature"],
    ["could not verify the update", "signature"],
    ["network error while reading the feed: the minisign key was bad", "signature"],
    ["network error while reading the feed: Failed to connect to 127.0.0.1 port 9", "network"],
    ["Operation timed out after 10000 milliseconds", "network"],
    ["The requested URL returned error: 404", "network"],
    ["HTTP 503", "network"],
    ["Could not resolve host (DNS)", "network"],
    ["no update to install: check for updates first", "generic"],
    ["", "generic"],
  ])("%j is %s", (text, kind) => {
    expect(classifyUpdateError(text)).toBe(kind);
  });
});

describe("download progress", () => {
  const run = (steps: DownloadStep[]) => {
    let count: DownloadCount = { total: 0, received: 0 };
    const seen: number[] = [];
    for (const s of steps) {
      const r = stepDownload(count, s);
      count = r.count;
      seen.push(r.progress);
    }
    return seen;
  };
  const chunk = (n: number): DownloadStep => ({ event: "Progress", data: { chunkLength: n } });

  it("stays at 99 at most until the installer has the file", () => {
    expect(
      run([
        { event: "Started", data: { contentLength: 1000 } },
        chunk(250),
        chunk(500),
        chunk(245),
        chunk(5),
        { event: "Finished" },
      ]),
    ).toEqual([0, 25, 75, 100 - 1, 99, 100]);
  });

  it("shows 0 while the length is unknown, then 100", () => {
    expect(
      run([{ event: "Started", data: { contentLength: null } }, chunk(4096), chunk(4096), { event: "Finished" }]),
    ).toEqual([0, 0, 0, 100]);
    expect(run([{ event: "Started", data: { contentLength: 0 } }, chunk(10), { event: "Finished" }])).toEqual([
      0, 0, 100,
    ]);
  });
});

describe("the pill", () => {
  const base = { availableVersion: "9.9.9", skippedVersion: "", progress: 42 };
  it.each([
    ["idle", null],
    ["checking", null],
    ["current", null],
    ["error", null],
    ["available", "updates:badgeVersion"],
    ["downloading", "updates:pillDownloading"],
    ["installing", "updates:pillInstalling"],
    ["ready", "updates:pillRestart"],
  ] as const)("in phase %s shows %s", (phase, key) => {
    expect(pillLabel({ ...base, phase })?.key ?? null).toBe(key);
  });

  it("names the version or says one is available, and hides a skipped one", () => {
    expect(pillLabel({ ...base, phase: "available" })).toEqual({
      key: "updates:badgeVersion",
      values: { version: "9.9.9" },
    });
    expect(pillLabel({ ...base, phase: "available", availableVersion: "" })).toEqual({ key: "updates:badgeAvailable" });
    expect(pillLabel({ ...base, phase: "downloading" })).toEqual({
      key: "updates:pillDownloading",
      values: { percent: 42 },
    });
    expect(pillLabel({ ...base, phase: "available", skippedVersion: "9.9.9" })).toBeNull();
    expect(pillLabel({ ...base, phase: "ready", skippedVersion: "9.9.9" })).toBeNull();
    expect(pillLabel({ ...base, phase: "available", skippedVersion: "9.9.8" })?.key).toBe("updates:badgeVersion");
  });
});

it("a check waits for a check, a download or an installation", () => {
  expect(
    ["idle", "checking", "current", "available", "downloading", "installing", "ready", "error"].filter((p) =>
      checkAllowed(p as never),
    ),
  ).toEqual(["idle", "current", "available", "ready", "error"]);
});
