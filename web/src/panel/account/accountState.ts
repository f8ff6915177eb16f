// The one account runtime of a page and the sign-in state the tab shows. Started once when the
// page starts, so that the callback links of this launch are consumed; later calls reuse it.
import { create } from "zustand";
import { invoke, listen } from "../../frame/bridge";
import { openUrl } from "../../frame/platform";
import { CORE_EVENTS } from "../../frame/windowEvents";
import { createCredentialStore, type CredentialMode } from "../../services/credentials";
import {
  AccountError,
  AccountRuntime,
  parseCallback,
  type CallbackResult,
  type PendingLogin,
  type SessionBundle,
} from "./account";

export interface AccountState {
  ready: boolean;
  storeMode: CredentialMode;
  session: SessionBundle | null;
  pendingLogin: PendingLogin | null;
  lastCallback: CallbackResult | null;
  lastReason: "session-expired" | "unauthorized" | null;
}

export const useAccountState = create<AccountState>()(() => ({
  ready: false,
  storeMode: "memory",
  session: null,
  pendingLogin: null,
  lastCallback: null,
  lastReason: null,
}));

// The platform opener first; without one a new browser window that knows nothing of this page.
async function openExternal(url: string): Promise<void> {
  try {
    await openUrl(url);
    return;
  } catch {
    // a window below
  }
  try {
    // With noopener the call answers null even when it opened; only an exception is a refusal.
    window.open(url, "_blank", "noopener,noreferrer");
  } catch {
    throw new AccountError("open_failed", 0, "The browser could not be opened.");
  }
}

// Links that are sign-in callbacks (or the account service's errors), in order; handled until
// the first success. A "no-pending" result is not worth showing: that link was for no one.
export async function consumeCallbacks(
  runtime: Pick<AccountRuntime, "handleCallback" | "pending">,
  links: unknown,
): Promise<void> {
  if (!Array.isArray(links)) return;
  for (const link of links) {
    if (typeof link !== "string") continue;
    const parsed = parseCallback(link);
    if (!parsed.ok && parsed.reason !== "authorization-error") continue;
    const result = await runtime.handleCallback(link);
    useAccountState.setState({ pendingLogin: runtime.pending });
    if (!(!result.ok && result.reason === "no-pending")) useAccountState.setState({ lastCallback: result });
    if (result.ok) return;
  }
}

let started: Promise<AccountRuntime> | null = null;

export function accountRuntime(): Promise<AccountRuntime> {
  started ??= start().catch((e) => {
    started = null;
    throw e;
  });
  return started;
}

async function start(): Promise<AccountRuntime> {
  const store = await createCredentialStore();
  let base: string | null = null;
  try {
    base = await invoke<string | null>("get_setting", { key: "ostraBaseUrl" });
  } catch {
    base = null;
  }
  const runtime = new AccountRuntime({ store, invoker: (cmd, args) => invoke(cmd, args), openExternal, baseUrl: base });
  runtime.subscribe(({ session, reason }) => {
    useAccountState.setState({
      session,
      pendingLogin: runtime.pending,
      ...(reason === "session-expired"
        ? { lastReason: "session-expired" as const }
        : reason === "signed-in"
          ? { lastReason: null }
          : {}),
    });
  });
  useAccountState.setState({ ready: true, storeMode: store.mode });
  void runtime.load().then(
    (session) => useAccountState.setState({ session }),
    () => {},
  );
  const handle = (links: unknown) => void consumeCallbacks(runtime, links).catch(() => {});
  invoke<unknown>("deep_link_urls", {}).then(handle, () => {});
  void listen<unknown>(CORE_EVENTS.deepLinkNewUrl, (e) => handle(e.payload)).catch(() => {});
  void listen<unknown>(CORE_EVENTS.deepLink, (e) => handle(e.payload)).catch(() => {});
  return runtime;
}
