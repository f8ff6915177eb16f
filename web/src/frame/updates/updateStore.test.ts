import { afterEach, describe, expect, it } from "vitest";
import type { Channel } from "../bridge";
import type { UpdateInfo } from "../platform";
import { WEB_STORAGE_KEYS } from "../webStorage";
import type { DownloadStep } from "./updateModel";
import { createUpdateStore, type UpdaterPort } from "./updateStore";

// A port whose answers the test gives when it chooses, so what the store shows in between is seen.
function heldPort() {
  const calls: string[] = [];
  let resolveCheck: (v: UpdateInfo | null) => void = () => {};
  let rejectCheck: (e: unknown) => void = () => {};
  let finishDownload: (e?: unknown) => void = () => {};
  let channel: Channel<DownloadStep> | null = null;
  const port: UpdaterPort = {
    version: async () => {
      calls.push("version");
      return "0.1.34";
    },
    check: () => {
      calls.push("check");
      return new Promise((res, rej) => {
        resolveCheck = res;
        rejectCheck = rej;
      });
    },
    downloadAndInstall: (ch) => {
      calls.push("download");
      channel = ch;
      return new Promise((res, rej) => {
        finishDownload = (e) => (e ? rej(e) : res(null));
      });
    },
    restart: async () => {
      calls.push("restart");
    },
  };
  return {
    port,
    calls,
    answer: (v: UpdateInfo | null) => resolveCheck(v),
    refuse: (e: unknown) => rejectCheck(e),
    step: (s: DownloadStep) => channel!.onmessage(s),
    finish: (e?: unknown) => finishDownload(e),
  };
}

const flush = () => new Promise((r) => setTimeout(r, 0));
const offer: UpdateInfo = { version: "9.9.9", currentVersion: "0.1.34", body: "Notes" };

afterEach(() => localStorage.clear());

describe("update store", () => {
  it("checks, offers, downloads with progress, becomes ready and restarts", async () => {
    const h = heldPort();
    const store = createUpdateStore(h.port);
    const checking = store.getState().checkNow();
    await flush();
    expect(store.getState().phase).toBe("checking");
    h.answer(offer);
    await checking;
    expect(store.getState()).toMatchObject({
      phase: "available",
      availableVersion: "9.9.9",
      currentVersion: "0.1.34",
      notes: "Notes",
    });

    const downloading = store.getState().downloadAndInstall();
    expect(store.getState()).toMatchObject({ phase: "downloading", progress: 0 });
    h.step({ event: "Started", data: { contentLength: 200 } });
    h.step({ event: "Progress", data: { chunkLength: 200 } });
    expect(store.getState().progress).toBe(99);
    // A check during the download sends nothing.
    await store.getState().checkNow();
    expect(h.calls.filter((c) => c === "check")).toHaveLength(1);
    h.step({ event: "Finished" });
    expect(store.getState()).toMatchObject({ phase: "installing", progress: 100 });
    h.finish();
    await downloading;
    expect(store.getState().phase).toBe("ready");
    await store.getState().restartNow();
    expect(h.calls).toEqual(["version", "check", "download", "restart"]);
  });

  it("asks the version once, says when it is current, and classifies failures", async () => {
    const h = heldPort();
    const store = createUpdateStore(h.port);
    let p = store.getState().checkNow();
    await flush();
    h.answer(null);
    await p;
    expect(store.getState()).toMatchObject({ phase: "current", availableVersion: "" });
    p = store.getState().checkNow();
    await flush();
    h.refuse("network error while reading the feed: Couldn't connect to server");
    await p;
    expect(store.getState()).toMatchObject({ phase: "error", errorKind: "network" });
    expect(store.getState().errorDetail).toContain("Couldn't connect");
    expect(h.calls.filter((c) => c === "version")).toHaveLength(1);
  });

  it("a failed download is a classified error; no pending update means no download", async () => {
    const h = heldPort();
    const store = createUpdateStore(h.port);
    await store.getState().downloadAndInstall();
    expect(h.calls).not.toContain("download");
    const p = store.getState().checkNow();
    await flush();
    h.answer(offer);
    await p;
    const d = store.getState().downloadAndInstall();
    h.finish(new Error("the update's minisign signature does not verify"));
    await d;
    expect(store.getState()).toMatchObject({ phase: "error", errorKind: "signature" });
  });

  it("keeps a skipped version in web storage and closes the dialog", async () => {
    const h = heldPort();
    const store = createUpdateStore(h.port);
    store.getState().openAndCheck();
    expect(store.getState().dialogOpen).toBe(true);
    await flush();
    h.answer(offer);
    await flush();
    store.getState().skipThisVersion();
    expect(store.getState()).toMatchObject({ skippedVersion: "9.9.9", dialogOpen: false });
    expect(localStorage.getItem(WEB_STORAGE_KEYS.skippedUpdateVersion)).toBe("9.9.9");
    expect(createUpdateStore(h.port).getState().skippedVersion).toBe("9.9.9");
  });
});
