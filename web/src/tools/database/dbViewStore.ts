// What the panel asks the centre to show: the query view of a connection, or of one of its tables.
import { create } from "zustand";
import { useUiStore } from "../../frame/uiStore";

export const DB_QUERY_VIEW = "database-query";

export interface DbQueryTarget {
  connId: string;
  name: string;
  db_type: string;
  database: string;
  table?: string;
  // A new request each time, so opening the same table again runs its query again.
  seq: number;
}

interface DbViewState {
  target: DbQueryTarget | null;
  open(target: Omit<DbQueryTarget, "seq">): void;
  close(): void;
}

let seq = 0;

export const useDbViewStore = create<DbViewState>()((set) => ({
  target: null,
  open(target) {
    seq += 1;
    set({ target: { ...target, seq } });
    useUiStore.getState().setActivePanel(DB_QUERY_VIEW);
  },
  close() {
    set({ target: null });
  },
}));
