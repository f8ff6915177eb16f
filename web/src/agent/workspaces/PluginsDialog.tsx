// The plugins dialog: which agent CLIs are here, signed in or not. Managing them belongs to the
// settings; this is a quick look.
import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { invoke } from "../../frame/bridge";
import { panDrelConfigured } from "../../services/panDrel";
import { AGENT_CATALOG } from "../../services/agentCatalog";
import { AgentIcon } from "../shell/AgentIcon";
import { type CliToolStatus, pluginState } from "./pluginsModel";

const STATE_TEXT = {
  checking: "…",
  loginRequired: "settings:loginRequired",
  installed: "agentWork:installed",
  missing: "agentWork:missing",
} as const;

export function PluginsDialog() {
  const { t } = useTranslation();
  const [tools, setTools] = useState<CliToolStatus[] | null>(null);
  const [panel, setPanel] = useState(false);
  useEffect(() => {
    let live = true;
    invoke<CliToolStatus[]>("check_cli_tools", {})
      .then((list) => live && setTools(Array.isArray(list) ? list : []))
      .catch(() => live && setTools([]));
    void panDrelConfigured().then((on) => live && setPanel(on));
    return () => {
      live = false;
    };
  }, []);
  return (
    <div className="vk-ag-plugins" data-testid="agent-plugins">
      <p className="vk-ag-hint">{t("agentic:pluginsHint")}</p>
      <ul className="vk-ag-plugin-list">
        {AGENT_CATALOG.map((a) => {
          const state = pluginState(a, tools);
          return (
            <li key={a.key} className="vk-ag-plugin" data-agent={a.key} data-state={state}>
              <AgentIcon agent={a.key} size={16} />
              <span className="vk-ag-plugin-name">{a.name}</span>
              <code>{a.command}</code>
              <span className={`vk-ag-plugin-state vk-ag-state-${state}`}>
                {state === "checking" ? STATE_TEXT.checking : t(STATE_TEXT[state])}
              </span>
            </li>
          );
        })}
      </ul>
      {panel && (
        <div className="vk-ag-box">
          <strong>{t("agentic:pandrelSkills")}</strong>
          <p>{t("agentic:pluginsSkillsHint")}</p>
        </div>
      )}
    </div>
  );
}
