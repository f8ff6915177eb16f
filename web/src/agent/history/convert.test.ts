import { describe, expect, it } from "vitest";
import type { ChatMessage } from "../render";
import { convertRecords, type HistoryRecord, mergeOwnPrompts, readHistoryAnswer, THINKING_PREAMBLE } from "./convert";

const NOW = 1_800_000_000_000;
const first = (records: HistoryRecord[]) =>
  convertRecords(records, { now: NOW, idPrefix: "cli-hist-", older: false, askFallback: "Needs input" });
const older = (records: HistoryRecord[]) => convertRecords(records, { now: NOW, idPrefix: "cli-hist-9-", older: true });

describe("transcript records become messages", () => {
  it.each<[string, HistoryRecord, Partial<ChatMessage>]>([
    [
      "a time in seconds is kept in milliseconds",
      { role: "user", content: "hi", timestamp: 1_700_000_000 },
      { role: "user", timestamp: 1_700_000_000_000 },
    ],
    [
      "a timestamp of 5 is counted back from now",
      { role: "user", content: "hi", timestamp: 5 },
      { timestamp: NOW - 1000 },
    ],
    [
      "a compaction is a user note",
      { role: "system", content: "x", kind: "compaction" },
      { role: "user", content: "[compact]", compact: "note" },
    ],
    [
      "a compaction summary is an assistant summary",
      { role: "assistant", content: "We did A", kind: "compactionSummary" },
      { role: "assistant", content: "We did A", compact: "summary" },
    ],
    [
      "thinking keeps its phase",
      { role: "assistant", content: "hmm", kind: "thinking", model: "m" },
      { role: "assistant", phase: "thinking", modelId: "m" },
    ],
    [
      "the reasoning preamble is cut up to its first blank line",
      { role: "user", content: `${THINKING_PREAMBLE} in tags.\nmore rules\n\nfix the bug\n\nplease` },
      { content: "fix the bug\n\nplease" },
    ],
    [
      "a preamble without a blank line stays whole",
      { role: "user", content: `${THINKING_PREAMBLE} only` },
      { content: `${THINKING_PREAMBLE} only` },
    ],
    [
      "a plain answer keeps model and statistics",
      { role: "assistant", content: "done", model: "claude-x", stats: { tokens_out: 7 } },
      { content: "done", modelId: "claude-x", stats: { tokens_out: 7 } },
    ],
  ])("%s", (_, record, want) => {
    const { messages } = first([record]);
    expect(messages).toHaveLength(1);
    expect(messages[0]).toMatchObject({ id: "cli-hist-0", ...want });
  });

  it("reads a tool with its clipped output, its subagent session, and a failure as failed", () => {
    const big = "x".repeat(25_000);
    const { messages } = first([
      {
        role: "assistant",
        kind: "tool",
        tool: "bash",
        content: "ls -la",
        output: `  ${big}  `,
        success: true,
        session_id: "ses_child",
        model: "m1",
      },
      { role: "assistant", kind: "tool", tool: "", content: "boom", success: false },
    ]);
    expect(messages[0]).toMatchObject({
      role: "tool",
      toolName: "bash",
      status: "completed",
      modelId: "m1",
      subagentSessionId: "ses_child",
    });
    expect(messages[0].toolCalls?.[0]).toMatchObject({ callId: "hist-call-0", description: "ls -la" });
    expect(messages[0].toolResult?.output).toContain("chars truncated");
    expect(messages[1]).toMatchObject({
      toolName: "tool",
      status: "error",
      toolResult: { success: false, output: "failed" },
    });
  });

  it("puts a tool_result after two tools on the second alone", () => {
    const { messages } = first([
      { role: "assistant", kind: "tool", tool: "read", content: "a.txt", output: "A" },
      { role: "assistant", kind: "tool", tool: "edit", content: "b.txt", output: "" },
      { role: "tool", kind: "tool_result", output: "  edited b  ", success: false },
    ]);
    expect(messages).toHaveLength(2);
    expect(messages[0]).toMatchObject({ status: "completed", toolResult: { output: "A", success: true } });
    expect(messages[1]).toMatchObject({ status: "error", toolResult: { output: "edited b", success: false } });
  });

  it("drops a lone tool_result on the first page and draws it as text on older pages", () => {
    const lone: HistoryRecord = { role: "tool", kind: "tool_result", content: "orphan", output: "o" };
    expect(first([lone]).messages).toEqual([]);
    expect(older([lone]).messages[0]).toMatchObject({ id: "cli-hist-9-0", role: "assistant", content: "orphan" });
  });

  it("takes usage records out: by kind or as usage JSON content, the last one with its model", () => {
    const r = first([
      { role: "assistant", kind: "usage", content: JSON.stringify({ input_tokens: 10, output_tokens: 5 }), model: "a" },
      { role: "assistant", content: "answer" },
      { role: "assistant", content: ` ${JSON.stringify({ input: 100, output: 20, cache: { read: 3 } })}`, model: "b" },
    ]);
    expect(r.messages.map((m) => m.content)).toEqual(["answer"]);
    expect(r.usage).toMatchObject({ used: 123, input: 100, output: 20, cacheRead: 3, model: "b" });
    // A brace that is no usage stays a message.
    expect(first([{ role: "assistant", content: "{not json" }]).messages).toHaveLength(1);
  });

  it("reads ask records as question tools; only the first page takes the pending question", () => {
    const ask: HistoryRecord = {
      role: "assistant",
      kind: "ask",
      content: JSON.stringify({ question: "Which one?", options: [{ label: "A" }, { label: "B" }] }),
    };
    const r = first([ask, { ...ask, success: true }]);
    expect(r.messages[0]).toMatchObject({
      role: "tool",
      toolName: "question",
      content: "Which one?",
      status: "pending",
      phase: "tool",
    });
    expect(r.messages[0].toolCalls?.[0]).toMatchObject({ callId: "hist-ask-0", toolName: "question" });
    expect(r.messages[1].status).toBe("completed");
    expect(r.question).toMatchObject({ question: "Which one?" });
    expect(older([ask]).question).toBeNull();
  });

  it.each([
    ["a bare list is the records", [{ role: "user", content: "a" }], { records: 1, truncated: false, hasMore: false }],
    [
      "has_more and truncated are read",
      { messages: [{ role: "user", content: "a" }], truncated: true, has_more: true },
      { records: 1, truncated: true, hasMore: true },
    ],
    ["hasMore is read too", { messages: [], hasMore: true }, { records: 0, truncated: false, hasMore: true }],
    ["nothing usable is an empty page", null, { records: 0, truncated: false, hasMore: false }],
  ])("an answer: %s", (_, answer, want) => {
    const p = readHistoryAnswer(answer);
    expect({ records: p.records.length, truncated: p.truncated, hasMore: p.hasMore }).toEqual(want);
  });

  it("reads the answer's usage record", () => {
    expect(readHistoryAnswer({ messages: [], usage: { tokens_in: 4, tokens_out: 6, model: "m" } }).usage).toMatchObject(
      { used: 10, model: "m" },
    );
  });
});

const user = (id: string, content: string, extra: Partial<ChatMessage> = {}): ChatMessage => ({
  id,
  role: "user",
  content,
  timestamp: 0,
  ...extra,
});
const asst = (id: string, content: string): ChatMessage => ({ id, role: "assistant", content, timestamp: 0 });

describe("the files each turn changed, under its answer", () => {
  const write = "--- /dev/null\n+++ b//r/notes.md\n@@ -0,0 +1,2 @@\n+# Notes\n+second\n";
  const edit = "--- a//r/README.md\n+++ b//r/README.md\n@@ -1,2 +1,3 @@\n # repo\n-old line\n+new line\n+another\n";
  const tool = (name: string, path: string, output: string, success = true): HistoryRecord[] => [
    { role: "assistant", kind: "tool", tool: name, content: path },
    { role: "tool", kind: "tool_result", output, success },
  ];
  const files = (m: ChatMessage) => m.changedFiles?.map((f) => `${f.name} +${f.additions} -${f.deletions}`);
  it.each<[string, HistoryRecord[], (string[] | undefined)[]]>([
    [
      "a turn's write and edit go under its last answer, with their real counts",
      [
        { role: "user", content: "go" },
        { role: "assistant", content: "Working." },
        ...tool("write", "/r/notes.md", write),
        ...tool("edit", "/r/README.md", edit),
        { role: "assistant", content: "Done." },
      ],
      [undefined, undefined, undefined, undefined, ["notes.md +2 -0", "README.md +2 -1"]],
    ],
    [
      "each turn keeps its own files",
      [
        { role: "user", content: "one" },
        ...tool("write", "/r/notes.md", write),
        { role: "assistant", content: "Wrote it." },
        { role: "user", content: "two" },
        ...tool("edit", "/r/README.md", edit),
        { role: "assistant", content: "Edited it." },
      ],
      [undefined, undefined, ["notes.md +2 -0"], undefined, undefined, ["README.md +2 -1"]],
    ],
    [
      "a turn without an answer text gets an empty answer of its own",
      [{ role: "user", content: "go" }, ...tool("write", "/r/notes.md", write)],
      [undefined, undefined, ["notes.md +2 -0"]],
    ],
    [
      "a failed edit and a read change nothing",
      [
        { role: "user", content: "go" },
        ...tool("edit", "/r/README.md", "<tool_use_error>not found</tool_use_error>", false),
        ...tool("read", "/r/README.md", "1\t# repo"),
        { role: "assistant", content: "Could not." },
      ],
      [undefined, undefined, undefined, undefined],
    ],
  ])("%s", (_n, records, want) => {
    const { messages } = first(records);
    expect(messages.map(files)).toEqual(want);
    if (want.length > records.filter((r) => r.kind !== "tool_result").length) {
      expect(messages.at(-1)).toMatchObject({ role: "assistant", content: "", id: "cli-hist-files-2" });
    }
  });
});

describe("the view's own prompts merged into a read transcript", () => {
  it("gives a matched prompt back its pictures and files, comparing without tokens and spacing", () => {
    const images = [{ n: 1, preview: "data:image/png;base64,AA" }];
    const files = [{ n: 1, name: "a.txt" }];
    const own = [user("u1", "look at [image 1]   and [file 1]", { images, files }), asst("a1", "ok")];
    const read = [user("h0", "look at and"), asst("h1", "ok")];
    const merged = mergeOwnPrompts(read, own);
    expect(merged).toHaveLength(2);
    expect(merged[0]).toMatchObject({ id: "h0", content: "look at and", images, files });
  });

  it("fills an empty stored text from the first unused prompt", () => {
    const merged = mergeOwnPrompts([user("h0", "")], [user("u1", "typed here")]);
    expect(merged[0].content).toBe("typed here");
  });

  it("keeps prompts sent after the store's last record, with what followed them", () => {
    const own = [user("u1", "one"), asst("a1", "r1"), user("u2", "two"), asst("a2", "streaming")];
    const merged = mergeOwnPrompts([user("h0", "one"), asst("h1", "r1")], own);
    expect(merged.map((m) => m.id)).toEqual(["h0", "h1", "u2", "a2"]);
  });

  it("adds nothing when every prompt is in the store, and ignores blank prompts", () => {
    const own = [user("u0", "  "), user("u1", "one")];
    expect(mergeOwnPrompts([user("h0", "one")], own).map((m) => m.id)).toEqual(["h0"]);
  });

  it("uses each prompt once: two equal texts match two prompts in order", () => {
    const own = [
      user("u1", "again", { files: [{ n: 1, name: "x" }] }),
      user("u2", "again", { files: [{ n: 1, name: "y" }] }),
    ];
    const merged = mergeOwnPrompts([user("h0", "again"), user("h1", "again")], own);
    expect(merged.map((m) => m.files?.[0].name)).toEqual(["x", "y"]);
  });
});
