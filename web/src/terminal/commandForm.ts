// What a pane's `command` asks for, and which agent CLI a typed command line starts.
import { AGENT_ALIASES, AGENT_CATALOG, agentOfTypedForm, isAgentKey } from "../services/agentCatalog";

export type PaneTarget =
  | { transport: "signalr-pty"; sessionId: string }
  | { transport: "signalr-cli"; agent: string }
  | { transport: "ssh"; sessionId: string; agent: string | null }
  | { transport: "local"; agent: string; args: string[] }
  | { transport: "local"; agent: null; program: string | null; args: string[] };

export type Transport = "local" | "ssh" | "signalr";

function words(text: string): string[] {
  return text.split(/\s+/).filter((w) => w !== "");
}

// Tried in this order: the control-panel forms, SSH, an agent key, any other program.
export function parseCommand(command: string | undefined | null, commandArgs: string[] = []): PaneTarget {
  const cmd = command ?? "";
  if (cmd.startsWith("signalr-pty:")) {
    const rest = cmd.slice("signalr-pty:".length);
    return { transport: "signalr-pty", sessionId: rest.slice(rest.lastIndexOf(":") + 1) };
  }
  if (cmd.startsWith("signalr-cli:")) return { transport: "signalr-cli", agent: cmd.slice("signalr-cli:".length) };
  if (cmd.startsWith("ssh-") || cmd.includes("@")) {
    const bar = cmd.indexOf("|");
    const head = bar >= 0 ? cmd.slice(0, bar) : cmd;
    const agent = bar >= 0 ? cmd.slice(bar + 1) || null : null;
    return { transport: "ssh", sessionId: head.startsWith("ssh-") ? head.slice(4) : head, agent };
  }
  const [first, ...rest] = words(cmd);
  if (first !== undefined && isAgentKey(first))
    return { transport: "local", agent: first, args: [...rest, ...commandArgs] };
  return { transport: "local", agent: null, program: cmd.trim() === "" ? null : cmd, args: commandArgs };
}

export function transportOf(command: string | undefined | null): Transport {
  const t = parseCommand(command).transport;
  return t === "ssh" ? "ssh" : t === "local" ? "local" : "signalr";
}

// The agent a tab's command names: the key itself, after "|" of an SSH form, or a control-panel
// agent matched by display name.
export function agentOfCommand(command: string | undefined | null): string | null {
  const target = parseCommand(command);
  switch (target.transport) {
    case "local":
      return target.agent;
    case "ssh":
      return target.agent && isAgentKey(target.agent) ? target.agent : null;
    case "signalr-cli": {
      const name = target.agent.toLowerCase();
      const hit = AGENT_CATALOG.find((a) => a.name.toLowerCase() === name || a.key === name);
      return hit?.key ?? null;
    }
    default:
      return null;
  }
}

// The agent a command line typed at a prompt starts, if any.
export function agentOfTypedLine(line: string): string | null {
  let ws = words(line);
  if (ws[0] === "sudo") ws = ws.slice(1);
  if (ws.length === 0) return null;
  const form = agentOfTypedForm(ws);
  if (form) return form;
  const base = ws[0].slice(ws[0].lastIndexOf("/") + 1);
  if (isAgentKey(base)) return base;
  return AGENT_ALIASES[base] ?? null;
}

const MAX_TYPED_LINE = 500;

// Follows what the user types into a pane, to notice agent CLIs started by hand. Escape
// sequences the widget sends for keys (cursor keys and the like) are not part of the line.
export class TypedLineTracker {
  private line = "";

  // Answers the non-blank lines completed by this input.
  feed(data: string): string[] {
    const done: string[] = [];
    const text = data.replace(/\x1b\[[0-9;?]*[ -/]*[@-~]/g, "").replace(/\x1b[()][0-9A-Za-z]/g, "");
    for (const ch of text) {
      if (ch === "\r" || ch === "\n") {
        if (this.line.trim() !== "") done.push(this.line);
        this.line = "";
      } else if (ch === "\x7f" || ch === "\b") {
        this.line = this.line.slice(0, -1);
      } else if (ch === "\x03" || ch === "\x04" || ch === "\x15" || ch === "\x1b") {
        this.line = "";
      } else if (ch >= " " && this.line.length < MAX_TYPED_LINE) {
        this.line += ch;
      }
    }
    return done;
  }
}
