// The composer's menus: the frame of a chip's menu, and the repository, agent and effort choices
// that both a chip's menu and "More controls" list. A chip's menu groups the repositories by
// where they run (name, host and path) and highlights the agent the keyboard is on; "More
// controls" lists them flat with a check mark on the chosen one.
import { type KeyboardEvent, type ReactNode, useEffect } from "react";
import { useTranslation } from "react-i18next";
import { lastSegment } from "../../services/workspaceTarget";
import { agentDisplayName } from "../../services/agentCatalog";
import { notInstalled, useInstalledAgents } from "../../services/installedAgents";
import type { RepoTarget } from "../chat/chatTypes";
import { repoLabel, variantLabel } from "./composerText";
import { moveHighlight } from "./slashCommands";

export type MenuName = "perm" | "repo" | "agent" | "model" | "variant" | "project" | "more" | null;

// A menu's keys: Up and Down walk its entries (wrapping); Escape closes it and hands the keyboard
// back to the button that opened it.
export const menuKeys = (close: () => void, back: { current: HTMLElement | null }) => (e: KeyboardEvent) => {
  if (e.key === "ArrowDown" || e.key === "ArrowUp") {
    const items = [...e.currentTarget.querySelectorAll<HTMLElement>("[role=menuitemradio]")];
    if (items.length === 0) return;
    e.preventDefault();
    const at = items.indexOf(document.activeElement as HTMLElement);
    const down = e.key === "ArrowDown";
    items[at < 0 ? (down ? 0 : items.length - 1) : moveHighlight(at, down ? 1 : -1, items.length)]?.focus();
    return;
  }
  if (e.key !== "Escape") return;
  e.preventDefault();
  e.stopPropagation();
  close();
  back.current?.focus();
};

export function Menu({
  open,
  label,
  children,
  className,
  onKeyDown,
}: {
  open: boolean;
  label: string;
  children: ReactNode;
  className?: string;
  onKeyDown?: (e: KeyboardEvent) => void;
}) {
  if (!open) return null;
  return (
    <div className={`vk-composer-menu ${className ?? ""}`} role="menu" aria-label={label} onKeyDown={onKeyDown}>
      {children}
    </div>
  );
}

const REPO_GROUPS = [
  ["agentic:local", "local"],
  ["agentic:ssh", "ssh"],
  ["agentic:pandrel", "pandrel"],
] as const;

// "All repositories" (null), then the repositories: grouped by mode, or flat with marks.
export function RepoChoices({
  repos,
  chosen,
  grouped,
  onChoose,
}: {
  repos: readonly RepoTarget[];
  chosen: string | null;
  grouped: boolean;
  onChoose(key: string | null): void;
}) {
  const { t } = useTranslation();
  const entry = (r: RepoTarget) => (
    <button
      key={r.key}
      type="button"
      role="menuitemradio"
      aria-checked={chosen === r.key}
      title={r.path}
      onClick={() => onChoose(r.key)}
    >
      {grouped ? (
        <>
          <span>
            {lastSegment(r.name) || r.name}
            {r.mode === "ssh" && r.sshHostName ? ` · ${r.sshHostName}` : ""}
          </span>
          <span className="vk-composer-menu-sub">{r.path}</span>
        </>
      ) : (
        <>
          {chosen === r.key ? "✓ " : ""}
          {repoLabel(t, r)}
        </>
      )}
    </button>
  );
  return (
    <>
      <button type="button" role="menuitemradio" aria-checked={!chosen} onClick={() => onChoose(null)}>
        {t("agentic:allRepos")}
      </button>
      {grouped
        ? REPO_GROUPS.map(([head, mode]) => {
            const list = repos.filter((r) => r.mode === mode);
            return list.length === 0 ? null : (
              <div key={head} role="group" aria-label={t(head)}>
                <div className="vk-composer-menu-head">{t(head)}</div>
                {list.map(entry)}
              </div>
            );
          })
        : repos.map(entry)}
    </>
  );
}

// The agents by name; `highlight` is the entry the keyboard is on, `marked` puts a check mark on
// the chosen one.
export function AgentChoices({
  agents,
  chosen,
  highlight,
  marked,
  onChoose,
}: {
  agents: readonly string[];
  chosen: string;
  highlight?: number;
  marked: boolean;
  onChoose(agent: string): void;
}) {
  const { t } = useTranslation();
  const installed = useInstalledAgents((s) => s.installed);
  useEffect(() => void useInstalledAgents.getState().load(), []);
  return agents.map((k, i) => (
    <button
      key={k}
      type="button"
      role="menuitemradio"
      aria-checked={chosen === k}
      className={i === highlight ? "vk-highlight" : undefined}
      data-not-installed={notInstalled(installed, k) || undefined}
      onClick={() => onChoose(k)}
    >
      {marked && chosen === k ? "✓ " : ""}
      {agentDisplayName(k)}
      {notInstalled(installed, k) && <span className="vk-muted"> · {t("settings:notInstalled")}</span>}
    </button>
  ));
}

// The default effort ("") and the model's efforts.
export function VariantChoices({
  variants,
  chosen,
  marked,
  onChoose,
}: {
  variants: readonly string[];
  chosen: string;
  marked: boolean;
  onChoose(variant: string): void;
}) {
  const { t } = useTranslation();
  return ["", ...variants].map((v) => (
    <button
      key={v || "default"}
      type="button"
      role="menuitemradio"
      aria-checked={chosen === v}
      onClick={() => onChoose(v)}
    >
      {marked && chosen === v ? "✓ " : ""}
      {variantLabel(v, t("agentic:defaultVariant"))}
    </button>
  ));
}
