// What the session history adds to the chat view's state: the listed sessions, the paging of
// each conversation's transcript, the open child session and its siblings, the agent's models,
// and the local sessions panel.
import { create } from "zustand";
import type { LocalModel } from "../composer/models";

// A session of the agent's own store (`cli_list_sessions` and its SSH form).
export interface CliSession {
  id: string;
  title?: string;
  updated_at?: number;
  model?: string | null;
  agent?: string | null;
  parent_id?: string | null;
  child_count?: number | null;
  cost?: number | null;
  running?: boolean;
  auto_approve?: boolean;
  archived?: boolean;
}

export interface PageState {
  hasMore: boolean;
  loaded: number;
  loadingOlder: boolean;
}

export interface OpenChild {
  id: string;
  parentId: string;
  agent: string;
  title: string;
}

export interface HistoryState {
  listed: CliSession[];
  listedAgent: string;
  listLoading: boolean;
  pages: Record<string, PageState>;
  loadingFirst: string | null;
  openChild: OpenChild | null;
  rootParent: string | null;
  children: CliSession[];
  models: LocalModel[];
  modelsLoading: boolean;
  modelError: string;
  panelOpen: boolean;
}

export const initialHistory = (): HistoryState => ({
  listed: [],
  listedAgent: "",
  listLoading: false,
  pages: {},
  loadingFirst: null,
  openChild: null,
  rootParent: null,
  children: [],
  models: [],
  modelsLoading: false,
  modelError: "",
  panelOpen: false,
});

export const useHistoryStore = create<HistoryState>()(() => initialHistory());
