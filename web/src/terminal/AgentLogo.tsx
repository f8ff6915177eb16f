// A small mark for an agent of the catalogue: its colour and initial.
import { agentInfo } from "./agentCatalog";

export function AgentLogo({ agent }: { agent: string }) {
  const info = agentInfo(agent);
  return (
    <span className="vk-agent-logo" aria-hidden="true" style={{ background: info?.color ?? "#6b7280" }}>
      {(info?.name ?? agent).charAt(0).toUpperCase()}
    </span>
  );
}
