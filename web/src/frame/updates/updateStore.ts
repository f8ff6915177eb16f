// The page's one update store: the check, the download and installation with progress on an
// ordered channel, the restart, the dialog and the skipped version.
import { create } from "zustand";
import { Channel } from "../bridge";
import { appVersion, checkForUpdate, downloadAndInstallUpdate, restartApp, type UpdateInfo } from "../platform";
import { readWebStorage, WEB_STORAGE_KEYS, writeWebStorage } from "../webStorage";
import {
  checkAllowed,
  classifyUpdateError,
  type DownloadCount,
  type DownloadStep,
  errorText,
  stepDownload,
  type UpdateErrorKind,
  type UpdatePhase,
} from "./updateModel";

// The platform calls the store makes; the page's own by default.
export interface UpdaterPort {
  version(): Promise<string>;
  check(): Promise<UpdateInfo | null>;
  downloadAndInstall(onEvent: Channel<DownloadStep>): Promise<unknown>;
  restart(): Promise<unknown>;
}

export const pageUpdater: UpdaterPort = {
  version: appVersion,
  check: checkForUpdate,
  downloadAndInstall: (channel) => downloadAndInstallUpdate(channel),
  restart: restartApp,
};

export interface UpdateState {
  phase: UpdatePhase;
  currentVersion: string;
  availableVersion: string;
  notes: string;
  progress: number;
  errorKind: UpdateErrorKind;
  errorDetail: string;
  dialogOpen: boolean;
  skippedVersion: string;
  checkNow(): Promise<void>;
  downloadAndInstall(): Promise<void>;
  restartNow(): Promise<void>;
  openDialog(): void;
  closeDialog(): void;
  skipThisVersion(): void;
  // Opens the dialog, then checks: the menu entries and the settings tab's button.
  openAndCheck(): void;
}

export function createUpdateStore(port: UpdaterPort = pageUpdater) {
  // The update the last check returned; the next check replaces it.
  let pending: UpdateInfo | null = null;
  return create<UpdateState>()((set, get) => {
    const failed = (err: unknown) => {
      const text = errorText(err);
      set({ phase: "error", errorKind: classifyUpdateError(text), errorDetail: text });
    };
    return {
      phase: "idle",
      currentVersion: "",
      availableVersion: "",
      notes: "",
      progress: 0,
      errorKind: "generic",
      errorDetail: "",
      dialogOpen: false,
      skippedVersion: readWebStorage(WEB_STORAGE_KEYS.skippedUpdateVersion) ?? "",

      async checkNow() {
        if (!checkAllowed(get().phase)) return;
        // Marked before the first wait, so a second check asked meanwhile does nothing.
        set({ phase: "checking", errorDetail: "", notes: "" });
        if (!get().currentVersion) {
          try {
            set({ currentVersion: await port.version() });
          } catch {
            // the view says "—"
          }
        }
        try {
          const update = await port.check();
          pending = update;
          if (update) set({ phase: "available", availableVersion: update.version, notes: update.body ?? "" });
          else set({ phase: "current", availableVersion: "" });
        } catch (err) {
          failed(err);
        }
      },

      async downloadAndInstall() {
        if (!pending) return;
        if (get().phase === "downloading" || get().phase === "installing") return;
        set({ phase: "downloading", progress: 0 });
        let count: DownloadCount = { total: 0, received: 0 };
        const channel = new Channel<DownloadStep>((step) => {
          const next = stepDownload(count, step);
          count = next.count;
          if (next.finished) set({ phase: "installing", progress: 100 });
          // A download comes in thousands of chunks; the views change only with the percentage.
          else if (next.progress !== get().progress) set({ progress: next.progress });
        });
        try {
          await port.downloadAndInstall(channel);
          set({ phase: "ready", progress: 100 });
        } catch (err) {
          failed(err);
        }
      },

      async restartNow() {
        try {
          await port.restart();
        } catch (err) {
          failed(err);
        }
      },

      openDialog: () => set({ dialogOpen: true }),
      closeDialog: () => set({ dialogOpen: false }),

      skipThisVersion() {
        const version = get().availableVersion;
        if (!version) return;
        writeWebStorage(WEB_STORAGE_KEYS.skippedUpdateVersion, version);
        set({ skippedVersion: version, dialogOpen: false });
      },

      openAndCheck() {
        set({ dialogOpen: true });
        void get().checkNow();
      },
    };
  });
}

export const useUpdateStore = createUpdateStore();
