// What the composer and the chat header show at a given width: the chips that step aside on
// narrow windows, the compact controls row, the entries of "More controls", and the header's
// chips and title. Pure, so they are tested by table.
import { agentHas } from "../../services/agentCatalog";
import { resumeSessionId } from "../chat/sendPlan";
import { shownTitle, type SidebarSession } from "../sidebar/sessions";

export const AGENT_CHIP_HIDDEN_UP_TO = 340;
export const ICONS_ONLY_UP_TO = 480;
export const COMPACT_BELOW = 340;
export const HEADER_MODEL_FROM = 960;

export interface ComposerLayoutInput {
  windowWidth: number;
  // The controls area's own width; 0 before it was measured.
  controlsWidth: number;
  // Phones and tablets.
  mobile: boolean;
  agent: string;
  variants: number;
}

export type MoreEntry = "mode" | "repo" | "agent" | "variant";

export interface ComposerLayout {
  agentChip: boolean;
  agentIconOnly: boolean;
  variantButton: boolean;
  modeToggle: boolean;
  autoApproveToggle: boolean;
  compact: boolean;
  more: MoreEntry[];
}

export function composerLayout(i: ComposerLayoutInput): ComposerLayout {
  const compact = i.controlsWidth > 0 && i.controlsWidth < COMPACT_BELOW;
  const agentChip = i.windowWidth > AGENT_CHIP_HIDDEN_UP_TO;
  const narrow = i.windowWidth <= ICONS_ONLY_UP_TO;
  const more: MoreEntry[] = ["mode", "repo"];
  if (!agentChip) more.push("agent");
  if (narrow && i.variants > 0) more.push("variant");
  return {
    agentChip,
    agentIconOnly: narrow,
    variantButton: !narrow,
    // The compact row leaves the mode to "More controls", which always has it.
    modeToggle: !i.mobile && !compact,
    autoApproveToggle: agentHas(i.agent, "autoApprove") && !i.mobile,
    compact,
    more,
  };
}

export interface HeaderInput {
  windowWidth: number;
  model: string;
}

export function headerModelChip(i: HeaderInput): boolean {
  return i.model !== "" && i.windowWidth >= HEADER_MODEL_FROM;
}

// The sidebar's title of the active entry, else the title of the session the agent's store
// lists under the conversation's agent session id.
export function headerTitle(
  entries: readonly Pick<SidebarSession, "id" | "title" | "cliSessionId">[],
  active: { key: string; cliSessionId: string | null } | null,
  listed: readonly { id: string; title?: string }[],
): string {
  if (!active) return "";
  const sessionId = resumeSessionId(active.cliSessionId, active.key);
  const entry =
    entries.find((e) => e.id === active.key) ??
    (sessionId ? entries.find((e) => e.cliSessionId === sessionId) : undefined);
  const fromEntry = entry ? shownTitle(entry.title) : "";
  if (fromEntry) return fromEntry;
  const session = sessionId ? listed.find((s) => s.id === sessionId) : undefined;
  return session?.title ? shownTitle(session.title) : "";
}
