// What a repository's card does: sync, push, commit (then push), branches, the history views,
// a terminal on the host and a commit written by an agent CLI. Each step tells the outcome in
// the panel's toasts and reads the repository again.
import type { RefObject } from "react";
import { invoke } from "../../frame/bridge";
import { currentDeviceInfo } from "../../frame/device";
import { useUiStore } from "../../frame/uiStore";
import { leftPanelIsDrawer } from "../../services/panels";
import { freshTabId, useTabStore } from "../../services/tabStore";
import { focusTerminal } from "../../services/terminalHosts";
import type { SshConnection } from "../explorer/remote";
import { loadConnections } from "../../services/sshConnections";
import { commitInstruction, promptArgsOf, remoteAgentLine, type RepoCard } from "./gitModel";
import { requestViewFocus } from "./gitRepoSource";
import { useRemoteRepoStore } from "../../services/remoteRepoStore";

const REMOTE_AGENT_DELAY_MS = 3000;

export type ToastKind = "info" | "success" | "error";
export type FocusAfter = "message" | "push" | "branches";
export type CardBusy = "" | "commit" | "push";
export interface Focusable {
  disabled: boolean;
  focus(): void;
}

// Where the keyboard goes once a card shows an action's outcome: the first place the action
// leads to that is there and enabled (after a commit whose push failed the field is gone with
// the files, and the push button is next).
export function focusTarget(after: FocusAfter, places: Record<FocusAfter, Focusable | null>): Focusable | null {
  const order: Record<FocusAfter, FocusAfter[]> = {
    message: ["message", "push"],
    push: ["push"],
    branches: ["branches"],
  };
  return order[after].map((k) => places[k]).find((el) => !!el && !el.disabled) ?? null;
}

export const errText = (err: unknown) => (err instanceof Error ? err.message : String(err));

async function connectionOf(card: RepoCard): Promise<SshConnection> {
  const c = (await loadConnections()).find((x) => x.id === card.sshConnectionId);
  if (!c) throw new Error("SSH connection not found");
  return c;
}

async function connectSsh(c: SshConnection, cwd: string): Promise<string> {
  return invoke<string>("ssh_connect", {
    config: {
      host: c.host,
      port: c.port,
      username: c.username,
      authType: c.authType || "password",
      keyPath: c.keyPath ?? null,
      passphrase: c.passphrase ?? null,
    },
    cwd,
    cols: null,
    rows: null,
  });
}

function addSshTab(c: SshConnection, sessionId: string, id: string, title: string, cwd: string) {
  const tabs = useTabStore.getState();
  tabs.addTab({ id, type: "ssh", title, cwd, command: `ssh-${sessionId}`, sshConnectionId: c.id });
  tabs.setSSHConnectionInfo(id, {
    host: c.host,
    port: c.port,
    username: c.username,
    password: c.passphrase ?? null,
    keyPath: c.keyPath ?? null,
    name: c.name,
  });
  useUiStore.getState().setActivePanel("terminal");
  focusTerminal(id, true);
}

export interface CardContext {
  card: RepoCard;
  t(key: string): string;
  message: string;
  busy: CardBusy;
  branches: string[] | null;
  setMessage(m: string): void;
  setBusy(b: CardBusy): void;
  setBranches(b: string[] | null): void;
  setFocusAfter(f: FocusAfter): void;
  branchesRef: RefObject<HTMLButtonElement | null>;
  toast(repo: string, message: string, kind: ToastKind): void;
  refreshLocal(): Promise<void>;
}

export function cardActions(ctx: CardContext) {
  const { card, t, message, busy, branches, setMessage, setBusy, setBranches, setFocusAfter, branchesRef } = ctx;
  const { refreshLocal } = ctx;
  const remote = card.kind === "remote";
  const store = useRemoteRepoStore.getState;
  const say = (m: string, k: ToastKind) => ctx.toast(card.name, m, k);
  const refresh = () => (remote ? store().fetchStatus(card.sshConnectionId, card.path) : refreshLocal());

  const sync = async () => {
    say("Syncing...", "info");
    try {
      if (remote) await store().sync(card.sshConnectionId, card.path);
      else await invoke("git_sync", { dir: card.path });
      say("Sync completed.", "success");
    } catch (err) {
      say(`Sync failed: ${errText(err)}`, "error");
    }
    await refresh();
  };

  const push = async () => {
    setBusy("push");
    say("Pushing...", "info");
    try {
      if (remote) await store().push(card.sshConnectionId, card.path);
      else await invoke("git_push", { dir: card.path });
      say("Push completed.", "success");
    } catch (err) {
      say(`Push failed: ${errText(err)}`, "error");
    }
    setBusy("");
    await refresh();
    setFocusAfter("push");
  };

  const commit = async () => {
    const text = message.trim();
    if (!text || busy) return;
    setBusy("commit");
    say("Committing...", "info");
    try {
      if (remote) {
        await store().commit(card.sshConnectionId, card.path, text);
      } else {
        const res = await invoke<{ success: boolean; output: string }>("git_commit", { dir: card.path, message: text });
        if (!res?.success) {
          say(`Commit failed: ${res?.output ?? ""}`, "error");
          setBusy("");
          setFocusAfter("message");
          return;
        }
      }
      setMessage("");
      await refresh();
      say("Commit successful! Pushing...", "info");
      try {
        if (remote) await store().push(card.sshConnectionId, card.path);
        else await invoke("git_push", { dir: card.path });
        say("Pushed to remote.", "success");
      } catch (err) {
        say(`Push failed: ${errText(err)}`, "error");
      }
    } catch (err) {
      say(`Error: ${errText(err)}`, "error");
    }
    setBusy("");
    await refresh();
    setFocusAfter("message");
  };

  const openBranches = async () => {
    if (branches) {
      setBranches(null);
      return;
    }
    try {
      setBranches(
        remote
          ? await store().getBranches(card.sshConnectionId, card.path)
          : await invoke<string[]>("git_branch_list", { dir: card.path }),
      );
    } catch (err) {
      say(`Switch failed: ${errText(err)}`, "error");
    }
  };
  const closeBranches = () => {
    setBranches(null);
    branchesRef.current?.focus();
  };
  // The card's own kind decides: a local repository may sit at a path a host also has.
  const switchTo = async (branch: string) => {
    setBranches(null);
    setFocusAfter("branches");
    try {
      if (remote) await store().switchBranch(card.sshConnectionId, card.path, branch);
      else await invoke("git_switch_branch", { dir: card.path, branch });
    } catch (err) {
      say(`Switch failed: ${errText(err)}`, "error");
    }
    await refreshLocal();
    await store().refreshAll();
  };

  const openView = (view: "git-history" | "git-graph") => {
    const ui = useUiStore.getState();
    ui.setGitRepoPath(card.path);
    ui.setGitSshConnId(card.sshConnectionId);
    ui.setActivePanel(view);
    // A drawer would go on covering the view the user asked to see.
    if (leftPanelIsDrawer(currentDeviceInfo())) ui.setLeftPanelVisible(false);
    requestViewFocus(view);
  };

  const remoteTerminal = async () => {
    try {
      const c = await connectionOf(card);
      const session = await connectSsh(c, card.path);
      addSshTab(c, session, freshTabId("ssh-"), `${card.name} (git)`, card.path);
    } catch (err) {
      say(`${t("ssh:remoteTerminal")}: ${errText(err)}`, "error");
    }
  };

  const commitVia = async (agentKey: string, agentName: string) => {
    const instruction = commitInstruction(message);
    let promptArgs: string[];
    try {
      promptArgs = promptArgsOf(await invoke("cli_capabilities", { agent: agentKey, promptArgs: true }));
    } catch (err) {
      say(`Error: ${errText(err)}`, "error");
      return;
    }
    if (!remote) {
      say(`Starting ${agentKey}...`, "info");
      const tabId = freshTabId("agent-");
      useTabStore.getState().addTab({
        id: tabId,
        type: "agent",
        title: `${agentKey} Commit`,
        cwd: card.path,
        command: agentKey,
        commandArgs: [...promptArgs, instruction],
        onExit: () => {
          say("Process completed, refreshing...", "info");
          void refreshLocal();
        },
      });
      useUiStore.getState().setActivePanel("terminal");
      focusTerminal(tabId, true);
      say(`${agentKey} opened with commit instructions`, "success");
      setMessage("");
      return;
    }
    say(`Starting ${agentName}...`, "info");
    try {
      const c = await connectionOf(card);
      const session = await connectSsh(c, card.path);
      addSshTab(c, session, freshTabId("ssh-"), `${agentName} - ${card.name}`, card.path);
      setTimeout(() => {
        void invoke("ssh_send_input", {
          sessionId: session,
          data: remoteAgentLine(agentKey, promptArgs, instruction),
        }).catch((err) => say(`Error: ${errText(err)}`, "error"));
      }, REMOTE_AGENT_DELAY_MS);
      say(`${agentName} opened with commit instructions`, "success");
      setMessage("");
    } catch (err) {
      say(`Error: ${errText(err)}`, "error");
    }
  };

  return { sync, push, commit, openBranches, closeBranches, switchTo, openView, remoteTerminal, commitVia };
}
