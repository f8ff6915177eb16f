// "Check for Updates…" from the application menu: the check's outcome is always said, a failure
// (no network, a feed that does not answer) with its own text.
import { checkForUpdate, type UpdateInfo } from "../frame/platform";
import { showToast, type ToastType } from "../frame/toastStore";
import { i18n } from "../i18n";

export type CheckOutcome = { ok: true; update: UpdateInfo | null } | { ok: false; error: unknown };

export function updateCheckToast(outcome: CheckOutcome, t: (key: string, options?: Record<string, unknown>) => string): { message: string; type: ToastType } {
  if (!outcome.ok) {
    const error = outcome.error instanceof Error ? outcome.error.message : String(outcome.error || "");
    return { message: t("updates:checkFailed", { error: error || t("common:unknown") }), type: "error" };
  }
  if (!outcome.update) return { message: t("updates:upToDate"), type: "success" };
  return { message: t("updates:available", { version: outcome.update.version }), type: "info" };
}

export async function checkUpdatesFromMenu(): Promise<void> {
  let outcome: CheckOutcome;
  try {
    outcome = { ok: true, update: await checkForUpdate() };
  } catch (error) {
    outcome = { ok: false, error };
  }
  const { message, type } = updateCheckToast(outcome, (key, options) => i18n.t(key, options ?? {}));
  showToast(message, type);
}
