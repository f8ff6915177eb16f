import { describe, expect, it } from "vitest";
import { base64ToBytes, base64ToUtf8, bytesToBase64, utf8ToBase64 } from "./base64";

describe("base64", () => {
  it.each([
    ["", ""],
    ["a", "YQ=="],
    ["admin:pässwörd", "YWRtaW46cMOkc3N3w7ZyZA=="],
    ["日本", "5pel5pys"],
  ])("utf8 %j ↔ %j", (text, b64) => {
    expect(utf8ToBase64(text)).toBe(b64);
    expect(base64ToUtf8(b64)).toBe(text);
  });

  it("encodes a buffer longer than one slice as one text with padding only at its end", () => {
    const bytes = Uint8Array.from({ length: 0x8000 * 2 + 1 }, (_, i) => (i * 7) & 0xff);
    const text = bytesToBase64(bytes);
    expect(text.endsWith("=")).toBe(true);
    expect(text.replace(/=+$/, "")).not.toContain("=");
    expect(base64ToBytes(text)).toEqual(bytes);
  });

  it.each([
    ["not base64 at all!", {}, null],
    ["YW Jj\n", {}, "abc"],
    ["/w==", {}, "\ufffd"],
    ["/w==", { fatal: true }, null],
  ])("decodes %j (%j) to %j", (b64, opts, text) => {
    expect(base64ToUtf8(b64, opts)).toBe(text);
  });

  it("refuses text that is not base64 when bytes are asked for", () => {
    expect(() => base64ToBytes("%%")).toThrow();
  });
});
