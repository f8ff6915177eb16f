// What the account tab shows from the shared sign-in state, as pure rules.
import type { CallbackResult } from "./account";

// Minutes and two-digit seconds left; "0:00" once past.
export function remainingText(expiresAt: number, now: number): string {
  const s = Math.max(0, Math.floor((expiresAt - now) / 1000));
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, "0")}`;
}

export interface Line {
  key?: string;
  text?: string;
  error: boolean;
}

// The callback's outcome, else the last reason; an action's own message wins over both.
export function stateLine(callback: CallbackResult | null, reason: string | null): Line | null {
  if (callback) {
    if (callback.ok) return { key: "settings:ostraSignedInBrowser", error: false };
    switch (callback.reason) {
      case "state-mismatch":
        return { key: "settings:ostraStateMismatch", error: true };
      case "exchange-failed":
        return callback.detail
          ? { text: callback.detail, error: true }
          : { key: "settings:ostraExchangeFailed", error: true };
      case "invalid-link":
        return callback.detail
          ? { text: callback.detail, error: true }
          : { key: "settings:ostraInvalidCallback", error: true };
      default:
        break;
    }
  }
  if (reason === "session-expired") return { key: "settings:ostraSessionExpired", error: true };
  if (reason === "unauthorized") return { key: "settings:ostraUnauthorized", error: true };
  return null;
}

export const probeIsOk = (status: number): boolean => status >= 200 && status < 300;
export const probeStatusText = (status: number): string => (status === 0 ? "ERR" : String(status));
