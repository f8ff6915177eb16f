// The agent mode's frame state, one per page: the open dialog, what the main area shows, the
// files handed to the review view and whether the sidebar is shown.
import { create } from "zustand";
import { loadSetting, parseBool, saveSetting } from "../../frame/settings";
import { setAgentSettingsView } from "../../services/navigation";
import type { ChangedFile } from "../render/types";
import { SIDEBAR_HIDE_BELOW } from "./shellLayout";

export type AgentDialog =
  "none" | "plugins" | "mcp" | "remote-access" | "workspaces" | "new-task" | "scheduled-tasks" | "settings";

export type AgentContentView =
  "chat" | "projects" | "ci" | "review" | "git-changes" | "marketplace" | "settings" | "simulator";

// The review view reads the chat's changed files; their shape belongs to the renderer.
export type ReviewFile = ChangedFile;

export type FocusTarget = "sidebar" | "header";

export interface AgentLayoutState {
  dialog: AgentDialog;
  contentView: AgentContentView;
  reviewFiles: ReviewFile[];
  // The file the review opens at (a changed-files row), none for the first.
  reviewPath: string | null;
  sidebarVisible: boolean;

  openDialog(name: AgentDialog): void;
  closeDialog(): void;
  setContentView(view: AgentContentView): void;
  setReviewFiles(list: ReviewFile[]): void;
  // Shows the review as the content view, at that file or the first.
  openReview(path?: string): void;
  setSidebarVisible(flag: boolean): void;
  toggleSidebar(): FocusTarget;
  hydrateSidebarVisible(windowWidth?: number): Promise<void>;
}

export function initialAgentLayoutFields() {
  return {
    dialog: "none" as AgentDialog,
    contentView: "chat" as AgentContentView,
    reviewFiles: [] as ReviewFile[],
    reviewPath: null as string | null,
    sidebarVisible: true,
  };
}

export const useAgentLayoutStore = create<AgentLayoutState>()((set, get) => ({
  ...initialAgentLayoutFields(),

  openDialog(name) {
    set({ dialog: name });
  },
  closeDialog() {
    set({ dialog: "none" });
  },
  setContentView(view) {
    set(
      view === "review" && get().contentView !== "review"
        ? { contentView: view, reviewPath: null }
        : { contentView: view },
    );
  },
  setReviewFiles(list) {
    set({ reviewFiles: list });
  },
  openReview(path) {
    set({ contentView: "review", reviewPath: path ?? null });
  },
  setSidebarVisible(flag) {
    set({ sidebarVisible: flag });
    saveSetting("agenticSidebarVisible", flag);
  },
  toggleSidebar() {
    const next = !get().sidebarVisible;
    get().setSidebarVisible(next);
    return next ? "sidebar" : "header";
  },
  async hydrateSidebarVisible(windowWidth = typeof window !== "undefined" ? window.innerWidth : 1280) {
    const stored = await loadSetting<boolean | null>("agenticSidebarVisible", parseBool, null);
    if (stored !== null) set({ sidebarVisible: stored });
    if (windowWidth < SIDEBAR_HIDE_BELOW) set({ sidebarVisible: false });
  },
}));

// The page's openSettings shows them here while agent mode is on.
setAgentSettingsView(() => useAgentLayoutStore.getState().setContentView("settings"));

export function resetAgentLayoutStoreForTests(): void {
  useAgentLayoutStore.setState(initialAgentLayoutFields());
}
