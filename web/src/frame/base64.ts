// Base64 for the page: the core sends bytes as base64 text, and some commands and the control
// panel take it. `btoa`/`atob` speak only Latin-1 "binary strings", so every use goes through
// these, never through its own loop.

// Bytes → base64 over the whole input: the slices only build the binary string
// (`String.fromCharCode(...)` takes a bounded argument list); slices encoded apart would put
// padding in the middle of the text, which a strict decoder refuses.
const SLICE = 0x8000;

export function bytesToBase64(bytes: Uint8Array): string {
  let binary = "";
  for (let i = 0; i < bytes.length; i += SLICE) binary += String.fromCharCode(...bytes.subarray(i, i + SLICE));
  return btoa(binary);
}

export const utf8ToBase64 = (text: string): string => bytesToBase64(new TextEncoder().encode(text));

// Throws on text that is not base64.
export function base64ToBytes(text: string): Uint8Array {
  const binary = atob(text);
  const out = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) out[i] = binary.charCodeAt(i);
  return out;
}

// Base64 (white space ignored) → text, or null when it is not base64, or, with `fatal`, not UTF-8.
export function base64ToUtf8(text: string, { fatal = false }: { fatal?: boolean } = {}): string | null {
  try {
    return new TextDecoder("utf-8", { fatal }).decode(base64ToBytes(text.replace(/\s+/g, "")));
  } catch {
    return null;
  }
}
