// The composer's meta row chips: the permission mode, Antigravity's auto-approve badge and
// project, the repository and the agent, each with its menu.
import { type KeyboardEvent, type RefObject, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { agentDisplayName } from "../../services/agentCatalog";
import { chatController } from "../chat/chatController";
import type { RepoTarget } from "../chat/chatTypes";
import type { SelectionState } from "../chat/selection";
import { AgentIcon } from "../shell/AgentIcon";
import { projectMenu } from "./agyChips";
import { chooseAgyProject, type useAgyState } from "./agyState";
import { AgentChoices, Menu, type MenuName, RepoChoices } from "./ComposerMenus";
import { filterAgents, PERMISSION_MODES, permissionKey, repoLabel } from "./composerText";
import { moveHighlight } from "./slashCommands";

type AgyState = ReturnType<typeof useAgyState.getState>;

/** The chips' common props: which menu is open, and how to open or close one. */
export interface ChipMenus {
  menu: MenuName;
  toggle(m: Exclude<MenuName, null>): void;
  setMenu(m: MenuName): void;
}

export function PermissionChip({
  sel,
  menu,
  toggle,
  setMenu,
  permChip,
}: ChipMenus & { sel: SelectionState; permChip: RefObject<HTMLButtonElement | null> }) {
  const { t } = useTranslation();
  return (
    <div className="vk-composer-anchor">
      <button
        ref={permChip}
        type="button"
        data-menu-button
        className={`vk-composer-chip${sel.permissionMode === "full" ? " vk-elevated" : ""}`}
        title={t("agentic:permissionPolicyTip")}
        aria-haspopup="menu"
        aria-expanded={menu === "perm"}
        onClick={() => toggle("perm")}
        data-testid="permission-chip"
      >
        {t(permissionKey(sel.permissionMode))}
      </button>
      <Menu open={menu === "perm"} label={t("agentic:permissionMode")}>
        <div className="vk-composer-menu-head">{t("agentic:permissionMode")}</div>
        {PERMISSION_MODES.map((m) => (
          <button
            key={m}
            type="button"
            role="menuitemradio"
            aria-checked={sel.permissionMode === m}
            onClick={() => {
              sel.setPermissionMode(m);
              setMenu(null);
            }}
          >
            {sel.permissionMode === m ? "✓ " : ""}
            {t(permissionKey(m))}
          </button>
        ))}
        <div className="vk-composer-menu-note">{t("agentic:permissionPolicyTip")}</div>
      </Menu>
    </div>
  );
}

export function AgyChips({
  menu,
  toggle,
  setMenu,
  autoApprove,
  turnAutoApproveOff,
  projectChip,
  label,
  agy,
  onMenuKey,
}: ChipMenus & {
  autoApprove: boolean;
  turnAutoApproveOff(): void;
  projectChip: RefObject<HTMLButtonElement | null>;
  label: string;
  agy: Pick<AgyState, "chosen" | "projects" | "matched">;
  onMenuKey(e: KeyboardEvent): void;
}) {
  const { t } = useTranslation();
  return (
    <>
      {autoApprove ? (
        <button
          type="button"
          className="vk-composer-chip vk-elevated vk-composer-auto-badge"
          title={t("agentic:autoApproveActive")}
          onClick={turnAutoApproveOff}
          data-testid="auto-approve-badge"
        >
          {t("agentic:autoApproveBadge")}
        </button>
      ) : null}
      <div className="vk-composer-anchor">
        <button
          ref={projectChip}
          type="button"
          data-menu-button
          className="vk-composer-chip"
          title={t("agentic:agyProjectTip", { label })}
          aria-haspopup="menu"
          aria-expanded={menu === "project"}
          onClick={() => toggle("project")}
          data-testid="agy-project-chip"
        >
          {label}
        </button>
        <Menu open={menu === "project"} label={t("agentic:agyProject")} onKeyDown={onMenuKey}>
          <div className="vk-composer-menu-head">{t("agentic:agyProject")}</div>
          {projectMenu(t, agy.chosen, agy.projects, agy.matched).map((item, i) => (
            <button
              key={item.id}
              autoFocus={i === 0}
              type="button"
              role="menuitemradio"
              aria-checked={item.checked}
              title={item.title || undefined}
              onClick={() => {
                chooseAgyProject(item.id);
                setMenu(null);
                projectChip.current?.focus();
              }}
            >
              <span>
                {item.checked ? "✓ " : ""}
                {item.label}
              </span>
              {item.sub ? <span className="vk-composer-menu-sub">{item.sub}</span> : null}
            </button>
          ))}
        </Menu>
      </div>
    </>
  );
}

export function RepoChip({
  repo,
  repos,
  chosen,
  menu,
  toggle,
  setMenu,
}: ChipMenus & { repo: RepoTarget | null; repos: RepoTarget[]; chosen: string | null }) {
  const { t } = useTranslation();
  return (
    <div className="vk-composer-anchor">
      <button
        type="button"
        data-menu-button
        className="vk-composer-chip"
        title={repo?.path || t("git:repo")}
        aria-haspopup="menu"
        aria-expanded={menu === "repo"}
        onClick={() => toggle("repo")}
        data-testid="repo-chip"
      >
        {repoLabel(t, repo)}
      </button>
      <Menu open={menu === "repo"} label={t("git:repo")}>
        <RepoChoices
          repos={repos}
          chosen={chosen}
          grouped
          onChoose={(key) => (chatController.chooseRepo(key), setMenu(null))}
        />
      </Menu>
    </div>
  );
}

/** The agent chip's menu: its search, the highlighted entry and the keys that walk it. */
export function useAgentMenu(sel: SelectionState, agents: string[], setMenu: (m: MenuName) => void) {
  const [agentQuery, setAgentQuery] = useState("");
  const [agentAt, setAgentAt] = useState(0);
  const agentChip = useRef<HTMLButtonElement>(null);
  const shownAgents = filterAgents(agents, agentDisplayName, agentQuery);
  const onAgentKey = (e: KeyboardEvent) => {
    if (e.key === "ArrowDown" || e.key === "ArrowUp") {
      e.preventDefault();
      setAgentAt((at) => moveHighlight(at, e.key === "ArrowDown" ? 1 : -1, shownAgents.length));
    } else if (e.key === "Enter") {
      e.preventDefault();
      const k = shownAgents[agentAt];
      if (k) chooseAgent(k);
    } else if (e.key === "Escape") {
      e.preventDefault();
      e.stopPropagation();
      setMenu(null);
      agentChip.current?.focus();
    }
  };
  const chooseAgent = (k: string) => {
    if (k !== sel.agent) sel.chooseAgent(k);
    setMenu(null);
    setAgentQuery("");
    agentChip.current?.focus();
  };
  return { agentQuery, setAgentQuery, agentAt, setAgentAt, agentChip, shownAgents, onAgentKey, chooseAgent };
}

export function AgentChip({
  sel,
  menu,
  toggle,
  iconOnly,
  agentMenu: { agentQuery, setAgentQuery, agentAt, setAgentAt, agentChip, shownAgents, onAgentKey, chooseAgent },
}: Omit<ChipMenus, "setMenu"> & {
  sel: SelectionState;
  iconOnly: boolean;
  agentMenu: ReturnType<typeof useAgentMenu>;
}) {
  const { t } = useTranslation();
  return (
    <div className="vk-composer-anchor vk-composer-agent">
      <button
        ref={agentChip}
        type="button"
        data-menu-button
        className="vk-composer-chip"
        title={agentDisplayName(sel.agent) || t("ai:selectAgent")}
        aria-label={iconOnly ? agentDisplayName(sel.agent) || t("ai:selectAgent") : undefined}
        aria-haspopup="menu"
        aria-expanded={menu === "agent"}
        onClick={() => {
          setAgentAt(0);
          toggle("agent");
        }}
        data-testid="agent-chip"
      >
        <AgentIcon agent={sel.agent} />
        {iconOnly ? null : <span className="vk-composer-agent-name">{agentDisplayName(sel.agent)}</span>}
      </button>
      <Menu open={menu === "agent"} label={t("ai:selectAgent")}>
        <input
          autoFocus
          value={agentQuery}
          placeholder={t("agentic:searchAgents")}
          aria-label={t("agentic:searchAgents")}
          onChange={(e) => {
            setAgentQuery(e.target.value);
            setAgentAt(0);
          }}
          onKeyDown={onAgentKey}
        />
        <AgentChoices
          agents={shownAgents}
          chosen={sel.agent}
          highlight={agentAt}
          marked={false}
          onChoose={chooseAgent}
        />
      </Menu>
    </div>
  );
}
