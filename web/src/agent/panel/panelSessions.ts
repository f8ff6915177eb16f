// The control panel's conversations in the sidebar: their entries, which one is active, and the
// repository a selected one is shown with. Pure, so the rules are tested by table.
import type { RepoTarget } from "../chat/chatTypes";
import type { SidebarSession } from "../sidebar/sessions";
import type { PanelConversation } from "./panelStream";

const PREFIX = "pdl:";

export function panelSidebarEntries(conversations: readonly PanelConversation[], untitled: string): SidebarSession[] {
  return conversations.map((c) => ({
    id: PREFIX + c.id,
    title: c.title || untitled,
    updatedAt: c.updatedAt || c.createdAt || "",
    source: "pandrel",
    running: false,
  }));
}

// The active key wins; without one the panel's active conversation is the active entry.
export function activeSidebarId(
  activeKey: string | null,
  panelActive: Pick<PanelConversation, "id"> | null,
): string | null {
  return activeKey ?? (panelActive ? PREFIX + panelActive.id : null);
}

// The conversation id of a sidebar id, or null for an entry that is not the panel's.
export function panelConversationId(id: unknown): string | null {
  return typeof id === "string" && id.startsWith(PREFIX) && id.length > PREFIX.length ? id.slice(PREFIX.length) : null;
}

// A panel conversation is shown, and continued by the next prompt, only while a panel repository
// is chosen: the repository to choose for it, or null to keep the one chosen.
export function repoForPanelConversation(chosenKey: string | null, panelRepos: readonly RepoTarget[]): string | null {
  if (chosenKey?.startsWith(PREFIX)) return null;
  return panelRepos[0]?.key ?? null;
}
