import { describe, expect, it } from "vitest";
import { probeStatusText, remainingText, stateLine } from "./accountView";

describe("the account tab's rules", () => {
  it.each([
    [61_000, "1:01"],
    [3_600_000, "60:00"],
    [9_999, "0:09"],
    [0, "0:00"],
    [-5_000, "0:00"],
  ])("%d ms left shows %s", (left, want) => expect(remainingText(1_000_000 + left, 1_000_000)).toBe(want));

  it.each([
    [{ ok: false, reason: "state-mismatch" }, null, { key: "settings:ostraStateMismatch", error: true }],
    [
      { ok: false, reason: "exchange-failed", detail: "PKCE verification failed." },
      null,
      { text: "PKCE verification failed.", error: true },
    ],
    [{ ok: false, reason: "exchange-failed", detail: "" }, null, { key: "settings:ostraExchangeFailed", error: true }],
    [{ ok: false, reason: "invalid-link", detail: "" }, null, { key: "settings:ostraInvalidCallback", error: true }],
    [null, "session-expired", { key: "settings:ostraSessionExpired", error: true }],
    [null, "unauthorized", { key: "settings:ostraUnauthorized", error: true }],
    [null, null, null],
  ] as const)("callback %j, reason %s", (cb, reason, want) => expect(stateLine(cb as never, reason)).toEqual(want));

  it("shows ERR for a probe that never reached the server", () => {
    expect([probeStatusText(0), probeStatusText(401)]).toEqual(["ERR", "401"]);
  });
});
