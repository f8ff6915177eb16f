// One content view over the chat, which stays mounted beneath it. Views that come with later
// work show their header and an empty state.
import { type ReactNode, useEffect, useRef } from "react";
import { useTranslation } from "react-i18next";
import { SettingsView } from "../../settings/SettingsView";
import { CiPanel } from "../../tools/ci/CiPanel";
import { SimulatorPreviewPanel } from "../../tools/preview/SimulatorPreviewPanel";
import { type AgentContentView, useAgentLayoutStore } from "./agentLayoutStore";
import { changedFileIndex, ReviewView } from "../render";
// Where agents work: the git panel, the projects list and the marketplace.
import { GitChangesView } from "../git/GitChangesView";
import { ProjectsList } from "../../panel/projects/ProjectsList";
import { MarketplaceView } from "../marketplace/MarketplaceView";

const backToChat = () => useAgentLayoutStore.getState().setContentView("chat");

// The session review over the chat's changed files, opened at the file a changed-files row named.
// The keyboard goes to that file's row (or, without files, to Close): what was used to open it
// is hidden under the view.
function ReviewContent() {
  const files = useAgentLayoutStore((s) => s.reviewFiles);
  const path = useAgentLayoutStore((s) => s.reviewPath);
  const at = path === null ? 0 : Math.max(0, changedFileIndex(files, path));
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    box.current?.querySelector<HTMLElement>(".vk-r-file-row[aria-current], .vk-r-review-empty button")?.focus();
  }, [path]);
  return (
    <div ref={box} className="vk-agent-review">
      <ReviewView key={path ?? ""} files={files} initialIndex={at} onClose={backToChat} />
    </div>
  );
}

const WORK_VIEWS: Partial<Record<Exclude<AgentContentView, "chat">, () => ReactNode>> = {
  review: () => <ReviewContent />,
  "git-changes": () => <GitChangesView />,
  projects: () => <ProjectsList />,
  marketplace: () => <MarketplaceView />,
};

export const CONTENT_TITLES: Record<Exclude<AgentContentView, "chat">, string> = {
  projects: "agentic:projects",
  ci: "agentic:ciCd",
  review: "agentic:review",
  "git-changes": "agentic:gitChanges",
  marketplace: "agentic:marketplace",
  settings: "settings:title",
  simulator: "agentic:simulator",
};

export function AgentContent({ view }: { view: Exclude<AgentContentView, "chat"> }) {
  const { t } = useTranslation();
  return (
    <section className="vk-agent-content vk-fade" data-testid={`agent-view-${view}`}>
      <div className="vk-view-head vk-agent-content-head">
        <h1>{t(CONTENT_TITLES[view])}</h1>
        <span className="vk-header-fill" />
        <button type="button" className="vk-button" onClick={backToChat}>
          {t("agentic:backToChat")}
        </button>
      </div>
      <div className="vk-agent-content-body">
        {view === "settings" ? (
          <SettingsView />
        ) : view === "ci" ? (
          <CiPanel variant="view" />
        ) : view === "simulator" ? (
          <SimulatorPreviewPanel shown />
        ) : WORK_VIEWS[view] ? (
          WORK_VIEWS[view]()
        ) : (
          <div className="vk-empty-state">{t("common:notAvailableYet")}</div>
        )}
      </div>
    </section>
  );
}
