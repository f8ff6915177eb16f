// An agent's picture, square at the given size; an agent without one draws nothing.
import { useThemeStore } from "../../theme/themeStore";
import { agentIconSource } from "./agentIcons";

export function AgentIcon({ agent, size = 14 }: { agent: string | undefined | null; size?: number }) {
  const theme = useThemeStore((s) => s.theme.type);
  const source = agentIconSource(agent, theme);
  if (!source) return null;
  if (source.kind === "path") {
    return (
      <svg
        className="vk-agent-icon"
        width={size}
        height={size}
        viewBox="0 0 24 24"
        aria-hidden="true"
        data-agent={agent ?? ""}
      >
        <path d={source.d} fill={source.fill} fillRule="evenodd" />
      </svg>
    );
  }
  return (
    <img
      className="vk-agent-icon"
      src={source.src}
      width={size}
      height={size}
      alt=""
      aria-hidden="true"
      data-agent={agent ?? ""}
      style={source.invertOnDark && theme === "dark" ? { filter: "invert(1)" } : undefined}
    />
  );
}
