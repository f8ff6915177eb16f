// A small mark for an agent of the catalogue: its colour and initial, in white or black as
// reads better on that colour.
import { textOn } from "../theme/contrast";
import { agentInfo } from "../services/agentCatalog";

const UNKNOWN_AGENT_COLOR = "#6b7280";

export function AgentLogo({ agent }: { agent: string }) {
  const info = agentInfo(agent);
  const color = info?.color ?? UNKNOWN_AGENT_COLOR;
  return (
    <span className="vk-agent-logo" aria-hidden="true" style={{ background: color, color: textOn(color) }}>
      {(info?.name ?? agent).charAt(0).toUpperCase()}
    </span>
  );
}
