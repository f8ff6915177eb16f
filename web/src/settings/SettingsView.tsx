import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { useDeviceInfo } from "../frame/device";
import { useUiStore } from "../frame/uiStore";
import { useControlPanelConfigured } from "../services/controlPanelConfigured";
import { GeneralTab } from "./GeneralTab";
import { AdvancedTab } from "../panel/AdvancedTab";
import { ControlPlaneTab } from "../panel/ControlPlaneTab";
import { AboutTab } from "../ui/UpdateViews";
import { OstraAccountTab } from "../panel/account/OstraAccountTab";
import { AgentConfigTab, AiSettingsTab, PanelAgentsTab } from "./AiAdminTabs";
import { CliToolsTab } from "./CliToolsTab";
import { AiAgentsTab } from "./AiAgentsTab";
import { availableTabs, effectiveTab, searchTabs, SETTINGS_GROUPS, SETTINGS_TABS } from "./tabs";
import "./settings.css";
import "./agentSettings.css";

export function SettingsView({ onClose }: { onClose?: () => void }) {
  const { t } = useTranslation();
  const device = useDeviceInfo();
  const configured = useControlPanelConfigured();
  const stored = useUiStore((s) => s.settingsTab);
  const [query, setQuery] = useState("");
  const open = effectiveTab(stored, configured);

  useEffect(() => {
    if (!onClose) return;
    const onKey = (e: KeyboardEvent) => e.key === "Escape" && onClose();
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [onClose]);

  const label = (tab: (typeof SETTINGS_TABS)[number]) => t(tab.labelKey);
  const tabs = searchTabs(availableTabs({ desktop: device.isDesktop, controlPanel: configured }), query, label);
  const openTab = SETTINGS_TABS.find((tab) => tab.id === open)!;

  return (
    <div className="vk-settings vk-fade" data-testid="settings-view">
      <nav className="vk-settings-nav">
        <div className="vk-settings-title-row">
          <h1>{t("settings:title")}</h1>
          {onClose && (
            <button type="button" className="vk-icon-button" aria-label={t("common:close")} onClick={onClose}>
              ×
            </button>
          )}
        </div>
        <input
          className="vk-input vk-settings-search"
          type="search"
          placeholder={t("common:search")}
          value={query}
          onChange={(e) => setQuery(e.target.value)}
          data-testid="settings-search"
        />
        {SETTINGS_GROUPS.map(({ group, headingKey }) => {
          const inGroup = tabs.filter((tab) => tab.group === group);
          if (inGroup.length === 0) return null;
          return (
            <div className="vk-settings-group" key={group} data-group={group}>
              <div className="vk-settings-group-heading">{t(headingKey)}</div>
              {inGroup.map((tab) => (
                <button
                  type="button"
                  key={tab.id}
                  data-tab={tab.id}
                  className={tab.id === open ? "vk-settings-tab active" : "vk-settings-tab"}
                  aria-current={tab.id === open ? "page" : undefined}
                  onClick={() => useUiStore.getState().setSettingsTab(tab.id)}
                >
                  <span aria-hidden="true" className="vk-glyph vk-settings-tab-icon">
                    {tab.icon}
                  </span>
                  {label(tab)}
                </button>
              ))}
            </div>
          );
        })}
      </nav>
      <section className="vk-settings-content" data-open-tab={open}>
        <h2>{label(openTab)}</h2>
        {open === "general" ? (
          <GeneralTab />
        ) : open === "control-plane" ? (
          <ControlPlaneTab />
        ) : open === "advanced" ? (
          <AdvancedTab />
        ) : open === "about" ? (
          <AboutTab />
        ) : open === "ostra-account" ? (
          <OstraAccountTab />
        ) : open === "ai-settings" ? (
          <AiSettingsTab />
        ) : open === "ai-pandrel-agents" ? (
          <PanelAgentsTab />
        ) : open === "ai-agent-config" ? (
          <AgentConfigTab />
        ) : open === "cli-tools" ? (
          <CliToolsTab />
        ) : open === "ai-agents" ? (
          <AiAgentsTab />
        ) : (
          <div className="vk-empty-state">{t("common:notAvailableYet")}</div>
        )}
      </section>
    </div>
  );
}
