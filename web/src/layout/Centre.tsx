// The centre of terminal mode: the terminal view is always mounted, the editor once it was
// first used, and every other view while it is the chosen one.
import { Suspense, useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { useUiStore } from "../frame/uiStore";
import { TerminalView } from "../terminal/TerminalView";
import { saveActiveFile } from "../terminal/editorStore";
import { LazyFileEditor } from "../terminal/lazyEditor";
import { WINDOW_EVENTS } from "../frame/windowEvents";
import { SshPanel } from "../terminal/ssh/SshPanel";
import { GitPanel } from "../terminal/git/GitPanel";
import { GitGraphView, GitHistoryView } from "../terminal/git/GitViews";
import { SettingsView } from "../settings/SettingsView";
import { CrossAiView } from "../tools/crossai/CrossAiView";
import { showTerminal } from "../services/navigation";
import { AboutView } from "../ui/UpdateViews";
import { useDeviceInfo } from "../frame/device";
import { SftpBrowser } from "../panel/mobile/SftpBrowser";
import { RepoGitView } from "../panel/mobile/RepoGitView";
import { DbQueryView } from "../tools/database/DbQueryView";
import { DB_QUERY_VIEW } from "../tools/database/dbViewStore";
import { SshSessionsView } from "../agent/ssh-sessions/SshSessionsView";
// the control panel's projects: to-dos and kanban boards
import { ProjectManagementView } from "../panel/projects/ProjectManagementView";

function AboutFrame() {
  return <AboutView onBack={showTerminal} />;
}

function EmptyView({ id }: { id: string }) {
  const { t } = useTranslation();
  return (
    <div className="vk-view vk-fade" data-testid={`view-${id}`}>
      <div className="vk-empty-state">{t("common:notAvailableYet")}</div>
    </div>
  );
}

function Editor() {
  return (
    <Suspense fallback={null}>
      <LazyFileEditor />
    </Suspense>
  );
}

export function Centre() {
  const active = useUiStore((s) => s.activePanel);
  // Phones and tablets have no local tools: their file and git views go through the control panel.
  const mobile = useDeviceInfo().isMobile;
  const [editorUsed, setEditorUsed] = useState(active === "editor");
  useEffect(() => {
    if (active === "editor") setEditorUsed(true);
  }, [active]);
  // Cmd/Ctrl+S saves the active file wherever the keyboard is.
  useEffect(() => {
    window.addEventListener(WINDOW_EVENTS.editorSave, saveActiveFile);
    return () => window.removeEventListener(WINDOW_EVENTS.editorSave, saveActiveFile);
  }, []);
  return (
    <main className="vk-centre" data-testid="centre" data-view={active}>
      <div className="vk-centre-slot" hidden={active !== "terminal"} onContextMenu={(e) => e.preventDefault()}>
        <TerminalView />
      </div>
      {editorUsed && (
        <div className="vk-centre-slot" hidden={active !== "editor"}>
          <Editor />
        </div>
      )}
      {active === "settings" && <SettingsView />}
      {active === "about" && <AboutFrame />}
      {/* Phones and tablets reach the saved SSH connections as a view of their own. */}
      {active === "ssh" && (
        <div className="vk-view vk-fade" data-testid="view-ssh">
          <SshPanel />
        </div>
      )}
      {active === "git" && (
        <div className="vk-view vk-fade" data-testid="view-git">
          {mobile ? <RepoGitView /> : <GitPanel />}
        </div>
      )}
      {active === "ftp" && mobile && (
        <div className="vk-view vk-fade" data-testid="view-ftp">
          <SftpBrowser />
        </div>
      )}
      {active === "cross-ai" && (
        <div className="vk-view vk-fade" data-testid="view-cross-ai">
          <CrossAiView />
        </div>
      )}
      {active === DB_QUERY_VIEW && <DbQueryView />}
      {active === "ssh-sessions" && <SshSessionsView />}
      {active === "git-history" && <GitHistoryView />}
      {active === "git-graph" && <GitGraphView />}
      {active === "project-management" && <ProjectManagementView />}
      {![
        "terminal",
        "editor",
        "settings",
        "about",
        "ssh",
        "git",
        "git-history",
        "git-graph",
        "cross-ai",
        DB_QUERY_VIEW,
        "ssh-sessions",
        "project-management",
      ].includes(active) &&
        !(active === "ftp" && mobile) && <EmptyView id={active} />}
    </main>
  );
}
