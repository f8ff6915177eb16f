// Which picture stands for an agent of the catalogue: a logo of public/ (some with a version for
// each theme type), or, for the two without a file, one vector path in the agent's colour.
import { agentInfo } from "../../services/agentCatalog";
import type { ThemeType } from "../../theme/themes";

export type AgentIconSource =
  { kind: "image"; src: string; invertOnDark: boolean } | { kind: "path"; d: string; fill: string };

const THEMED: Record<string, { light: string; dark: string }> = {
  opencode: { light: "/opencode-logo-light.svg", dark: "/opencode-logo-dark.svg" },
  cursor: { light: "/cursor.svg", dark: "/cursor-dark.svg" },
  amp: { light: "/amp.svg", dark: "/amp-dark.svg" },
  goose: { light: "/goose-light.png", dark: "/goose-dark.png" },
  pi: { light: "/pi.svg", dark: "/pi-dark.svg" },
};

const SINGLE: Record<string, string> = {
  claude: "/claude.svg",
  copilot: "/copilot.svg",
  codex: "/codex.svg",
  gemini: "/gemini.svg",
  aider: "/aider.svg",
  kilo: "/kilo.svg",
  mimo: "/mimo.svg",
  muse: "/muse.svg",
  antigravity: "/engines/antigravity/icon-512.png",
};

const CLINE_PATH =
  "M12 2a3 3 0 0 1 3 3h2a4 4 0 0 1 4 4v3l1.5 3-1.5 3v1a4 4 0 0 1-4 4H7a4 4 0 0 1-4-4v-1l-1.5-3L3 12V9a4 4 0 0 1 4-4h2" +
  "a3 3 0 0 1 3-3zM9 12a1.5 1.5 0 1 0 0 3 1.5 1.5 0 0 0 0-3zm6 0a1.5 1.5 0 1 0 0 3 1.5 1.5 0 0 0 0-3z";
const CRUSH_PATH = "M12 2l2.9 6.3 7.1 1-5 4.9 1.2 7L12 17.8l-6.2 3.4 1.2-7-5-4.9 7.1-1z";

export function agentIconSource(agent: string | undefined | null, theme: ThemeType): AgentIconSource | null {
  const key = agentInfo(agent)?.key;
  if (!key) return null;
  const themed = THEMED[key];
  if (themed) return { kind: "image", src: themed[theme], invertOnDark: false };
  // Copilot's logo is drawn black; on a dark theme it is turned white.
  if (SINGLE[key]) return { kind: "image", src: SINGLE[key], invertOnDark: key === "copilot" };
  if (key === "cline") return { kind: "path", d: CLINE_PATH, fill: theme === "dark" ? "#FFFFFF" : "#18181B" };
  if (key === "crush") return { kind: "path", d: CRUSH_PATH, fill: "#F43F5E" };
  return null;
}
