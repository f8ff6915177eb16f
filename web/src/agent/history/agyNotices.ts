// The Antigravity notices' texts: the account a rotation moved to, with the sessions it
// refreshed and those kept until their turn ends.
export const ROTATION_NOTICE_MS = 12_000;

export interface Rotation {
  from?: unknown;
  to?: unknown;
  retired?: unknown;
  busy?: unknown;
}

type Translate = (key: string, options?: Record<string, unknown>) => string;

// Null for an event without a new account.
export function rotationText(t: Translate, r: Rotation): string | null {
  const account = typeof r.to === "string" ? r.to.trim() : "";
  if (account === "") return null;
  const refreshed = Array.isArray(r.retired) ? r.retired.length : 0;
  const kept = Array.isArray(r.busy) ? r.busy.length : 0;
  let text =
    refreshed > 0
      ? t("agentic:accountRotated", { account, count: refreshed })
      : t("agentic:accountRotatedNoSessions", { account });
  if (kept > 0) text += ` ${t("agentic:accountRotatedBusy", { count: kept })}`;
  return text;
}
