import { describe, expect, it } from "vitest";
import {
  changedFileIndex,
  changedFilesOfTool,
  conversationChangedFiles,
  fileIconKind,
  filterChangedFiles,
  mergeChangedFiles,
  messageCopyText,
  messageToPart,
  parseResultCard,
  prepareUserText,
  turnLabel,
  visibleAssistantText,
} from "./messages";
import type { ChangedFile, ChatMessage } from "./types";

const tool = (name: string, output: string, extra: Partial<ChatMessage> = {}): ChatMessage => ({
  id: `t-${name}-${output.length}`,
  role: "tool",
  content: "desc",
  toolCalls: [{ callId: "c", toolName: name, description: "desc", parameters: {} }],
  toolResult: { success: true, output },
  ...extra,
});

describe("message to part", () => {
  it("keeps a live part as it is", () => {
    const part = { id: "p", type: "text" as const, content: "x", timestamp: 1, status: "streaming" as const };
    expect(messageToPart({ id: "m", role: "assistant", content: "other", part })).toBe(part);
  });

  it.each([
    ["error", "error"],
    ["pending", "pending"],
    ["streaming", "completed"],
    [undefined, "completed"],
  ] as const)("a tool message of status %s is %s", (status, shown) => {
    expect(messageToPart({ id: "m", role: "tool", content: "", status }).status).toBe(shown);
  });

  it("fills a tool part from its first call and its result", () => {
    const part = messageToPart({
      id: "m",
      role: "tool",
      content: "",
      toolName: "fallback",
      toolCalls: [{ callId: "c", toolName: "bash", description: "ls -la" }],
      toolResult: { success: false, output: "  boom \n" },
      subagentSessionId: "ses_1",
    });
    expect(part).toMatchObject({
      type: "tool",
      content: "ls -la",
      tool: {
        name: "bash",
        description: "ls -la",
        parameters: {},
        success: false,
        output: "boom",
        subagentSessionId: "ses_1",
      },
    });
    expect(messageToPart({ id: "m", role: "tool", content: "" }).tool?.name).toBe("tool");
    expect(messageToPart({ id: "m", role: "tool", content: "", toolName: "read" }).tool).toMatchObject({
      name: "read",
      success: true,
    });
  });

  it.each([
    [{ phase: "thinking" as const, role: "assistant" as const, content: "hm" }, "reasoning"],
    [{ role: "assistant" as const, content: " ", changedFiles: [] }, "file"],
    [{ role: "assistant" as const, content: "text", changedFiles: [] }, "text"],
    [{ role: "user" as const, content: "hi" }, "text"],
  ])("%j becomes a %s part", (m, type) => {
    expect(messageToPart({ id: "m", ...m }).type).toBe(type);
  });
});

describe("user text", () => {
  it.each([
    ["a quoted text with an image path", '"look at [image /tmp/a b.png] please"', "look at please", ["/tmp/a b.png"]],
    ["numbered tokens stay", "see [image 1] and [file 2]", "see [image 1] and [file 2]", []],
    ["blanks and tabs collapse", "a \t  b\n c", "a b\n c", []],
    [
      "the request wrapper",
      "<ADDITIONAL_METADATA>cwd</ADDITIONAL_METADATA>\n<user_request>fix it</USER_REQUEST> tail",
      "fix it",
      [],
    ],
    [
      "settings changes and stray tags",
      "<USER_SETTINGS_CHANGE>x</USER_SETTINGS_CHANGE>do </ADDITIONAL_METADATA>this",
      "do this",
      [],
    ],
    ["markup stays text", "<img src=x onerror=alert(1)>", "<img src=x onerror=alert(1)>", []],
  ])("%s", (_n, content, text, paths) => {
    expect(prepareUserText(content)).toEqual({ text, paths });
  });

  it.each([
    ["  fix \n the [image /a.png] bug ", "fix the bug"],
    ["[file /x]", null],
    ["😀".repeat(150), "😀".repeat(140)],
  ])("turn label of %j is %j", (content, label) => {
    expect(turnLabel(content)).toBe(label);
  });

  it.each([
    ["photo.HEIC", "image"],
    ["a.tar.gz", "archive"],
    ["data.csv", "sheet"],
    ["notes.md", "document"],
    ["App.tsx", "code"],
    ["Makefile", "file"],
    ["x.unknown", "file"],
  ])("%s has the %s icon", (name, kind) => {
    expect(fileIconKind(name)).toBe(kind);
  });
});

describe("assistant text", () => {
  const preamble = "## Rules\n- never commit\n\n## User Task: fix it\n\n\nHere is the fix.";
  it.each([
    ["a finished preamble is dropped up to the task", preamble, false, "Here is the fix."],
    ["a streaming preamble with commit is hidden", "## Rules\n- never commit", true, ""],
    ["a streaming preamble with a warning sign is hidden", "## rules\n⚠ careful", true, ""],
    ["a streaming preamble without markers shows", "## Rules\n- be kind", true, "## Rules\n- be kind"],
    ["rules without a task stay", "## Rules\n- be kind", false, "## Rules\n- be kind"],
    [
      "rules further down stay",
      "Intro\n## Rules\n## User Task: x\nrest",
      false,
      "Intro\n## Rules\n## User Task: x\nrest",
    ],
  ])("%s", (_n, text, streaming, shown) => {
    expect(visibleAssistantText(text, streaming)).toBe(shown);
  });

  it("copies the visible text, nothing for an empty message", () => {
    expect(messageCopyText({ id: "a", role: "assistant", content: preamble })).toBe("Here is the fix.");
    expect(messageCopyText({ id: "a", role: "assistant", content: "  " })).toBeNull();
    expect(messageCopyText({ id: "u", role: "user", content: "## Rules\n## User Task: x\nhi" })).toBe(
      "## Rules\n## User Task: x\nhi",
    );
  });

  it("reads a result card with usage from the result, its usage or its stats", () => {
    const card = parseResultCard(
      JSON.stringify({
        event: "result",
        result: {
          response: "done",
          conversation_id: "c1",
          finished_reason: "stop",
          duration_seconds: 3.5,
          usage: { input_tokens: 10, num_turns: "x" },
          stats: { total_tokens: 99 },
        },
      }),
    );
    expect(card).toEqual({
      status: "SUCCESS",
      error: undefined,
      response: "done",
      usage: [
        { key: "duration_seconds", value: 3.5 },
        { key: "input_tokens", value: 10 },
        { key: "total_tokens", value: 99 },
      ],
      conversationId: "c1",
      finishedReason: "stop",
    });
    expect(parseResultCard('{"event":"result","result":{"error":{"code":1}}}')).toMatchObject({
      status: "ERROR",
      error: '{"code":1}',
    });
    expect(parseResultCard('{"event":"result","result":{"status":"PARTIAL","error":"x"}}')).toMatchObject({
      status: "PARTIAL",
      error: "x",
    });
    expect(parseResultCard('{"event":"result","result":"text"}')).toBeNull();
    expect(parseResultCard('{"event":"other","result":{}}')).toBeNull();
  });
});

describe("changed files", () => {
  const diff = "--- a/src/app/main.ts\n+++ b/src/app/main.ts\n@@ -1 +1,2 @@\n-a\n+b\n+c";

  it("reads a tool's diff per file", () => {
    expect(changedFilesOfTool(tool("edit_file", diff))).toEqual([
      {
        path: "src/app/main.ts",
        name: "main.ts",
        dir: "src/app",
        diff,
        toolName: "edit_file",
        additions: 2,
        deletions: 1,
        isNew: false,
        isDelete: false,
      },
    ]);
  });

  it("counts a write's output that is not a diff, by its path parameter", () => {
    const m = tool("write_file", "+x\n-y\n+z\nplain", {
      toolCalls: [{ callId: "c", toolName: "write_file", description: "d", parameters: { filePath: "/r/new.txt" } }],
    });
    expect(changedFilesOfTool(m)).toEqual([
      {
        path: "/r/new.txt",
        name: "new.txt",
        dir: "r",
        diff: "+x\n-y\n+z\nplain",
        toolName: "write_file",
        additions: 2,
        deletions: 1,
        isNew: true,
        isDelete: false,
      },
    ]);
  });

  it.each([
    ["a read", tool("read", diff)],
    ["blank output", tool("edit", "  ")],
    [
      "a description path over 260",
      tool("delete_file", "removed", {
        toolCalls: [{ callId: "c", toolName: "delete_file", description: "x".repeat(261) }],
      }),
    ],
    ["not a tool message", { ...tool("edit", diff), role: "assistant" as const }],
  ])("ignores %s", (_n, m) => {
    expect(changedFilesOfTool(m)).toEqual([]);
  });

  it("merges by the last three segments: shorter path, summed counts, or-ed flags, later diff", () => {
    const f = (path: string, diff: string, additions: number, isNew = false): ChangedFile => ({
      path,
      name: "",
      dir: "",
      diff,
      additions,
      deletions: 1,
      isNew,
      isDelete: false,
    });
    const merged = mergeChangedFiles(
      [f("/abs/repo/src/a/b.ts", "d1", 1, true), f("other.ts", "o", 5)],
      [f("repo/src/a/b.ts", "d2", 2)],
    );
    expect(merged.map((m) => [m.path, m.diff, m.additions, m.deletions, m.isNew, m.name, m.dir])).toEqual([
      ["repo/src/a/b.ts", "d2", 3, 2, true, "b.ts", "src/a"],
      ["other.ts", "o", 5, 1, false, "", ""],
    ]);
  });

  it("counts one edit once when the turn's summary and its tool message both name it", () => {
    const edit = tool("edit_file", diff);
    const summary: ChatMessage = {
      id: "s",
      role: "assistant",
      content: "done",
      changedFiles: changedFilesOfTool(edit),
    };
    expect(conversationChangedFiles([edit, summary]).map((f) => [f.path, f.additions, f.deletions])).toEqual([
      ["src/app/main.ts", 2, 1],
    ]);
  });

  it.each([
    ["its own path", "repo/src/a/b.ts", 0],
    ["the longer path it was merged into", "/abs/repo/src/a/b.ts", 0],
    ["the second file", "other.ts", 1],
    ["a file the conversation does not have", "src/zzz.ts", -1],
  ])("finds a message's file among the merged ones by %s", (_n, path, at) => {
    const f = (p: string): ChangedFile => ({
      path: p,
      name: "",
      dir: "",
      diff: "",
      additions: 1,
      deletions: 0,
      isNew: false,
      isDelete: false,
    });
    expect(changedFileIndex([f("repo/src/a/b.ts"), f("other.ts")], path)).toBe(at);
  });

  it("filters by path or name, case-insensitive", () => {
    const files = changedFilesOfTool(tool("edit", diff));
    expect(filterChangedFiles(files, "APP/")).toHaveLength(1);
    expect(filterChangedFiles(files, "zzz")).toEqual([]);
    expect(filterChangedFiles(files, "  ")).toBe(files);
  });
});
