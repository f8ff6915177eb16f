// The left panel "projects": the projects list; a choice opens the project-management view, and
// a drawer gets out of its way.
import { ProjectsList } from "./ProjectsList";
import { currentDeviceInfo } from "../../frame/device";
import { useUiStore } from "../../frame/uiStore";
import { leftPanelIsDrawer } from "../../services/panels";
import "./projectsBoards.css";

// The list is drawn only while this panel is the one shown in terminal mode: every left panel
// stays mounted, and agent mode draws the same list as a view of its own.
export function ProjectsPanel() {
  const shown = useUiStore((s) => s.leftPanel === "projects" && s.viewMode === "terminal");
  if (!shown) return null;
  return (
    <div
      className="vk-pm-panel"
      onClickCapture={(e) => {
        const row = (e.target as Element).closest("[data-testid=project-row]");
        if (row && leftPanelIsDrawer(currentDeviceInfo())) useUiStore.getState().setLeftPanelVisible(false);
      }}
    >
      <ProjectsList />
    </div>
  );
}
