// The control panel's projects as the projects list loaded them, and the one chosen; the boards
// views read the same store.
import { create } from "zustand";

export interface PmLangValue {
  title?: string | null;
  [k: string]: unknown;
}

export interface PmProject {
  id?: string | number;
  title?: string | null;
  status?: string | null;
  progress?: number | null;
  langValue?: PmLangValue | null;
  langValues?: PmLangValue[] | null;
  [k: string]: unknown;
}

export interface ProjectsState {
  projects: PmProject[];
  selectedProject: PmProject | null;
  loading: boolean;
  error: string | null;
  setProjects(projects: PmProject[]): void;
  setSelectedProject(project: PmProject | null): void;
  setLoading(loading: boolean): void;
  setError(error: string | null): void;
}

export const useProjectsStore = create<ProjectsState>()((set) => ({
  projects: [],
  selectedProject: null,
  loading: false,
  error: null,
  setProjects: (projects) => set({ projects }),
  setSelectedProject: (selectedProject) => set({ selectedProject }),
  setLoading: (loading) => set({ loading }),
  setError: (error) => set({ error }),
}));

// The store under the name the boards views import it by.
export const ProjectsStore = useProjectsStore;
