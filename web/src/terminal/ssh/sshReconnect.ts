// The rules an SSH pane follows to stay attached: the names and lines it sends, how long it
// waits between attempts, and how it logs in again.
import { agentInfo } from "../../services/agentCatalog";
import type { SshConnectionInfo } from "../../services/tabStore";

export const MAX_RECONNECT_ATTEMPTS = 8;
const TMUX_NAME_MAX = 48;
const TMUX_NOTICE_KEEP = 50;

// The core strips "vlk_" before adding its own prefix, so a reconnect with this name lands in
// the tmux session the lost shell ran in.
export function tmuxSessionName(sessionId: string): string {
  return `vlk_${sessionId.replace(/[^A-Za-z0-9_-]/g, "_")}`.slice(0, TMUX_NAME_MAX);
}

// Doubling from 1 s up to 30 s, with a little jitter so that several panes do not knock at once.
export function reconnectDelay(attempt: number, random: () => number = Math.random): number {
  return Math.min(30000, 1000 * 2 ** (attempt - 1)) + Math.floor(random() * 400);
}

export function giveUpLine(hasHost: boolean): string {
  return `[SSH] Connection lost${hasHost ? " — reconnect failed" : " — no saved connection"}. Type here (or focus the window) to try again.`;
}

// What a typed key does. While the connection is down a key is kept from every shell: one sent
// then would reach the new shell after the reconnect, the head of a line lost and its tail run.
export type KeyAction = "send" | "withhold" | "retry" | "ignore";

export function keyAction(state: { ended: boolean; gaveUp: boolean; down: boolean }): KeyAction {
  if (state.ended) return "ignore";
  if (state.gaveUp) return "retry";
  return state.down ? "withhold" : "send";
}

export function attemptLine(attempt: number): string {
  return `[SSH] Connection lost — reconnecting (${attempt}/${MAX_RECONNECT_ATTEMPTS})...`;
}

// The shell has printed its prompt: the output, without escape sequences and line ends, ends in
// one of the usual prompt characters.
export function endsInPrompt(output: string): boolean {
  const text = output
    .replace(/\x1b\[[0-9;?]*[ -/]*[@-~]/g, "")
    .replace(/\r/g, "")
    .replace(/\n/g, " ")
    .trim();
  return /[#$%>]$/.test(text);
}

// Typed once the prompt shows, so the agent starts in the remote shell without echoing the line.
export function agentStartLine(agent: string): string {
  const cli = agentInfo(agent)?.command ?? agent;
  return `stty -echo; clear; ${cli}; stty echo\n`;
}

export interface ReconnectArgs {
  config: {
    host: string;
    port: number;
    username: string;
    authType: "password" | "key" | "agent";
    keyPath: string | null;
    passphrase: string | null;
  };
  cwd: null;
  cols: number;
  rows: number;
  tmuxSession: string;
}

// The login the connection was made with: an agent login sends no secret, a key login its key
// (and the key's passphrase, never as a password). Connection info without its kind (made before
// the kind was kept) falls back to password when one is held, else the key.
export function reconnectArgs(
  info: SshConnectionInfo,
  oldSessionId: string,
  cols: number,
  rows: number,
): ReconnectArgs {
  const authType = info.authType ?? (info.password ? "password" : "key");
  return {
    config: {
      host: info.host,
      port: info.port || 22,
      username: info.username,
      authType,
      keyPath: authType === "key" ? (info.keyPath ?? null) : null,
      passphrase: authType === "agent" ? null : (info.password ?? null) || null,
    },
    cwd: null,
    cols,
    rows,
    tmuxSession: tmuxSessionName(oldSessionId),
  };
}

export function tmuxNoticeKey(info: Pick<SshConnectionInfo, "host" | "port"> | undefined): string {
  return `${info?.host || "unknown"}:${info?.port || 22}`;
}

// The hosts already told about a missing tmux: the list with `key` added (the last 50 kept), or
// null when it is already there.
export function noteTmuxMissing(stored: string | null, key: string): string[] | null {
  let list: string[] = [];
  try {
    const parsed: unknown = stored ? JSON.parse(stored) : [];
    if (Array.isArray(parsed)) list = parsed.filter((k): k is string => typeof k === "string");
  } catch {
    list = [];
  }
  if (list.includes(key)) return null;
  return [...list, key].slice(-TMUX_NOTICE_KEEP);
}

export function tmuxMissingText(host: string | undefined): string {
  return `Plain shell: tmux is not installed on ${host || "the remote host"} — this session will not survive sleep or a network drop. Install tmux there to resume after a disconnect.`;
}
