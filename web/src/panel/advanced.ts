// The Advanced tab's rules, apart from its view: the MCP access switch's reading and the
// control-panel connection test's outcome.
import { invoke } from "../frame/bridge";
import { panDrelHeaders, panDrelSkipsTlsVerify, panDrelUrl } from "../services/panDrel";
import { AI_SETTINGS_TEST } from "./restCatalogue";

const ON_WORDS = ["1", "true", "on", "enabled", "yes"];

// Never written reads as on; otherwise on only for the words above, trimmed, any case.
export function mcpAccessOn(value: string | null | undefined): boolean {
  if (value === null || value === undefined) return true;
  return ON_WORDS.includes(value.trim().toLowerCase());
}

export function savedKeyText(key: string): { key: string; values?: Record<string, unknown> } {
  const n = key.trim().length;
  return n > 0 ? { key: "settings:panDrelSavedKey", values: { n } } : { key: "settings:panDrelNoSavedKey" };
}

export interface TestOutcome {
  ok: boolean;
  // A text key with its values; `text` is shown as it is.
  key?: string;
  values?: Record<string, unknown>;
  text?: string;
}

interface HttpAnswer {
  ok: boolean;
  status: number;
  status_text: string;
  body: string;
}

// One GET of the AI settings with the key as typed; the caller saves only on `ok`.
export async function testPanDrelConnection(url: string, apiKey: string): Promise<TestOutcome> {
  if (!url.trim() || !apiKey.trim()) return { ok: false, key: "settings:panDrelFillFirst" };
  const key = apiKey.trim();
  try {
    const answer = await invoke<HttpAnswer>("http_request", {
      request: {
        url: panDrelUrl(url.trim(), AI_SETTINGS_TEST),
        method: "GET",
        headers: panDrelHeaders(key),
        body: null,
        skip_tls_verify: await panDrelSkipsTlsVerify(),
      },
    });
    if (answer.ok) return { ok: true, key: "settings:panDrelConnected", values: { prefix: key.slice(0, 6) } };
    if (answer.status === 401 || answer.status === 403) {
      return { ok: false, key: "settings:panDrelKeyRejected", values: { status: answer.status } };
    }
    return { ok: false, text: `${answer.status} — ${answer.body.slice(0, 120)}` };
  } catch (error) {
    return { ok: false, text: (error instanceof Error ? error.message : String(error)).slice(0, 180) };
  }
}

export type PasteStats = { count: number; bytes: number };

// The statistics as the core answered them, or null when the answer is not one.
export function pasteStatsOf(stats: { count?: unknown; bytes?: unknown } | null): PasteStats | null {
  if (!stats || typeof stats.count !== "number" || typeof stats.bytes !== "number") return null;
  return { count: stats.count, bytes: stats.bytes };
}

// What a clean-up did, or why it failed.
export function pasteClearText(
  outcome: { removed?: unknown; bytes?: unknown; skipped?: unknown } | { error: string },
): string {
  if ("error" in outcome) return `Cleanup failed: ${outcome.error}`;
  const n = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : 0);
  const done = `${n(outcome.removed)} file(s) removed, ${(n(outcome.bytes) / 1_048_576).toFixed(1)} MB freed`;
  return n(outcome.skipped) > 0 ? `${done} · ${n(outcome.skipped)} skipped (in use)` : done;
}

export function pasteStatsText(stats: { count?: unknown; bytes?: unknown } | null): string {
  if (!stats || typeof stats.count !== "number" || typeof stats.bytes !== "number") return "—";
  return `${stats.count} file(s) · ${(stats.bytes / 1_048_576).toFixed(1)} MB`;
}
