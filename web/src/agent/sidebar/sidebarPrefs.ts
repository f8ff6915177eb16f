// The sidebar's own presentation state, kept in five settings: the subagent switch, folded
// groups, pins, hides and the "More" section. Read once per page; whatever the user changed
// before the read came back wins over the stored value.
import { create } from "zustand";
import { loadSetting, parseBool, parseJsonArray, parseJsonObject, saveSetting } from "../../frame/settings";
import { keptIds, putFirst, without } from "./sessions";

type PrefKey = "hideSubagents" | "collapsed" | "pinned" | "hidden" | "moreOpen";

interface SidebarPrefsState {
  loaded: boolean;
  hideSubagents: boolean;
  collapsed: Record<string, boolean>;
  pinned: string[];
  hidden: string[];
  moreOpen: boolean;
  touched: Partial<Record<PrefKey, true>>;

  load(): Promise<void>;
  setHideSubagents(on: boolean): void;
  toggleGroup(key: string): void;
  pin(id: string): void;
  unpin(id: string): void;
  hide(id: string): void;
  unhide(id: string): void;
  setMoreOpen(open: boolean): void;
}

const initial = () => ({
  loaded: false,
  hideSubagents: false,
  collapsed: {} as Record<string, boolean>,
  pinned: [] as string[],
  hidden: [] as string[],
  moreOpen: false,
  touched: {} as Partial<Record<PrefKey, true>>,
});

function foldedGroups(raw: Record<string, unknown>): Record<string, boolean> {
  const out: Record<string, boolean> = {};
  for (const [k, v] of Object.entries(raw)) if (v === true) out[k] = true;
  return out;
}

let loading: Promise<void> | null = null;

export const useSidebarPrefs = create<SidebarPrefsState>()((set, get) => {
  const change = (key: PrefKey, fields: Partial<SidebarPrefsState>) =>
    set({ ...fields, touched: { ...get().touched, [key]: true } });
  return {
    ...initial(),

    load() {
      loading ??= (async () => {
        const [hideSubagents, collapsed, pinned, hidden, moreOpen] = await Promise.all([
          loadSetting("agenticHideSubagents", parseBool, false),
          loadSetting("agenticCollapsedGroups", parseJsonObject, {}),
          loadSetting<unknown>("agenticPinnedIds", parseJsonArray, []),
          loadSetting<unknown>("agenticHiddenIds", parseJsonArray, []),
          loadSetting("agenticNavMoreOpen", parseBool, false),
        ]);
        const touched = get().touched;
        set({
          loaded: true,
          ...(touched.hideSubagents ? {} : { hideSubagents }),
          ...(touched.collapsed ? {} : { collapsed: foldedGroups(collapsed) }),
          ...(touched.pinned ? {} : { pinned: keptIds(pinned) }),
          ...(touched.hidden ? {} : { hidden: keptIds(hidden) }),
          ...(touched.moreOpen ? {} : { moreOpen }),
        });
      })();
      return loading;
    },
    setHideSubagents(on) {
      change("hideSubagents", { hideSubagents: on });
      saveSetting("agenticHideSubagents", on);
    },
    toggleGroup(key) {
      const collapsed = { ...get().collapsed };
      if (collapsed[key]) delete collapsed[key];
      else collapsed[key] = true;
      change("collapsed", { collapsed });
      saveSetting("agenticCollapsedGroups", collapsed);
    },
    pin(id) {
      const pinned = putFirst(get().pinned, id);
      change("pinned", { pinned });
      saveSetting("agenticPinnedIds", pinned);
    },
    unpin(id) {
      const pinned = without(get().pinned, id);
      change("pinned", { pinned });
      saveSetting("agenticPinnedIds", pinned);
    },
    hide(id) {
      const hidden = putFirst(get().hidden, id);
      change("hidden", { hidden });
      saveSetting("agenticHiddenIds", hidden);
    },
    unhide(id) {
      const hidden = without(get().hidden, id);
      change("hidden", { hidden });
      saveSetting("agenticHiddenIds", hidden);
    },
    setMoreOpen(open) {
      change("moreOpen", { moreOpen: open });
      saveSetting("agenticNavMoreOpen", open);
    },
  };
});

export function resetSidebarPrefsForTests(): void {
  loading = null;
  useSidebarPrefs.setState(initial());
}
