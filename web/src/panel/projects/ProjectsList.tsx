// The control panel's projects (content view "projects"): search, the two tiles and one row per
// project; choosing one hands it to the boards views.
import { useCallback, useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { useUiStore } from "../../frame/uiStore";
import { ProjectManagementClient } from "./projectManagementClient";
import {
  failureText,
  filterProjects,
  projectTiles,
  projectTitle,
  readProjectsAnswer,
  statusIcon,
} from "./projectsModel";
import { useProjectsStore } from "./projectsStore";
import "./projects.css";

// Loads the list into the store; the error stays there, the list shows only its own states.
export async function loadProjects(client = ProjectManagementClient): Promise<void> {
  const st = useProjectsStore.getState();
  st.setLoading(true);
  st.setError(null);
  try {
    const r = readProjectsAnswer(await client.getProjects());
    if ("projects" in r) st.setProjects(r.projects);
    else st.setError(r.error);
  } catch (err) {
    st.setError(failureText(err));
  } finally {
    st.setLoading(false);
  }
}

export function ProjectsList() {
  const { t } = useTranslation();
  const { projects, loading, selectedProject, setSelectedProject } = useProjectsStore();
  const [query, setQuery] = useState("");
  const refresh = useCallback(() => void loadProjects(), []);
  useEffect(refresh, [refresh]);
  const shown = filterProjects(projects, query);
  const tiles = projectTiles(projects);

  return (
    <div className="vk-ag-projects" data-testid="agent-projects">
      <div className="vk-ag-projects-head">
        <strong className="vk-ag-projects-title">{t("agentWork:projectsHeader")}</strong>
        <span className="vk-header-fill" />
        <button
          type="button"
          className={`vk-icon-button${loading ? " vk-spin" : ""}`}
          aria-label={t("agentWork:refresh")}
          title={t("agentWork:refresh")}
          onClick={refresh}
        >
          ⟳
        </button>
      </div>
      <input
        type="search"
        className="vk-input"
        placeholder={`${t("common:search")}...`}
        aria-label={t("common:search")}
        value={query}
        onChange={(e) => setQuery(e.target.value)}
      />
      {loading ? (
        <div className="vk-empty-state">
          <span className="vk-spinner" role="status" aria-label={t("agentWork:loading")} />
        </div>
      ) : projects.length === 0 ? (
        <div className="vk-empty-state">{t("ai:noProjects")}</div>
      ) : (
        <>
          <div className="vk-ag-tiles">
            <div className="vk-ag-tile" data-testid="projects-total">
              <strong>{tiles.total}</strong>
              <span>{t("common:total")}</span>
            </div>
            <div className="vk-ag-tile" data-testid="projects-active">
              <strong>{tiles.active}</strong>
              <span>{t("common:active")}</span>
            </div>
          </div>
          <ul className="vk-ag-project-list">
            {shown.map((p, i) => {
              const icon = statusIcon(p.status);
              const chosen =
                selectedProject !== null && selectedProject.id !== undefined && selectedProject.id === p.id;
              return (
                <li key={String(p.id ?? i)}>
                  <button
                    type="button"
                    className={`vk-ag-project${chosen ? " vk-ag-project-on" : ""}`}
                    aria-pressed={chosen}
                    data-testid="project-row"
                    onClick={() => {
                      setSelectedProject(p);
                      useUiStore.getState().setActivePanel("project-management");
                    }}
                  >
                    <span style={{ color: icon.color }} aria-hidden="true">
                      {icon.glyph}
                    </span>
                    <span className="vk-ag-project-title">{projectTitle(p) ?? t("agentWork:untitled")}</span>
                    {typeof p.progress === "number" && <span className="vk-ag-project-progress">{p.progress}%</span>}
                  </button>
                </li>
              );
            })}
          </ul>
        </>
      )}
      <div className="vk-ag-projects-foot" data-testid="projects-footer">
        <span className={`vk-ag-dot ${projects.length > 0 ? "vk-ag-dot-on" : "vk-ag-dot-off"}`} aria-hidden="true" />
        {projects.length > 0 ? t("agentWork:projectCount", { count: projects.length }) : t("agentWork:disconnected")}
      </div>
    </div>
  );
}
