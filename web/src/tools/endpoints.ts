// The default addresses of the CI providers' and the model providers' APIs, in one table.
// Only the loopback test host's page may replace entries, through a page global set before the
// interface loads, so that its tests reach stand-ins on 127.0.0.1; the product's window, which
// talks through its script-message handler, never reads that global.
import { hasWebKitHandler } from "../frame/transport";

export const DEFAULT_ENDPOINTS = {
  github: "https://api.github.com",
  gitlab: "https://gitlab.com/api/v4",
  gitea: "https://gitea.com/api/v1",
  // No public OneDev server exists; a reserved name that never resolves marks the placeholder.
  onedev: "https://onedev.invalid/~api",
  bitbucket: "https://api.bitbucket.org/2.0",
  openai: "https://api.openai.com/v1",
  anthropic: "https://api.anthropic.com/v1",
  "deepseek-ai": "https://api.deepseek.com/v1",
  "google-ai": "https://generativelanguage.googleapis.com/v1beta",
  opencode: "https://opencode.ai/zen/v1",
  "opencode-go": "https://opencode.ai/zen/go/v1",
} as const;

export type EndpointName = keyof typeof DEFAULT_ENDPOINTS;

declare global {
  interface Window {
    __VLKR_ENDPOINTS?: Partial<Record<string, string>>;
  }
}

// The replacements a page may use: none in the product's window, and only text values.
export function endpointOverrides(
  win: Window | undefined = typeof window === "undefined" ? undefined : window,
): Partial<Record<string, string>> {
  if (!win || hasWebKitHandler(win)) return {};
  const raw = win.__VLKR_ENDPOINTS;
  if (typeof raw !== "object" || raw === null) return {};
  const out: Partial<Record<string, string>> = {};
  for (const [k, v] of Object.entries(raw)) if (typeof v === "string" && v !== "") out[k] = v;
  return out;
}

export function endpoint(name: EndpointName, win?: Window): string {
  return endpointOverrides(win)[name] ?? DEFAULT_ENDPOINTS[name];
}
