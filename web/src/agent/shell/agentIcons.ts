// Which picture stands for an agent of the catalogue: a logo of public/ (some with a version for
// each theme type), or, for those without a file, one vector path in the agent's colour.
import { agentInfo } from "../../services/agentCatalog";
import type { ThemeType } from "../../theme/themes";

export type AgentIconSource =
  { kind: "image"; src: string; invertOnDark: boolean } | { kind: "path"; d: string; fill: string };

export function agentIconSource(agent: string | undefined | null, theme: ThemeType): AgentIconSource | null {
  const icon = agentInfo(agent)?.icon;
  if (!icon) return null;
  if ("light" in icon) return { kind: "image", src: icon[theme], invertOnDark: false };
  if ("src" in icon) return { kind: "image", src: icon.src, invertOnDark: icon.invertOnDark === true };
  return { kind: "path", d: icon.path, fill: theme === "dark" ? (icon.darkFill ?? icon.fill) : icon.fill };
}
