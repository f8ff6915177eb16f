// The order in which a page starts, and its reactions to the core's launch events. Each step's
// failure is ignored: a page that cannot read a setting still comes up with its defaults.
import { invoke, listen, type UnlistenFn } from "../frame/bridge";
import { createWebviewWindow } from "../frame/platform";
import { useUiStore } from "../frame/uiStore";
import { CORE_EVENTS, WINDOW_EVENTS } from "../frame/windowEvents";
import {
  addToHistory,
  lastSegment,
  openFolder,
  openLocalTerminal,
  startWorkspaceTarget,
  useWorkspaceTarget,
} from "../services/workspaceTarget";
import { useExplorerRoot } from "../services/explorerRoot";
import { startExplorerRefresh } from "../terminal/explorer/explorerStore";
import { initI18n } from "../i18n";
import { useThemeStore } from "../theme/themeStore";
import { useAgentVisibility } from "../services/agentVisibility";
import { openAbout } from "../services/navigation";
import { useUpdateStore } from "../frame/updates/updateStore";
import { answerCloseRequest } from "../terminal/editorStore";
import { accountRuntime } from "../panel/account/accountState";

// A folder handed to this page when it was opened: the page global set for windows opened for
// a folder, else the cwd query parameter.
export function startFolder(global: unknown, search: string): string | null {
  if (typeof global === "string" && global.startsWith("/")) return global;
  const cwd = new URLSearchParams(search).get("cwd");
  return cwd ? cwd : null;
}

export function newWindowUrl(path: string): string {
  return `/?cwd=${encodeURIComponent(path || "~")}`;
}

async function safely<T>(fn: () => Promise<T>): Promise<T | undefined> {
  try {
    return await fn();
  } catch {
    return undefined;
  }
}

export async function takePendingOpen(): Promise<void> {
  const pending = await safely(() => invoke<[string, string] | null>("take_pending_open", {}));
  if (Array.isArray(pending) && pending[0] === "tab" && typeof pending[1] === "string" && pending[1])
    openFolder(pending[1]);
}

export async function openNewWindow(path: string): Promise<void> {
  const ms = Date.now();
  try {
    await createWebviewWindow({
      label: `velkor-${ms}`,
      url: newWindowUrl(path),
      title: "Tarnix",
      width: 900,
      height: 600,
    });
  } catch {
    openLocalTerminal(path || "~", "local");
  }
}

// A folder the core hands over for a new tab; without one the home folder opens, which is not
// worth remembering among the recent folders.
export async function openNewTab(payload: unknown): Promise<void> {
  const path = typeof payload === "string" && payload ? payload : "~";
  openFolder(path);
  if (path !== "~") await addToHistory(path, undefined, "folder");
}

// A target of kind "explorer" names the explorer's root and moves with it.
function followExplorerRoot(): UnlistenFn {
  return useExplorerRoot.subscribe((s, prev) => {
    if (s.root === prev.root) return;
    const { target, setTarget } = useWorkspaceTarget.getState();
    if (target.kind !== "explorer") return;
    const root = s.root ?? undefined;
    setTarget({ kind: "explorer", label: root ? `Explorer: ${lastSegment(root)}` : "Explorer", path: root });
  });
}

export interface StartedPage {
  stop(): void;
}

// Steps 3 to 10 of the start; rendering and theming (1, 2) are the layout's own.
export function startPage(setReady: () => void): StartedPage {
  const unlisteners: UnlistenFn[] = [];
  let stopped = false;
  const keep = (p: Promise<UnlistenFn>) => p.then((u) => (stopped ? u() : unlisteners.push(u))).catch(() => {});

  (async () => {
    await safely(initI18n);
    // The account's runtime takes this launch's sign-in callback links; its failure is ignored.
    void accountRuntime().catch(() => {});
    keep(listen(CORE_EVENTS.openAbout, () => openAbout()));
    keep(listen(CORE_EVENTS.checkUpdates, () => useUpdateStore.getState().openAndCheck()));
    keep(
      listen<{ quit?: boolean } | null>(CORE_EVENTS.closeRequested, (e) => void answerCloseRequest(!!e.payload?.quit)),
    );
    await safely(() => useAgentVisibility.getState().load());
    const onVisibility = () => void safely(() => useAgentVisibility.getState().load());
    window.addEventListener(WINDOW_EVENTS.agentVisibilityChanged, onVisibility);
    unlisteners.push(() => window.removeEventListener(WINDOW_EVENTS.agentVisibilityChanged, onVisibility));
    await safely(() => invoke("get_ssh_connections", {}));
    const lastCwd = await safely(() => invoke<string | null>("get_setting", { key: "lastCwd" }));
    if (typeof lastCwd === "string" && lastCwd) await safely(() => useExplorerRoot.getState().setRoot(lastCwd));
    await safely(() => useThemeStore.getState().loadTheme());
    await safely(() => useUiStore.getState().loadSettings());
    const stopTarget = await safely(startWorkspaceTarget);
    if (stopTarget) unlisteners.push(stopTarget);
    unlisteners.push(followExplorerRoot());
    unlisteners.push(startExplorerRefresh(() => useExplorerRoot.getState().root !== null));
    requestAnimationFrame(() => setReady());
    // Every window checks for an update once when it starts; nothing is downloaded unasked.
    if (useUpdateStore.getState().phase === "idle") void useUpdateStore.getState().checkNow();
    await takePendingOpen();
    const folder = startFolder(window.__VLKR_OPEN_CWD, window.location.search);
    if (folder) openFolder(folder);
    keep(listen<string | null>(CORE_EVENTS.openNewTab, (e) => void openNewTab(e.payload)));
    keep(
      listen<string | null>(CORE_EVENTS.openNewWindow, (e) => {
        void openNewWindow(typeof e.payload === "string" ? e.payload : "");
      }),
    );
  })();

  return {
    stop() {
      stopped = true;
      unlisteners.splice(0).forEach((u) => u());
    },
  };
}
