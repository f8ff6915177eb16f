import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { invoke } from "../frame/bridge";
import { useDeviceInfo } from "../frame/device";
import {
  closeWindow,
  confirm,
  isWindowMaximized,
  minimizeWindow,
  onWindowResized,
  toggleMaximizeWindow,
} from "../frame/platform";
import { showToast } from "../frame/toastStore";
import { useUiStore } from "../frame/uiStore";
import { dispatchWindowEvent, WINDOW_EVENTS } from "../frame/windowEvents";
import { useWorkspaceTarget } from "../services/workspaceTarget";
import { AgentHeaderTools } from "../agent/shell/AgentHeaderTools";
import { AGENT_CATALOG } from "../services/agentCatalog";
import { useControlPanel } from "../services/controlPanel";
import { useAgentVisibility } from "../services/agentVisibility";
import { notInstalled, useInstalledAgents } from "../services/installedAgents";
import { openAbout, openSettings, showAgentChat, showTerminal } from "../services/navigation";
import { useWorkspaceSources, WorkspaceMenuButton } from "./WorkspaceMenu";
import { UpdatePill } from "../ui/UpdateViews";
import { useUpdateStore } from "../frame/updates/updateStore";

export type HostPlatform = "macos" | "windows" | "linux" | "unknown";

export function usePlatform(): HostPlatform {
  const [platform, setPlatform] = useState<HostPlatform>("unknown");
  useEffect(() => {
    invoke<string>("app_platform", {})
      .then((p) => setPlatform(p === "macos" || p === "windows" || p === "linux" ? p : "unknown"))
      .catch(() => setPlatform("unknown"));
  }, []);
  return platform;
}

function errorText(err: unknown): string {
  return err instanceof Error ? err.message : typeof err === "string" && err ? err : "Unknown";
}

// The Finder quick actions of macOS: report them when current, else offer to install them.
async function finderServices(): Promise<void> {
  try {
    const s = await invoke<{
      installed: boolean;
      version?: string | null;
      expected_version: string;
      update_available: boolean;
    }>("services_status", {});
    if (s.installed && !s.update_available) {
      showToast(`Finder Services up to date (v${s.version ?? s.expected_version})`, "info");
      return;
    }
    let yes = true;
    try {
      yes = s.installed
        ? await confirm(
            `Finder Services v${s.version ?? ""} installed — v${s.expected_version} available.\nUpdate now?`,
            {
              title: "Update Tarnix Services",
              kind: "info",
              okLabel: "Update",
              cancelLabel: "Not now",
            },
          )
        : await confirm(`Finder "Open with Tarnix" services are NOT installed.\nInstall them now?`, {
            title: "Tarnix Services",
            kind: "info",
            okLabel: "Install",
            cancelLabel: "Not now",
          });
    } catch {
      yes = true;
    }
    if (!yes) return;
    await invoke("services_install", {});
    showToast(
      s.installed
        ? `Services updated to v${s.expected_version}`
        : "Finder Services installed — right-click any folder in Finder → Services",
      "success",
    );
  } catch (err) {
    showToast(`Services error: ${errorText(err)}`, "error");
  }
}

function HeaderMenu() {
  const { t } = useTranslation();
  const [open, setOpen] = useState(false);
  useEffect(() => {
    if (!open) return;
    const onKey = (e: KeyboardEvent) => e.key === "Escape" && setOpen(false);
    const onDown = (e: MouseEvent) => {
      if (!(e.target as Element | null)?.closest?.(".vk-header-menu")) setOpen(false);
    };
    window.addEventListener("keydown", onKey);
    window.addEventListener("mousedown", onDown);
    return () => {
      window.removeEventListener("keydown", onKey);
      window.removeEventListener("mousedown", onDown);
    };
  }, [open]);
  const choose = (fn: () => void) => () => {
    setOpen(false);
    fn();
  };
  return (
    <div className="vk-header-menu">
      <button
        type="button"
        className="vk-header-button"
        aria-haspopup="menu"
        aria-expanded={open}
        onClick={() => setOpen(!open)}
      >
        {t("updates:menu", "Menu")}
      </button>
      {open && (
        <ul className="vk-menu" role="menu">
          <li role="menuitem" onClick={choose(() => useUpdateStore.getState().openAndCheck())}>
            {t("about:checkForUpdates")}
          </li>
          <li role="menuitem" onClick={choose(openAbout)}>
            {t("about:aboutApp")}
          </li>
          <li role="menuitem" onClick={choose(openSettings)}>
            {t("settings:title")}
          </li>
        </ul>
      )}
    </div>
  );
}

function WindowButtons() {
  const { t } = useTranslation();
  const [maximized, setMaximized] = useState(false);
  useEffect(() => {
    const check = () =>
      isWindowMaximized()
        .then(setMaximized)
        .catch(() => {});
    check();
    let unlisten: (() => void) | null = null;
    let gone = false;
    onWindowResized(check)
      .then((u) => (gone ? u() : (unlisten = u)))
      .catch(() => {});
    return () => {
      gone = true;
      unlisten?.();
    };
  }, []);
  return (
    <div className="vk-window-buttons">
      <button type="button" title={t("common:minimize")} onClick={() => minimizeWindow().catch(() => {})}>
        –
      </button>
      <button
        type="button"
        title={maximized ? t("common:restore") : t("common:maximize")}
        onClick={() => toggleMaximizeWindow().catch(() => {})}
      >
        {maximized ? "❐" : "□"}
      </button>
      <button type="button" title={t("common:close")} onClick={() => closeWindow().catch(() => {})}>
        ×
      </button>
    </div>
  );
}

function NewTerminalMenu() {
  const { t } = useTranslation();
  const [open, setOpen] = useState(false);
  const visible = useAgentVisibility((s) => s.header);
  const installed = useInstalledAgents((s) => s.installed);
  const target = useWorkspaceTarget((s) => s.target);
  const agents = AGENT_CATALOG.filter((a) => visible[a.key]);
  useEffect(() => void useInstalledAgents.getState().load(), []);
  const launch = (cli: string) => {
    setOpen(false);
    showTerminal();
    dispatchWindowEvent(WINDOW_EVENTS.openCliTerminal, { cli, target });
  };
  return (
    <div className="vk-header-menu">
      <button
        type="button"
        className="vk-header-button"
        title={t("terminal:newTerminal")}
        onClick={() => setOpen(!open)}
      >
        +
      </button>
      {open && (
        <ul className="vk-menu" role="menu" aria-label={t("terminal:newTerminal")}>
          <li className="vk-menu-title">{t("terminal:newTerminal")}</li>
          <li role="menuitem" onClick={() => launch("")}>
            {t("common:plainTerminal")}
          </li>
          {agents.map((a) => (
            <li
              role="menuitem"
              key={a.key}
              onClick={() => launch(a.key)}
              data-not-installed={notInstalled(installed, a.key) || undefined}
            >
              {a.name}
              {notInstalled(installed, a.key) && <span className="vk-muted"> · {t("settings:notInstalled")}</span>}
            </li>
          ))}
          {agents.length === 0 && <li className="vk-menu-empty">{t("common:noSessionsYet")}</li>}
        </ul>
      )}
    </div>
  );
}

export function Header() {
  const { t } = useTranslation();
  const device = useDeviceInfo();
  const platform = usePlatform();
  const viewMode = useUiStore((s) => s.viewMode);
  const leftPanelVisible = useUiStore((s) => s.leftPanelVisible);
  const target = useWorkspaceTarget((s) => s.target);
  const configured = useControlPanel((s) => s.configured);
  const visible = useAgentVisibility((s) => s.header);
  const installed = useInstalledAgents((s) => s.installed);
  useEffect(() => void useInstalledAgents.getState().load(), []);
  const narrow = device.isMobile || device.width <= 960;
  // The local target is named in the page's language; other targets carry their own names.
  const targetLabel = target.kind === "local" ? t("statusbar:local", "Local") : target.label;

  const newTerminal = () => {
    const ui = useUiStore.getState();
    if (ui.activePanel !== "terminal") ui.setActivePanel("terminal");
    setTimeout(() => dispatchWindowEvent(WINDOW_EVENTS.openNewTerminalDialog), 80);
  };
  const refresh = async () => {
    try {
      await useWorkspaceSources.getState().refresh();
      dispatchWindowEvent(WINDOW_EVENTS.refreshSshSessions);
      showToast(t("terminal:refreshed"), "success");
    } catch (err) {
      showToast(t("common:errorMessage", { message: errorText(err) }), "error");
    }
  };

  return (
    <header className={device.isMobile && device.isTouch ? "vk-header touch" : "vk-header"} data-testid="header">
      {platform === "macos" && device.isDesktop && <div className="vk-mac-spacer" />}
      {narrow && viewMode === "terminal" && !leftPanelVisible && (
        <button
          type="button"
          className="vk-header-button"
          title={t("common:openPanel")}
          onClick={() => useUiStore.getState().setLeftPanelVisible(true)}
        >
          ☰
        </button>
      )}
      <div className="vk-view-switch" role="group" title={t("common:switchView")}>
        <button
          type="button"
          className={viewMode === "agentic" ? "active" : ""}
          aria-pressed={viewMode === "agentic"}
          onClick={showAgentChat}
          data-mode="agentic"
          aria-label={t("agentic:agenticView")}
          title={t("agentic:agenticView")}
        >
          {/* A narrow header shows each mode's sign instead of its words, which stay its name. */}
          <span className="vk-label-long">{t("agentic:agenticView")}</span>
          <span className="vk-glyph vk-label-short" aria-hidden="true">
            ✦
          </span>
        </button>
        <button
          type="button"
          className={viewMode === "terminal" ? "active" : ""}
          aria-pressed={viewMode === "terminal"}
          onClick={showTerminal}
          data-mode="terminal"
          aria-label={t("common:terminal")}
          title={t("common:terminal")}
        >
          <span className="vk-label-long">{t("common:terminal")}</span>
          <span className="vk-glyph vk-label-short" aria-hidden="true">
            {">_"}
          </span>
        </button>
      </div>
      <WorkspaceMenuButton label={targetLabel} />
      <div className="vk-header-fill" />
      {viewMode === "terminal" && (
        <div className="vk-header-tools">
          <button
            type="button"
            className="vk-header-button vk-new-terminal-to"
            title={t("common:newTerminalTo", { target: targetLabel })}
            aria-label={t("common:newTerminalTo", { target: targetLabel })}
            onClick={() => dispatchWindowEvent(WINDOW_EVENTS.openCliTerminal, { cli: "", target })}
          >
            {/* A narrow header shows the terminal sign instead of the words. */}
            <span className="vk-label-long">{t("common:newTerminalTo", { target: targetLabel })}</span>
            <span className="vk-glyph vk-label-short" aria-hidden="true">
              {">_"}
            </span>
          </button>
          {device.isDesktop &&
            configured &&
            AGENT_CATALOG.filter((a) => visible[a.key]).map((a) => (
              <button
                type="button"
                key={a.key}
                className="vk-header-button vk-agent-launch"
                title={notInstalled(installed, a.key) ? `${a.name} · ${t("settings:notInstalled")}` : undefined}
                data-not-installed={notInstalled(installed, a.key) || undefined}
                onClick={() => dispatchWindowEvent(WINDOW_EVENTS.openCliTerminal, { cli: a.key, target })}
              >
                {t("common:launchAgentTo", { agent: a.name, target: targetLabel })}
                {notInstalled(installed, a.key) && <span className="vk-muted"> · {t("settings:notInstalled")}</span>}
              </button>
            ))}
          <button
            type="button"
            className="vk-header-button"
            title={t("common:refresh")}
            aria-label={t("common:refresh")}
            onClick={() => void refresh()}
          >
            ⟳
          </button>
          {device.isMobile ? (
            <NewTerminalMenu />
          ) : (
            <button
              type="button"
              className="vk-header-button"
              title={t("terminal:newTerminal")}
              aria-label={t("terminal:newTerminal")}
              onClick={newTerminal}
            >
              +
            </button>
          )}
          {platform === "macos" && device.isDesktop && (
            <button
              type="button"
              className="vk-header-button"
              title={t("common:finderServices")}
              onClick={() => void finderServices()}
            >
              ⚙
            </button>
          )}
        </div>
      )}
      {viewMode === "agentic" && <AgentHeaderTools />}
      <UpdatePill />
      {(platform === "windows" || platform === "linux") && <HeaderMenu />}
      {platform === "windows" && <WindowButtons />}
    </header>
  );
}
