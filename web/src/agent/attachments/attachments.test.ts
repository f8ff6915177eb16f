import { describe, expect, it } from "vitest";
import type { ChatMessage } from "../render";
import {
  appendDictation,
  appendToken,
  attachmentName,
  clipBase64,
  compactMessage,
  compactSummary,
  dictationLang,
  dictationMime,
  exportMarkdown,
  fileToken,
  imageToken,
  isMicRefusal,
  nextNumber,
  randomHex16,
  remoteAttachmentPath,
  removeToken,
} from "./attachments";

const msg = (role: ChatMessage["role"], content: string): ChatMessage => ({ id: content, role, content, timestamp: 0 });

describe("attached files", () => {
  it.each([
    ["/home/u/a b#c.txt", "a b_c.txt"],
    ["/w/ünï-côde_1.md", "ünï-côde_1.md"],
    ["/w/x$(rm -rf ~).sh", "x__rm -rf __.sh"],
    ["/w/dir/", "dir"],
  ])("%s is attached as %s", (path, name) => {
    expect(attachmentName(path)).toBe(name);
  });

  it("puts an SSH attachment at a name with 16 random hex digits", () => {
    const hex = randomHex16((n) => Uint8Array.from({ length: n }, (_, i) => i * 17));
    expect(hex).toMatch(/^[0-9a-f]{16}$/);
    expect(hex).toBe("0011223344556677");
    expect(remoteAttachmentPath(1700, hex, "a b_c.txt")).toBe("/tmp/velkor_1700_0011223344556677_a b_c.txt");
    expect(randomHex16()).not.toBe(randomHex16());
  });

  it("appends and removes tokens; removing image 2 leaves image 1", () => {
    let text = appendToken("", imageToken(1));
    expect(text).toBe("[image 1]");
    text = appendToken(`look ${text}`, imageToken(2));
    expect(text).toBe("look [image 1] [image 2]");
    expect(removeToken(text, imageToken(2))).toBe("look [image 1]");
    expect(removeToken("[file 1] read it", fileToken(1))).toBe("read it");
    expect(removeToken("nothing", fileToken(3))).toBe("nothing");
    expect(nextNumber([{ n: 1 }, { n: 3 }])).toBe(4);
    expect(nextNumber([])).toBe(1);
  });
});

describe("compaction and export", () => {
  const long = "x".repeat(1500);
  const history = [
    msg("user", "first   goal\nhere"),
    msg("tool", "ls output"),
    msg("assistant", long),
    msg("assistant", "  "),
  ];

  it("sends the prompt alone with a session id", () => {
    expect(compactMessage("Summarize.", history, true)).toBe("[compact] Summarize.");
  });

  it("sends the last 40 messages with content, tools left out, each cut to 1,200, without a session id", () => {
    const text = compactMessage("Summarize.", history, false);
    const [head, conv] = text.split("\n\n[Conversation]\n");
    expect(head).toBe("[compact] Summarize.");
    const lines = conv.split("\n");
    expect(lines[0]).toBe("User: first goal here");
    expect(lines[1]).toBe(`Assistant: ${"x".repeat(1200)}`);
    expect(lines).toHaveLength(2);
    const many = Array.from({ length: 50 }, (_, i) => msg("user", `m${i}`));
    const kept = compactMessage("S", many, false).split("[Conversation]\n")[1].split("\n");
    expect(kept).toHaveLength(40);
    expect(kept[0]).toBe("User: m10");
  });

  it("takes the summary from the assistant steps and exports role blocks", () => {
    expect(
      compactSummary([
        { kind: "assistant", content: " one " },
        { kind: "tool", content: "x" },
        { kind: "assistant", content: "two" },
        { kind: "assistant", content: " " },
      ]),
    ).toBe("one\n\ntwo");
    expect(exportMarkdown([msg("user", "hi"), msg("assistant", "yo")])).toBe("## user\n\nhi\n\n## assistant\n\nyo");
  });
});

describe("dictation", () => {
  it("encodes a clip longer than one slice as one strict base64 text", () => {
    const bytes = Uint8Array.from({ length: 70_001 }, (_, i) => (i * 31) % 256);
    const text = clipBase64(bytes);
    expect(text).toMatch(/^[A-Za-z0-9+/]+=*$/);
    expect(text.indexOf("=")).toBeGreaterThanOrEqual(text.length - 2);
    expect(Uint8Array.from(atob(text), (c) => c.charCodeAt(0))).toEqual(bytes);
  });

  it.each([
    [(t: string) => t.includes("opus"), "audio/webm;codecs=opus"],
    [() => false, "audio/webm"],
  ])("chooses the recording type", (supported, want) => {
    expect(dictationMime(supported)).toBe(want);
  });

  it("appends the heard text after a blank, keeps a blank answer out and reads refusals", () => {
    expect(appendDictation("fix", " the bug ")).toBe("fix the bug");
    expect(appendDictation("", "hello")).toBe("hello");
    expect(appendDictation("keep", "  ")).toBe("keep");
    expect(dictationLang("")).toBe("tr-TR");
    expect(dictationLang("de-DE")).toBe("de-DE");
    expect(isMicRefusal({ name: "NotAllowedError" })).toBe(true);
    expect(isMicRefusal({ name: "PermissionDeniedError" })).toBe(true);
    expect(isMicRefusal(new Error("NotFoundError"))).toBe(false);
  });
});
