// An SSH pane's binding to its shell session in the core: output in, keys and sizes out, and
// the watch that notices a lost connection and logs in again into the same tmux session.
import type { Terminal } from "@xterm/xterm";
import { invoke, type UnlistenFn } from "../../frame/bridge";
import { showToast } from "../../frame/toastStore";
import { i18n } from "../../i18n";
import { readWebStorage, WEB_STORAGE_KEYS, writeWebStorage } from "../../frame/webStorage";
import { parseCommand } from "../commandForm";
import { pasteChunks, sendInTurn, type ClipboardContent } from "../paste";
import { sessionEvents } from "../sessionEvents";
import { useTabStore, type SshConnectionInfo } from "../../services/tabStore";
import { normalizeConnection } from "../../services/sshConnections";
import {
  agentStartLine,
  attemptLine,
  endsInPrompt,
  giveUpLine,
  keyAction,
  MAX_RECONNECT_ATTEMPTS,
  noteTmuxMissing,
  reconnectArgs,
  reconnectDelay,
  tmuxMissingText,
  tmuxNoticeKey,
} from "./sshReconnect";

const YELLOW = (s: string) => `\x1b[33m${s}\x1b[0m`;
const RED = (s: string) => `\x1b[31m${s}\x1b[0m`;
const GREEN = (s: string) => `\x1b[32m${s}\x1b[0m`;
const AGENT_START_DELAY_MS = 150;
const INPUT_ERROR_QUIET_MS = 5000;

export interface SshPaneHost {
  paneId: string;
  tabId(): string;
  term: Terminal;
  // Output of the session, through the pane's filter and batcher.
  output(data: string): void;
  // A line of the pane's own, after what is already pending.
  write(text: string): void;
  disposed(): boolean;
  restoreModes(sessionId: string): Promise<void>;
  // The shell ended: the pane's exit hook and its closing countdown.
  ended(): void;
  // Reconnecting gave up: the pane's exit hook alone.
  gaveUp(): void;
  // Stop following this pane's events and keys when it goes.
  onDispose(fn: () => void): void;
  // Keys typed, for the pane's watch on agent CLIs started by hand.
  noteInput(data: string): void;
  // Where the pane's own sends go, and how it pastes.
  setSender(fn: (data: string) => Promise<unknown>): void;
  setPaste(fn: (content: ClipboardContent, failure: unknown, bracketed: boolean) => Promise<void>): void;
}

// The connection info of the pane's tab (else of the pane): the tab's, or, after a reload of
// the page, the saved connection it was opened from, read again by its id.
async function connectionInfo(host: SshPaneHost): Promise<SshConnectionInfo | undefined> {
  const store = useTabStore.getState();
  const tabId = host.tabId();
  const held = store.getSSHConnectionInfo(tabId) ?? store.getSSHConnectionInfo(host.paneId);
  if (held) return held;
  const tab = store.tabs.find((t) => t.id === tabId);
  if (tab?.sshConnectionId === undefined) return undefined;
  const info = await readSavedConnectionInfo(tab.sshConnectionId);
  if (info) useTabStore.getState().setSSHConnectionInfo(tabId, info);
  return info;
}

export async function readSavedConnectionInfo(id: number): Promise<SshConnectionInfo | undefined> {
  try {
    const list = await invoke<Record<string, unknown>[]>("get_ssh_connections");
    const raw = list.find((x) => x.id === id);
    if (!raw) return undefined;
    const c = normalizeConnection(raw);
    return {
      host: c.host,
      port: c.port,
      username: c.username,
      password: c.passphrase,
      keyPath: c.keyPath,
      authType: c.authType,
      name: c.name,
    };
  } catch {
    return undefined;
  }
}

// `initialInput`: a line typed once the shell's first prompt shows (a run of the run-and-debug
// panel), as it is; an agent of the command comes first.
export function attachSsh(host: SshPaneHost, command: string, initialInput?: string): void {
  const target = parseCommand(command);
  if (target.transport !== "ssh") return;
  const term = host.term;
  let sessionId = target.sessionId;
  let agentPending = target.agent;
  let linePending = target.agent ? null : (initialInput ?? null);
  let promptSeen = "";
  let attempts = 0;
  let attempting = false;
  let timer: ReturnType<typeof setTimeout> | null = null;
  let lastError = "";
  let lastErrorAt = 0;
  let sessionUnlisteners: UnlistenFn[] = [];
  // The shell ended by itself (no reconnect follows); reconnecting gave up (a key starts again).
  let ended = false;
  let gaveUp = false;
  // From the loss of the connection until the reconnect is drawn: nothing typed is sent, and the
  // pane says so once per outage.
  let down = false;
  let withheldShown = false;
  let lastCols = 0;
  let lastRows = 0;

  const sendSize = (force = false) => {
    if (term.cols === 0 || term.rows === 0) return;
    if (!force && term.cols === lastCols && term.rows === lastRows) return;
    lastCols = term.cols;
    lastRows = term.rows;
    invoke("ssh_resize", { sessionId, cols: term.cols, rows: term.rows }).catch(() => {});
  };
  const sizeAtFrame = (tries = 5) => {
    requestAnimationFrame(() => {
      if (host.disposed()) return;
      if ((term.cols === 0 || term.rows === 0) && tries > 1) return sizeAtFrame(tries - 1);
      sendSize(true);
    });
  };

  const schedule = (ms: number) => {
    down = true;
    if (host.disposed() || attempting) return;
    if (timer) clearTimeout(timer);
    timer = setTimeout(() => {
      timer = null;
      void attempt();
    }, ms);
  };

  const onOutput = (data: string) => {
    host.output(data);
    if (!agentPending && !linePending) return;
    promptSeen = (promptSeen + data).slice(-400);
    if (!endsInPrompt(promptSeen)) return;
    const line = agentPending ? agentStartLine(agentPending) : linePending!;
    agentPending = null;
    linePending = null;
    setTimeout(() => {
      if (!host.disposed()) invoke("ssh_send_input", { sessionId, data: line }).catch(() => {});
    }, AGENT_START_DELAY_MS);
  };

  const listenTo = async (id: string) => {
    sessionUnlisteners.forEach((u) => u());
    sessionUnlisteners = [];
    const keep = (un: UnlistenFn) => (host.disposed() || id !== sessionId ? un() : sessionUnlisteners.push(un));
    keep(await sessionEvents.listen<{ session_id: string; data: string }>("ssh-output", id, (p) => onOutput(p.data)));
    keep(
      await sessionEvents.listen<{ session_id: string }>("ssh-session-exited", id, () => {
        if (timer) clearTimeout(timer);
        timer = null;
        ended = true;
        host.write(`\r\n${YELLOW("[SSH session ended]")}\r\n`);
        host.ended();
      }),
    );
    keep(await sessionEvents.listen<{ session_id: string }>("ssh-session-closed", id, () => !ended && schedule(3000)));
  };

  const attempt = async () => {
    if (host.disposed() || attempting || ended) return;
    attempting = true;
    try {
      const info = await connectionInfo(host);
      if (host.disposed()) return;
      if (attempts >= MAX_RECONNECT_ATTEMPTS || !info?.host) {
        host.write(`\r\n${RED(giveUpLine(Boolean(info?.host)))}\r\n`);
        gaveUp = true;
        host.gaveUp();
        return;
      }
      attempts += 1;
      host.write(`\r\n${YELLOW(attemptLine(attempts))}\r\n`);
      let fresh: string;
      try {
        fresh = await invoke<string>("ssh_connect", { ...reconnectArgs(info, sessionId, term.cols, term.rows) });
      } catch {
        if (!host.disposed()) {
          attempting = false;
          schedule(reconnectDelay(attempts));
        }
        return;
      }
      if (host.disposed()) {
        invoke("ssh_disconnect", { sessionId: fresh }).catch(() => {});
        return;
      }
      const old = sessionId;
      sessionId = fresh;
      await listenTo(fresh);
      invoke("ssh_disconnect", { sessionId: old }).catch(() => {});
      agentPending = null;
      linePending = null;
      const tabId = host.tabId();
      const tab = useTabStore.getState().tabs.find((t) => t.id === tabId);
      if (tab) useTabStore.getState().updateTab(tabId, { command: `ssh-${fresh}` });
      attempts = 0;
      gaveUp = false;
      sendSize(true);
      await host.restoreModes(fresh);
      host.write(`\r\n${GREEN("[SSH] Reconnected.")}\r\n`);
      down = false;
      withheldShown = false;
    } finally {
      attempting = false;
    }
  };

  // Typing or coming back to the window after a give-up starts a fresh round.
  const retryAfterGiveUp = () => {
    if (!gaveUp) return false;
    gaveUp = false;
    attempts = 0;
    schedule(0);
    return true;
  };

  const withhold = () => {
    if (withheldShown) return;
    withheldShown = true;
    host.write(`\r\n${YELLOW(i18n.t("ssh:keysWithheld"))}\r\n`);
  };
  const sendNow = (data: string) => {
    if (down) {
      withhold();
      return Promise.resolve();
    }
    return invoke("ssh_send_input", { sessionId, data });
  };
  host.setSender(sendNow);
  // A picture goes to the host (a private file there) and its path is typed for the program.
  host.setPaste(async (content, failure, bracketed) => {
    if (failure)
      showToast(`Image paste error: ${String(failure instanceof Error ? failure.message : failure)}`, "error");
    if (content.has_image) {
      const info = await connectionInfo(host);
      if (!info) {
        showToast("Image paste: no SSH connection info for this tab", "error");
        return;
      }
      try {
        const remote = await invoke<string>("sftp_upload_clipboard_image", {
          host: info.host,
          port: info.port || 22,
          username: info.username,
          password: info.authType === "password" || !info.authType ? (info.password ?? null) : null,
          keyPath: info.authType === "key" || !info.authType ? (info.keyPath ?? null) : null,
        });
        await sendNow(`[image ${remote}]\n`).catch(() => {});
      } catch (err) {
        showToast(`Image paste error: ${String(err instanceof Error ? err.message : err)}`, "error");
      }
      return;
    }
    await sendInTurn(pasteChunks(content.text ?? "", bracketed), sendNow);
  });
  const input = term.onData((data) => {
    const action = keyAction({ ended, gaveUp, down });
    if (action === "ignore") return;
    if (action === "retry") {
      retryAfterGiveUp();
      return;
    }
    if (action === "withhold") {
      withhold();
      return;
    }
    host.noteInput(data);
    invoke("ssh_send_input", { sessionId, data }).catch((err) => {
      const text = String(err instanceof Error ? err.message : err);
      if (text.includes("not found")) {
        // The first key to find the session gone starts the reconnect; the rest are withheld.
        if (!down) attempts = 0;
        schedule(400);
        withhold();
        return;
      }
      const now = Date.now();
      if (text === lastError && now - lastErrorAt < INPUT_ERROR_QUIET_MS) return;
      lastError = text;
      lastErrorAt = now;
      host.write(`\r\n${RED(`[SSH Input ERR: ${text}]`)}\r\n`);
    });
  });
  const resize = term.onResize(() => sendSize());

  // Liveness: a page that comes back (woken, refocused, online again) asks whether its session
  // still lives; nothing is asked while hidden.
  const probe = () => {
    if (ended || document.visibilityState === "hidden") return;
    if (retryAfterGiveUp()) return;
    attempts = 0;
    invoke<boolean>("ssh_session_alive", { sessionId })
      .then((alive) => {
        if (alive === false) schedule(300);
      })
      .catch(() => {});
  };
  const onVisibility = () => document.visibilityState === "visible" && probe();
  document.addEventListener("visibilitychange", onVisibility);
  window.addEventListener("focus", probe);
  window.addEventListener("online", probe);

  host.onDispose(() => {
    if (timer) clearTimeout(timer);
    input.dispose();
    resize.dispose();
    document.removeEventListener("visibilitychange", onVisibility);
    window.removeEventListener("focus", probe);
    window.removeEventListener("online", probe);
    sessionUnlisteners.forEach((u) => u());
  });

  const begin = async () => {
    invoke<boolean | null>("ssh_tmux_available", { sessionId })
      .then(async (tmux) => {
        if (tmux !== false) return;
        const info = await connectionInfo(host);
        const list = noteTmuxMissing(readWebStorage(WEB_STORAGE_KEYS.tmuxMissingNotified), tmuxNoticeKey(info));
        if (!list) return;
        writeWebStorage(WEB_STORAGE_KEYS.tmuxMissingNotified, JSON.stringify(list));
        showToast(tmuxMissingText(info?.host), "info");
      })
      .catch(() => {});
    await listenTo(sessionId);
    if (host.disposed()) return;
    sizeAtFrame();
    await host.restoreModes(sessionId);
  };
  begin().catch((err) => {
    if (!host.disposed()) host.write(RED(`SSH error: ${String(err instanceof Error ? err.message : err)}`) + "\r\n");
  });
}
