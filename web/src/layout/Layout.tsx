// The page every window renders: header, the body of the current mode and the status bar.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { useDeviceInfo } from "../frame/device";
import { listenAppToast } from "../frame/toastStore";
import { ToastView } from "../frame/ToastView";
import { UpdateDialog } from "../ui/UpdateViews";
import { useUiStore } from "../frame/uiStore";
import { dispatchWindowEvent, WINDOW_EVENTS } from "../frame/windowEvents";
import { applyTheme, useThemeStore } from "../theme/themeStore";
import { ActivityBar } from "./ActivityBar";
import { AgentShell } from "./AgentShell";
import { BottomBar } from "./BottomBar";
import { Centre } from "./Centre";
import { CommandPalette } from "./CommandPalette";
import { Header } from "./Header";
import { LeftPanel } from "./LeftPanel";
import { openSettings } from "../services/navigation";
import { paletteEntries } from "./paletteEntries";
import { useKeyboardInset, usePinnedPage, useResizeTransition } from "./pagePosition";
import { ShellCheck } from "./ShellCheck";
import { OpenFolderDialog } from "./OpenFolderDialog";
import { QuestionDialog } from "../terminal/QuestionDialog";
import { handleShortcut } from "../frame/shortcuts";
import { startPage } from "./startup";
import { StatusBar } from "./StatusBar";
import "./layout.css";

export function Layout() {
  const device = useDeviceInfo();
  const viewMode = useUiStore((s) => s.viewMode);
  const fontSize = useUiStore((s) => s.fontSize);
  const fontFamily = useUiStore((s) => s.fontFamily);
  const theme = useThemeStore((s) => s.theme);
  const [ready, setReady] = useState(false);
  const [paletteOpen, setPaletteOpen] = useState(false);
  const started = useRef(false);

  useEffect(() => applyTheme(theme), [theme]);
  useEffect(() => {
    const root = document.documentElement.style;
    root.setProperty("--app-font-size", `${fontSize}px`);
    root.setProperty("--ui-font-family", fontFamily);
  }, [fontSize, fontFamily]);
  useEffect(() => listenAppToast(), []);
  useEffect(() => {
    // Once per page, also under StrictMode's double effects.
    if (started.current) return;
    started.current = true;
    startPage(() => setReady(true));
  }, []);
  usePinnedPage();
  useKeyboardInset();
  const resizing = useResizeTransition();

  const newTerminal = useCallback(() => {
    const ui = useUiStore.getState();
    if (ui.activePanel !== "terminal") ui.setActivePanel("terminal");
    setTimeout(() => dispatchWindowEvent(WINDOW_EVENTS.openNewTerminalDialog), 80);
  }, []);
  const entries = useMemo(() => paletteEntries({ newTerminal }), [newTerminal]);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      handleShortcut(e, {
        openPalette: () => setPaletteOpen(true),
        openSettings,
        save: () => dispatchWindowEvent(WINDOW_EVENTS.editorSave),
        newTerminal,
      });
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [newTerminal]);

  const terminalMode = viewMode === "terminal";
  return (
    <div
      className={resizing ? "vk-layout vk-resizing" : "vk-layout"}
      data-mode={viewMode}
      data-ready={ready ? "true" : undefined}
      data-testid="layout"
    >
      <Header />
      <div className="vk-body" hidden={!terminalMode}>
        {device.isDesktop && <ActivityBar />}
        <LeftPanel ready={ready} />
        <Centre />
      </div>
      <AgentShell hidden={terminalMode} />
      {device.isMobile && <BottomBar device={device} />}
      <StatusBar />
      {paletteOpen && <CommandPalette entries={entries} onClose={() => setPaletteOpen(false)} />}
      {device.isDesktop && <ShellCheck enabled={ready} />}
      <OpenFolderDialog />
      <QuestionDialog />
      <UpdateDialog />
      <ToastView />
    </div>
  );
}
