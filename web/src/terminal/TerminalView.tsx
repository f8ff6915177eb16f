// The centre "terminal" view: terminal tabs, each a tree of up to nine panes.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { invoke } from "../frame/bridge";
import {
  computeDeviceInfo,
  computeFeatureFlags,
  pandrelTerminalsEnabled,
  readDeviceEnvironment,
} from "../frame/device";
import { WINDOW_EVENTS } from "../frame/windowEvents";
import { useUiStore } from "../frame/uiStore";
import { useControlPanel } from "../services/controlPanel";
import { agentInfo } from "../services/agentCatalog";
import { NewTerminalDialog, type LocalChoice, type SshChoice } from "./NewTerminalDialog";
import { provisionAgent } from "./provision";
import { leafName, PaneArea } from "./PaneArea";
import { defaultTree, focusTarget, leaves, MAX_LEAVES, mergedTitle, type PaneNode, shownTerminals } from "./paneTree";
import { TabBar } from "./TabBar";
import { MobileKeyBar } from "./touch/MobileKeyBar";
import {
  endSession,
  loadView,
  openCliTerminal,
  type OpenCliDetail,
  openSshTerminal,
  openStartupTabs,
  saveView,
  syncRegistry,
} from "./tabActions";
import { freshTabId, nextTerminalTitle, type TerminalTab, useTabStore } from "../services/tabStore";
import {
  disposeTerminalsExcept,
  focusActiveTerminal,
  focusTerminal,
  lastFocusedIn,
  refocusIfLost,
  setActiveTerminalResolver,
} from "../services/terminalHosts";
import { panePropsOf, tabIds } from "./paneProps";
import { plusAction, remoteHint } from "./viewChoices";
import "./terminal.css";

const BANNER_MS = 4000;

// The folder new terminals start in when nothing else is asked for.
function defaultDirectory(): string | undefined {
  const cwd = (window as { __VLKR_OPEN_CWD?: unknown }).__VLKR_OPEN_CWD;
  return typeof cwd === "string" && cwd ? cwd : undefined;
}

// What a tab is called with several panes, and again with one.
function recomputeTitle(tree: PaneNode, tabs: TerminalTab[], emptyTitle: (n: number) => string): string | null {
  const all = leaves(tree);
  if (all.length > 1) {
    return (
      mergedTitle(
        all.map((l) => leafName(l, tabs)),
        all.length,
      ) ?? emptyTitle(all.length)
    );
  }
  return all[0]?.originalTitle ?? null;
}

export function TerminalView() {
  const { t } = useTranslation();
  const tabs = useTabStore((s) => s.tabs);
  const activeTabId = useTabStore((s) => s.activeTabId);
  const activePanel = useUiStore((s) => s.activePanel);
  const [trees, setTrees] = useState<Record<string, PaneNode>>(() => loadView()?.trees ?? {});
  const [splitTab, setSplitTab] = useState<string | null>(null);
  const [closing, setClosing] = useState<Set<string>>(new Set());
  const [dialogOpen, setDialogOpen] = useState(false);
  const device = useMemo(() => computeDeviceInfo(readDeviceEnvironment()), []);
  const flags = useMemo(() => computeFeatureFlags(device, pandrelTerminalsEnabled()), [device]);
  const controlPanel = useControlPanel((s) => s.configured);
  const [banner, setBanner] = useState<string | null>(null);
  const treesRef = useRef(trees);
  treesRef.current = trees;

  const treeOf = useCallback((tabId: string) => trees[tabId] ?? defaultTree(tabId), [trees]);

  // First mount: the tabs of this page before a reload, else the start-up tabs.
  useEffect(() => {
    let cancelled = false;
    const store = useTabStore.getState();
    if (store.tabs.length === 0) {
      const saved = loadView();
      if (saved && saved.tabs.length > 0) {
        useTabStore.setState({ tabs: saved.tabs, activeTabId: saved.activeTabId ?? saved.tabs.at(-1)!.id });
      } else if (device.isDesktop) {
        void openStartupTabs(defaultDirectory(), () => cancelled);
      }
    }
    if (!device.isDesktop) {
      store.removeTabs(
        useTabStore
          .getState()
          .tabs.filter((x) => x.type !== "ssh")
          .map((x) => x.id),
      );
    }
    return () => {
      cancelled = true;
    };
  }, [device]);

  useEffect(() => {
    saveView({ tabs, activeTabId, trees });
    syncRegistry(tabs, trees);
  }, [tabs, activeTabId, trees]);

  // A widget goes once no pane shows its terminal. Looked at after the current round of changes
  // has settled, so that a tab moved into a pane is never seen between leaving the bar and
  // arriving in the pane.
  useEffect(() => {
    const timer = setTimeout(() => {
      const ids = useTabStore.getState().tabs.map((x) => x.id);
      disposeTerminalsExcept(shownTerminals(ids, treesRef.current));
    }, 0);
    return () => clearTimeout(timer);
  }, [tabs, trees]);

  // The terminal that gets the keyboard when this view shows one: in the tab in front, the pane
  // that had it last, else the first.
  useEffect(
    () =>
      setActiveTerminalResolver(() => {
        const ui = useUiStore.getState();
        const store = useTabStore.getState();
        if (ui.viewMode !== "terminal" || ui.activePanel !== "terminal" || !store.activeTabId) return null;
        const ids = new Set(store.tabs.map((x) => x.id));
        const tree = treesRef.current[store.activeTabId] ?? defaultTree(store.activeTabId);
        return focusTarget(tree, ids, lastFocusedIn(store.activeTabId));
      }),
    [],
  );
  // Whatever brings a tab to the front (a new tab, a closed one, a click) hands it the keyboard.
  const shown = activePanel === "terminal";
  useEffect(() => {
    if (shown && activeTabId) focusActiveTerminal(false);
  }, [shown, activeTabId]);

  // Trees of tabs that went are dropped.
  useEffect(() => {
    const ids = new Set(tabs.map((x) => x.id));
    if (Object.keys(trees).some((id) => !ids.has(id))) {
      setTrees((all) => Object.fromEntries(Object.entries(all).filter(([id]) => ids.has(id))));
    }
  }, [tabs, trees]);

  const setTree = useCallback(
    (tabId: string, tree: PaneNode) => {
      setTrees((all) => ({ ...all, [tabId]: tree }));
      const state = useTabStore.getState();
      const tab = state.tabs.find((x) => x.id === tabId);
      if (!tab || tab.customTitle) return;
      const title = recomputeTitle(tree, state.tabs, (n) =>
        t("terminal:mergeTabs", { defaultValue: "Merge Tabs ({{n}})", n }),
      );
      if (title && title !== tab.title) state.updateTab(tabId, { title });
    },
    [t],
  );

  const openDialog = useCallback(() => setDialogOpen(true), []);

  const { sshSaved, readSaved } = useSavedServers();

  useEffect(() => {
    if (!banner) return;
    const timer = setTimeout(() => setBanner(null), BANNER_MS);
    return () => clearTimeout(timer);
  }, [banner]);
  const connectToBrowse = useCallback(() => setBanner(t("ssh:connectToBrowse", "Connect to browse")), [t]);

  const showSshPanel = () => {
    const ui = useUiStore.getState();
    ui.setLeftPanel("ssh");
    ui.setLeftPanelVisible(true);
  };

  const onPlus = useCallback(async () => {
    const action = plusAction({
      mobile: !device.isDesktop,
      localTerminals: flags.terminalLocalPty,
      sshTerminals: flags.terminalSsh,
      sshSaved: await readSaved(),
      controlPanel: useControlPanel.getState().configured,
    });
    if (action === "sshPanel") return showSshPanel();
    if (action === "connectBanner") return connectToBrowse();
    if (action === "dialog") return openDialog();
    const id = freshTabId();
    useTabStore.getState().addTab({ id, title: nextTerminalTitle(), cwd: defaultDirectory() || "~", type: "local" });
    focusTerminal(id, true);
  }, [device, flags, openDialog, readSaved, connectToBrowse]);

  useEffect(() => {
    const onCli = (e: Event) => {
      const detail = ((e as CustomEvent<OpenCliDetail | null>).detail ?? {}) as OpenCliDetail;
      const kind = detail.target?.kind;
      if (!device.isDesktop && kind !== "ssh" && kind !== "sshRepo") return openDialog();
      void openCliTerminal(detail, defaultDirectory()).then((id) => focusTerminal(id, true));
    };
    window.addEventListener(WINDOW_EVENTS.openCliTerminal, onCli);
    window.addEventListener(WINDOW_EVENTS.openNewTerminalDialog, openDialog);
    return () => {
      window.removeEventListener(WINDOW_EVENTS.openCliTerminal, onCli);
      window.removeEventListener(WINDOW_EVENTS.openNewTerminalDialog, openDialog);
    };
  }, [device, openDialog]);

  const createSsh = async (choice: SshChoice) => {
    try {
      const id = await openSshTerminal({
        connection: choice.connection,
        cwd: choice.connection.defaultPath || "~",
        agent: choice.agent,
        providerId: choice.providerId,
        modelId: choice.modelId,
      });
      setDialogOpen(false);
      focusTerminal(id, true);
    } catch (err) {
      // The dialog stays open for another try.
      console.warn("ssh_connect failed", err);
    }
  };

  const createLocal = async (choice: LocalChoice) => {
    if (!device.isDesktop) return connectToBrowse();
    const id = freshTabId();
    if (choice.agent) await provisionAgent(choice.agent, { kind: "local" }, choice.modelId);
    const store = useTabStore.getState();
    if (choice.agent) noteConflicts(choice.cwd, choice.agent);
    store.addTab({
      id,
      title: choice.agent ? agentInfo(choice.agent)!.name : nextTerminalTitle(),
      cwd: choice.cwd,
      type: "local",
      command: choice.agent,
      providerId: choice.providerId,
      modelId: choice.modelId,
    });
    useUiStore.getState().setActivePanel("terminal");
    setDialogOpen(false);
    focusTerminal(id, true);
  };
  const closeDialog = () => {
    setDialogOpen(false);
    focusActiveTerminal();
  };

  // Closing tabs ends their terminals, those of their own panes included.
  const closeTabs = (ids: string[]) => {
    for (const id of ids) {
      for (const leaf of leaves(treeOf(id))) {
        if (leaf.tabId === id || (!leaf.tabId && leaf.cwd !== undefined)) endSession(leaf.tabId ?? leaf.id);
      }
      useTabStore.getState().removeByTab(id);
    }
    useTabStore.getState().removeTabs(ids);
    if (splitTab && ids.includes(splitTab)) setSplitTab(null);
    focusActiveTerminal();
  };
  const focusTab = (id: string) => {
    const tree = treesRef.current[id] ?? defaultTree(id);
    focusTerminal(focusTarget(tree, tabIds(), lastFocusedIn(id)), true);
  };

  const paneProps = (tab: TerminalTab) =>
    panePropsOf(tab, {
      tree: treeOf(tab.id),
      trees,
      treesRef,
      tabs,
      splitTab,
      closing,
      setClosing,
      setTree,
      closeTabs,
    });

  const paneCounts = Object.fromEntries(tabs.map((x) => [x.id, leaves(treeOf(x.id)).length]));
  const splitLeaves = splitTab ? leaves(treeOf(splitTab)).length : 0;

  return (
    <div className="terminal-view" hidden={activePanel !== "terminal"}>
      <TabBar
        tabs={tabs}
        activeTabId={activeTabId}
        paneCounts={paneCounts}
        onActivate={(id) => {
          useTabStore.getState().setActiveTab(id);
          focusTab(id);
        }}
        onClose={closeTabs}
        onRename={(id, title) => {
          useTabStore.getState().updateTab(id, { customTitle: title });
          refocusIfLost();
        }}
        onReorder={(from, to) => useTabStore.getState().reorderTabs(from, to)}
        onNewPane={(id) => {
          useTabStore.getState().setActiveTab(id);
          setSplitTab(id);
          focusTab(id);
        }}
        onPlus={() => void onPlus()}
        onBack={device.isDesktop ? undefined : () => useUiStore.getState().setActivePanel("ssh-sessions")}
      />
      {banner && (
        <div className="vk-term-banner" role="alert">
          {banner}
        </div>
      )}
      {splitTab && (
        <div className="vk-split-bar">
          <span>
            {splitLeaves}/{MAX_LEAVES}
          </span>
          <button
            type="button"
            className="vk-button"
            onClick={() => {
              setSplitTab(null);
              focusActiveTerminal();
            }}
          >
            {t("terminal:done", "Done")}
          </button>
        </div>
      )}
      <div className="vk-tab-bodies">
        {tabs.map((tab) => (
          <div key={tab.id} className="vk-tab-body" data-tab-body={tab.id} hidden={tab.id !== activeTabId}>
            <PaneArea {...paneProps(tab)} />
          </div>
        ))}
        {tabs.length === 0 &&
          (device.isDesktop ? (
            <LocalEmptyState onPlus={() => void onPlus()} onSshPanel={showSshPanel} />
          ) : (
            <RemoteEmptyState hint={remoteHint(sshSaved, controlPanel)} />
          ))}
      </div>
      {!device.isDesktop && tabs.length > 0 && <MobileKeyBar />}
      {dialogOpen && (
        <NewTerminalDialog
          defaultDir={defaultDirectory()}
          localAvailable={device.canUseLocalPTY}
          onCreateLocal={createLocal}
          onCreateSsh={createSsh}
          onClose={closeDialog}
        />
      )}
    </div>
  );
}

// An agent already running in the folder: the new one opens anyway, and says so.
function noteConflicts(cwd: string, agent: string) {
  const conflicts = useTabStore.getState().findConflicts(cwd, agent);
  if (conflicts.length > 0) {
    window.dispatchEvent(
      new CustomEvent(WINDOW_EVENTS.appToast, {
        detail: {
          message: `${agentInfo(agent)!.name} already active in ${conflicts.map((c) => c.cwd).join(", ")} — opened another anyway`,
          type: "info",
        },
      }),
    );
  }
}

// Whether any server is saved decides what "+" and the empty view offer.
function useSavedServers() {
  const [sshSaved, setSshSaved] = useState(false);
  const readSaved = useCallback(async () => {
    const saved = await invoke<unknown[]>("get_ssh_connections").catch(() => []);
    const any = Array.isArray(saved) && saved.length > 0;
    setSshSaved(any);
    return any;
  }, []);
  useEffect(() => {
    void readSaved();
    const onChange = () => void readSaved();
    window.addEventListener(WINDOW_EVENTS.sshConnectionsChanged, onChange);
    return () => window.removeEventListener(WINDOW_EVENTS.sshConnectionsChanged, onChange);
  }, [readSaved]);
  return { sshSaved, readSaved };
}

// A desktop without tabs: a new terminal, or a server to save.
function LocalEmptyState({ onPlus, onSshPanel }: { onPlus(): void; onSshPanel(): void }) {
  const { t } = useTranslation();
  return (
    <div className="vk-term-empty">
      <button type="button" className="vk-button primary" onClick={onPlus}>
        {t("terminal:newTerminal", "New Terminal")}
      </button>
      <button type="button" className="vk-button" onClick={onSshPanel}>
        {t("ssh:addSshHost", "Add SSH host")}
      </button>
      <p>{t("ssh:addSshHostHint", "Save a server to open remote terminals.")}</p>
      <p>{t("ssh:addWorkspaceHint", "Or open a folder as a workspace.")}</p>
    </div>
  );
}

// Phones and tablets reach terminals only remotely: the empty view points the way there.
function RemoteEmptyState({ hint }: { hint: "ssh" | "pandrel" | "addHost" }) {
  const { t } = useTranslation();
  const openSsh = () => useUiStore.getState().setActivePanel("ssh");
  return (
    <div className="vk-term-empty">
      <h3>{t("ssh:remoteTerminal", "Remote terminal")}</h3>
      {hint === "addHost" ? (
        <p>{t("ssh:addSshHostHint", "Save a server to open remote terminals.")}</p>
      ) : (
        <>
          <p>
            {hint === "ssh"
              ? t("terminal:connectViaSsh", "Connect via SSH")
              : t("terminal:connectViaPandrel", "Connect via Pandrel")}
            {t("terminal:toGetStarted", " to get started.")}
          </p>
          <button type="button" className="vk-button primary" onClick={openSsh}>
            {t("terminal:openSsh", "Open SSH")}
          </button>
        </>
      )}
    </div>
  );
}
