import { describe, expect, it } from "vitest";
import type { RepoTarget } from "../chat/chatTypes";
import { activeSidebarId, panelConversationId, panelSidebarEntries, repoForPanelConversation } from "./panelSessions";
import type { PanelConversation } from "./panelStream";

const conv = (id: string, fields: Partial<PanelConversation> = {}): PanelConversation => ({
  id,
  title: "",
  agentType: "claude",
  providerId: "p",
  modelId: "m",
  messages: [],
  ...fields,
});
const repo = (path: string): RepoTarget => ({ key: `pdl:${path}`, name: path, path, mode: "pandrel" });

describe("panel conversations in the sidebar", () => {
  it("are entries of their own: the title or Untitled, the last change or the creation, never running", () => {
    expect(
      panelSidebarEntries(
        [
          conv("1", { title: "Fix it", updatedAt: "2026-02-01T00:00:00Z", createdAt: "2026-01-01T00:00:00Z" }),
          conv("2", { createdAt: "2026-01-01T00:00:00Z" }),
          conv("3"),
        ],
        "Untitled",
      ),
    ).toEqual([
      { id: "pdl:1", title: "Fix it", updatedAt: "2026-02-01T00:00:00Z", source: "pandrel", running: false },
      { id: "pdl:2", title: "Untitled", updatedAt: "2026-01-01T00:00:00Z", source: "pandrel", running: false },
      { id: "pdl:3", title: "Untitled", updatedAt: "", source: "pandrel", running: false },
    ]);
  });

  it.each<[string | null, { id: string } | null, string | null]>([
    ["task:a-1", { id: "c" }, "task:a-1"],
    [null, { id: "c" }, "pdl:c"],
    [null, null, null],
  ])("active key %j with panel conversation %j: %j", (key, active, want) => {
    expect(activeSidebarId(key, active)).toBe(want);
  });

  it.each<[unknown, string | null]>([
    ["pdl:42", "42"],
    ["pdl:", null],
    ["cli:42", null],
    ["task:1", null],
    [42, null],
    [undefined, null],
  ])("the conversation of sidebar id %j: %j", (id, want) => {
    expect(panelConversationId(id)).toBe(want);
  });

  it.each<[string | null, RepoTarget[], string | null]>([
    ["pdl:/srv/other", [repo("/srv/app"), repo("/srv/other")], null],
    ["local:/w", [repo("/srv/app"), repo("/srv/other")], "pdl:/srv/app"],
    [null, [repo("/srv/app")], "pdl:/srv/app"],
    ["local:/w", [], null],
  ])("chosen %j with panel repositories %j: choose %j", (chosen, repos, want) => {
    expect(repoForPanelConversation(chosen, repos)).toBe(want);
  });
});
