import { useTranslation } from "react-i18next";
import { useWorkspaceTarget } from "../services/workspaceTarget";
import { useUiStore } from "../frame/uiStore";
import { agentDisplayName } from "../services/agentCatalog";
import { useTabStore } from "../services/tabStore";
import { useThemeStore } from "../theme/themeStore";

export const TARGET_ICONS: Record<string, string> = {
  local: "⌂",
  explorer: "❏",
  ws: "▦",
  localRepo: "⎇",
  pandrel: "☁",
  ssh: "⇄",
  sshRepo: "⇄",
};

export function platformLabel(platform: string): string {
  return platform.includes("Mac") ? "macOS" : platform;
}

export function StatusBar() {
  const { t } = useTranslation();
  const target = useWorkspaceTarget((s) => s.target);
  const tabs = useTabStore((s) => s.tabs);
  const running = useTabStore((s) => s.runningAgents);
  const theme = useThemeStore((s) => s.theme);
  const mode = useThemeStore((s) => s.mode);
  const method =
    target.kind === "ssh" || target.kind === "sshRepo"
      ? t("statusbar:ssh")
      : target.kind === "pandrel"
        ? t("statusbar:pandrel")
        : t("statusbar:local");
  const active = running.filter((r) => r.status === "active");
  const names = [...new Set(active.map((r) => agentDisplayName(r.agent)))].slice(0, 3).join(", ");
  const tooltip = active
    .map((r) => `${agentDisplayName(r.agent)} · ${r.cwd}${r.source === "detected" ? t("statusbar:inShell") : ""}`)
    .join("\n");
  const showFirst = () => {
    if (active.length === 0) return;
    useTabStore.getState().setActiveTab(active[0].tabId);
    const ui = useUiStore.getState();
    if (ui.viewMode !== "terminal") ui.setViewMode("terminal");
    if (ui.activePanel !== "terminal") ui.setActivePanel("terminal");
  };
  const themeIcon = mode === "system" ? "◐" : theme.type === "dark" ? "☾" : "☀";
  const platform = typeof navigator !== "undefined" ? navigator.platform : "";
  return (
    <footer className="vk-statusbar" data-testid="status-bar">
      <div className="vk-statusbar-left">
        <span className="vk-status-item" title={method}>
          <span aria-hidden="true">{TARGET_ICONS[target.kind] ?? "⌂"}</span> {method}
        </span>
        <span className="vk-status-item" data-testid="status-target">
          {target.label || t("statusbar:local")}
        </span>
      </div>
      <div className="vk-statusbar-right">
        {active.length > 0 && (
          <button type="button" className="vk-status-item vk-status-button" title={tooltip} onClick={showFirst}>
            {t("statusbar:cliRunning", { count: active.length, names })}
          </button>
        )}
        <span className="vk-status-item" data-testid="status-tabs">
          {t("statusbar:tabs", { count: tabs.length })}
        </span>
        <span className="vk-status-item" data-testid="status-theme">
          <span aria-hidden="true">{themeIcon}</span> {mode === "system" ? t("statusbar:unknown") : theme.name}
        </span>
        <span className="vk-status-item">{platformLabel(platform)}</span>
      </div>
    </footer>
  );
}
