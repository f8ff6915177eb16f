// All panels stay mounted and only the chosen one is shown, so each keeps its state. Panels
// whose content comes later show their frame with an empty state.
import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { useDeviceInfo, useFeatureFlags } from "../frame/device";
import { LEFT_PANEL_MAX_WIDTH, LEFT_PANEL_MIN_WIDTH, useUiStore } from "../frame/uiStore";
import { ExplorerPanel } from "../terminal/explorer/ExplorerPanel";
import { WorkspacesPanel } from "../terminal/explorer/WorkspacesPanel";
import { GitPanel } from "../terminal/git/GitPanel";
import { SearchPanel } from "../terminal/search/SearchPanel";
import { BrowserPanel } from "../terminal/ssh/BrowserPanel";
import { SshPanel } from "../terminal/ssh/SshPanel";
import { CiPanel } from "../tools/ci/CiPanel";
import { CrossAiView } from "../tools/crossai/CrossAiView";
import { focusActiveTerminal } from "../services/terminalHosts";
import { useControlPanel } from "../services/controlPanel";
import { effectiveLeftPanel, LEFT_PANELS, leftPanelIsDrawer, quickSwitches } from "../services/panels";
import { RemoteAccessPanel } from "../panel/RemoteAccessPanel";
import { ScheduledTasksPanel } from "../panel/scheduling/ScheduledTasksPanel";
import { AiServicesDashboard, ScheduledReportsPanel } from "../panel/scheduling/CronViews";
import { DbConnectionsPanel } from "../tools/database/DbConnectionsPanel";
import { RunDebugPanel } from "../tools/rundebug/RunDebugPanel";
import { SimulatorPreviewPanel } from "../tools/preview/SimulatorPreviewPanel";
import { McpPanel } from "../mcp/McpPanel";
import { ProjectsPanel } from "../panel/projects/ProjectsPanel";

const CLOSE_ANIMATION_MS = 420;

// The panels whose views have come; the others show their frame.
const PANEL_VIEWS: Record<string, React.ComponentType> = {
  explorer: ExplorerPanel,
  workspaces: WorkspacesPanel,
  search: SearchPanel,
  git: GitPanel,
  ssh: SshPanel,
  browser: BrowserPanel,
  "remote-access": RemoteAccessPanel,
  "ci-pipelines": CiPanel,
  "cross-ai": CrossAiView,
  // scheduled AI tasks, the panel's cron jobs and their dashboard
  "scheduled-tasks": ScheduledTasksPanel,
  "scheduled-reports": ScheduledReportsPanel,
  "ai-services-dashboard": AiServicesDashboard,
  database: DbConnectionsPanel,
  "run-debug": RunDebugPanel,
  "simulator-preview": SimulatorPreviewPanel,
  mcp: McpPanel,
  // the control panel's projects; a choice opens the project-management view
  projects: ProjectsPanel,
};

function PanelFrame({ titleKey }: { titleKey: string }) {
  const { t } = useTranslation();
  return (
    <div className="vk-panel-frame">
      <div className="vk-panel-title">{t(titleKey)}</div>
      <div className="vk-empty-state">{t("common:notAvailableYet")}</div>
    </div>
  );
}

function PanelContent({ id, titleKey }: { id: string; titleKey: string }) {
  const View = PANEL_VIEWS[id];
  return View ? <View /> : <PanelFrame titleKey={titleKey} />;
}

export function LeftPanel({ ready }: { ready: boolean }) {
  const { t } = useTranslation();
  const device = useDeviceInfo();
  const flags = useFeatureFlags();
  const visible = useUiStore((s) => s.leftPanelVisible);
  const width = useUiStore((s) => s.leftPanelWidth);
  const chosen = effectiveLeftPanel(
    useUiStore((s) => s.leftPanel),
    flags.browser,
  );
  const configured = useControlPanel((s) => s.configured);
  const [liveWidth, setLiveWidth] = useState<number | null>(null);
  const [closing, setClosing] = useState(false);
  const wasVisible = useRef(visible);
  const drag = useRef<{ startX: number; startWidth: number } | null>(null);
  const drawer = leftPanelIsDrawer(device);
  const backdrop = drawer && device.width <= 960;
  // A tablet's drawer (open at start) lies over the centre only, between the header and the
  // bottom bar, so their controls stay within reach.
  const inBody = drawer && device.isTablet;

  // A drawer lies over the centre: once another view is chosen there, it steps aside, so the
  // chosen view's controls (Settings' search and tabs, say) are within reach at once.
  const activeView = useUiStore((s) => s.activePanel);
  const shownView = useRef(activeView);
  useEffect(() => {
    if (shownView.current === activeView) return;
    shownView.current = activeView;
    if (drawer && useUiStore.getState().leftPanelVisible) useUiStore.getState().setLeftPanelVisible(false);
  }, [activeView, drawer]);

  // On a desktop the panel plays its closing animation before it goes.
  useEffect(() => {
    const was = wasVisible.current;
    wasVisible.current = visible;
    if (visible || !was || !device.isDesktop) {
      setClosing(false);
      return;
    }
    setClosing(true);
    const timer = setTimeout(() => setClosing(false), CLOSE_ANIMATION_MS);
    return () => clearTimeout(timer);
  }, [visible, device.isDesktop]);

  // A "back" gesture closes an open drawer.
  useEffect(() => {
    if (!visible || !backdrop) return;
    window.history.pushState({ vkDrawer: true }, "");
    const onPop = () => useUiStore.getState().setLeftPanelVisible(false);
    window.addEventListener("popstate", onPop);
    return () => window.removeEventListener("popstate", onPop);
  }, [visible, backdrop]);

  const onMouseDown = (e: React.MouseEvent) => {
    e.preventDefault();
    drag.current = { startX: e.clientX, startWidth: width };
    const rtl = document.documentElement.dir === "rtl";
    const move = (ev: MouseEvent) => {
      if (!drag.current) return;
      const delta = (ev.clientX - drag.current.startX) * (rtl ? -1 : 1);
      setLiveWidth(Math.min(LEFT_PANEL_MAX_WIDTH, Math.max(LEFT_PANEL_MIN_WIDTH, drag.current.startWidth + delta)));
    };
    const up = (ev: MouseEvent) => {
      window.removeEventListener("mousemove", move);
      window.removeEventListener("mouseup", up);
      if (!drag.current) return;
      const delta = (ev.clientX - drag.current.startX) * (rtl ? -1 : 1);
      const next = Math.min(LEFT_PANEL_MAX_WIDTH, Math.max(LEFT_PANEL_MIN_WIDTH, drag.current.startWidth + delta));
      drag.current = null;
      setLiveWidth(null);
      useUiStore.getState().setLeftPanelWidth(next);
    };
    window.addEventListener("mousemove", move);
    window.addEventListener("mouseup", up);
  };

  // A drawer closed by hand gives the keyboard back to the terminal it covered.
  const closeDrawer = () => {
    useUiStore.getState().setLeftPanelVisible(false);
    focusActiveTerminal();
  };
  const shown = ready && (visible || closing);
  const current = LEFT_PANELS.find((p) => p.id === chosen);
  return (
    <>
      {/* Gone at once when the drawer closes, so that the next click reaches what it covered. */}
      {ready && visible && backdrop && (
        <div className={inBody ? "vk-drawer-backdrop in-body" : "vk-drawer-backdrop"} onClick={closeDrawer} />
      )}
      <aside
        className={`vk-left-panel${drawer ? " drawer" : ""}${inBody ? " in-body" : ""}${closing ? " closing" : ""}`}
        hidden={!shown}
        style={drawer ? undefined : { width: liveWidth ?? width }}
        data-testid="left-panel"
        data-panel={chosen}
      >
        {(drawer || device.isTablet) && (
          <div className="vk-drawer-head" data-testid="drawer-head">
            <span className="vk-drawer-title">{current ? t(current.titleKey) : ""}</span>
            <span className="vk-quick-switches">
              {quickSwitches(drawer, device.isTablet, configured).map((p) => (
                <button
                  type="button"
                  key={p.id}
                  className={p.id === chosen ? "vk-icon-button active" : "vk-icon-button"}
                  data-switch={p.id}
                  title={t(p.titleKey)}
                  aria-label={t(p.titleKey)}
                  aria-pressed={p.id === chosen}
                  onClick={() => useUiStore.getState().setLeftPanel(p.id)}
                >
                  <span aria-hidden="true">{p.icon}</span>
                </button>
              ))}
            </span>
            <button type="button" className="vk-icon-button" aria-label={t("common:close")} onClick={closeDrawer}>
              ×
            </button>
          </div>
        )}
        {LEFT_PANELS.map((p) => (
          <section key={p.id} className="vk-panel" hidden={p.id !== chosen} data-panel-content={p.id}>
            <PanelContent id={p.id} titleKey={p.titleKey} />
          </section>
        ))}
        {!drawer && (
          <div className="vk-resize-handle" onMouseDown={onMouseDown} role="separator" aria-orientation="vertical" />
        )}
      </aside>
    </>
  );
}
