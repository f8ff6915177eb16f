// What a terminal tab's pane area is handed: its tree and what each pane's controls do (split,
// a new session, a tab moved or pointed at, close, rename, resize). The keyboard follows.
import type { Dispatch, MutableRefObject, SetStateAction } from "react";
import {
  defaultTree,
  focusTarget,
  leafTerminal,
  leaves,
  minShare,
  newLeafId,
  type PaneLeaf,
  type PaneNode,
  removeLeaf,
  resizeDivider,
  type Side,
  splitLeaf,
  splitRoot,
  successorLeaf,
  updateLeaf,
} from "./paneTree";
import { endSession } from "./tabActions";
import { nextTerminalTitle, type TerminalTab, useTabStore } from "../services/tabStore";
import { focusActiveTerminal, focusTerminal, refocusIfLost } from "../services/terminalHosts";

const CLOSE_ANIMATION_MS = 260;

export const tabIds = () => new Set(useTabStore.getState().tabs.map((x) => x.id));

export interface PaneContext {
  tree: PaneNode;
  trees: Record<string, PaneNode>;
  treesRef: MutableRefObject<Record<string, PaneNode>>;
  tabs: TerminalTab[];
  splitTab: string | null;
  closing: Set<string>;
  setClosing: Dispatch<SetStateAction<Set<string>>>;
  setTree(tabId: string, tree: PaneNode): void;
  closeTabs(ids: string[]): void;
}

export function panePropsOf(tab: TerminalTab, ctx: PaneContext) {
  const { tree, trees, treesRef, tabs, splitTab, closing, setClosing, setTree, closeTabs } = ctx;
  const leafTab = { id: tab.id, cwd: tab.cwd, command: tab.command };
  const pending = (): PaneLeaf => ({ kind: "leaf", id: newLeafId(tab.id), pending: true });
  // The first split keeps the tab's own title for when it is one pane again.
  const remember = (node: PaneNode): PaneNode =>
    leaves(node).length === 1 && !trees[tab.id]
      ? updateLeaf(node, `${tab.id}-main`, { originalTitle: tab.title })
      : node;
  return {
    tab,
    tree,
    tabs,
    splitMode: splitTab === tab.id,
    closing,
    // The pane that was split keeps the keyboard while the new one waits for a choice.
    onSplit: (leafId: string, side: Side) => {
      const split = leaves(tree).find((l) => l.id === leafId);
      setTree(tab.id, splitLeaf(remember(tree), leafId, side, pending(), `${tab.id}-c${Date.now()}`, leafTab));
      focusTerminal(
        split ? (leafTerminal(split, tabIds()) ?? (split.id === `${tab.id}-main` ? tab.id : null)) : null,
        true,
      );
    },
    onSplitRoot: (side: "above" | "below") => {
      setTree(tab.id, splitRoot(remember(tree), side, pending(), `${tab.id}-c${Date.now()}`));
      focusActiveTerminal();
    },
    onNewSession: (leafId: string) => {
      setTree(
        tab.id,
        updateLeaf(tree, leafId, { pending: false, cwd: "~", tabId: undefined, originalTitle: nextTerminalTitle() }),
      );
      focusTerminal(leafId, true);
    },
    onMoveTab: (leafId: string, otherId: string) => {
      const store = useTabStore.getState();
      const other = store.tabs.find((x) => x.id === otherId);
      if (!other) return;
      setTree(
        tab.id,
        updateLeaf(tree, leafId, {
          pending: false,
          tabId: undefined,
          id: other.id,
          cwd: other.cwd,
          command: other.command,
          commandArgs: other.commandArgs,
          originalTitle: other.title,
          customTitle: other.customTitle,
        }),
      );
      // Its registry entries follow it; its terminal keeps running under the same id.
      for (const e of store.runningAgents.filter((x) => x.tabId === other.id)) {
        store.upsertSession({ sessionKey: e.sessionKey, tabId: tab.id, paneId: other.id });
      }
      store.removeTab(other.id);
      store.setActiveTab(tab.id);
      focusTerminal(other.id, true);
    },
    onPointAt: (leafId: string, otherId: string) => {
      setTree(tab.id, updateLeaf(tree, leafId, { tabId: otherId }));
      focusTerminal(otherId, true);
    },
    onClosePane: (leafId: string) => {
      const all = leaves(tree);
      if (all.length <= 1) return closeTabs([tab.id]);
      const leaf = all.find((l) => l.id === leafId);
      const terminalId = leaf?.tabId === tab.id ? tab.id : leaf && !leaf.tabId ? leaf.id : null;
      if (terminalId) {
        useTabStore.getState().markExited(terminalId);
        endSession(terminalId);
      }
      // The pane that takes its room takes the keyboard too.
      const ids = tabIds();
      const next = successorLeaf(tree, leafId);
      const rest = removeLeaf(tree, leafId);
      focusTerminal((next && leafTerminal(next, ids)) ?? (rest ? focusTarget(rest, ids) : null), true);
      setClosing((s) => new Set(s).add(leafId));
      setTimeout(() => {
        setClosing((s) => {
          const next = new Set(s);
          next.delete(leafId);
          return next;
        });
        const current = treesRef.current[tab.id] ?? defaultTree(tab.id);
        const rest = removeLeaf(current, leafId);
        if (rest) setTree(tab.id, rest);
      }, CLOSE_ANIMATION_MS);
    },
    onRenamePane: (leafId: string, title: string | undefined) => {
      setTree(tab.id, updateLeaf(tree, leafId, { customTitle: title }));
      refocusIfLost();
    },
    onResize: (containerId: string, index: number, delta: number) =>
      setTree(
        tab.id,
        resizeDivider(treesRef.current[tab.id] ?? tree, containerId, index, delta, minShare(leaves(tree).length)),
      ),
  };
}
