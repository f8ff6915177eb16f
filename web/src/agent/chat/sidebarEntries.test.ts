import { describe, expect, it } from "vitest";
import { emptySession } from "./chatSessionStore";
import type { ChatSession } from "./chatTypes";
import { sidebarEntries } from "./sidebarEntries";

const titles = { newTask: "New Task", cliSession: "CLI session" };
const conv = (key: string, fields: Partial<ChatSession> = {}): ChatSession => ({ ...emptySession(key, 0), ...fields });

describe("sidebar entries", () => {
  it("lists running, new and unlisted conversations first, then the listed sessions, once each", () => {
    const ctx = { agent: "codex", repoKey: "local:/w", providerId: "", model: "", variant: "" };
    const entries = sidebarEntries(
      [
        conv("task:a-1", { title: "", running: true, cliSessionId: "s1", context: ctx }),
        conv("cli:s2", { cliSessionId: "s2", title: "listed, so drawn from the list" }),
        conv("cli:s3", { title: "held only here" }),
        conv("pdl:9", { title: "panel" }),
      ],
      [
        { id: "s1", title: "from the store", updated_at: 10 },
        { id: "s2", title: "", updated_at: 20, parent_id: "s0", child_count: 2, running: false },
      ],
      "claude",
      titles,
    );
    expect(entries.map((e) => [e.id, e.title, e.running, e.agent ?? null])).toEqual([
      ["task:a-1", "New Task", true, "codex"],
      ["cli:s3", "held only here", false, null],
      ["cli:s2", "CLI session", false, "claude"],
    ]);
    expect(entries[2]).toMatchObject({
      cliSessionId: "s2",
      updatedAt: "1970-01-01T00:00:20.000Z",
      parent_id: "s0",
      child_count: 2,
    });
  });
});
