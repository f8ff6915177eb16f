// The plugins dialog's state per catalogue agent, from one `check_cli_tools` answer.
import type { AgentInfo } from "../../services/agentCatalog";

export interface CliToolStatus {
  name: string;
  installed?: boolean;
  auth?: string | null;
}

export type PluginState = "checking" | "loginRequired" | "installed" | "missing";

// A tool is the agent's when its name is the agent's key or its command.
export function pluginState(
  agent: Pick<AgentInfo, "key" | "command">,
  tools: readonly CliToolStatus[] | null,
): PluginState {
  if (tools === null) return "checking";
  const tool = tools.find((x) => x.name === agent.key || x.name === agent.command);
  if (!tool?.installed) return "missing";
  return tool.auth === "login_required" ? "loginRequired" : "installed";
}
