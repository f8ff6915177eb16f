import { beforeEach, describe, expect, it } from "vitest";
import type { CallbackResult } from "./account";
import { consumeCallbacks, useAccountState } from "./accountState";

// A runtime whose answers are scripted per link; what it was asked is kept.
function scripted(answers: Record<string, CallbackResult>) {
  const asked: string[] = [];
  return {
    asked,
    pending: null,
    async handleCallback(url: string) {
      asked.push(url);
      return answers[url];
    },
  };
}

const ok = { ok: true, session: { userId: "u" } } as unknown as CallbackResult;

describe("the callback consumer", () => {
  beforeEach(() => useAccountState.setState({ lastCallback: null }));

  it("takes only sign-in links, in order, and stops at the first success", async () => {
    const r = scripted({
      "tarnix://auth/callback?code=a&state=x": { ok: false, reason: "state-mismatch" },
      "tarnix://auth/callback?code=b&state=y": ok,
      "tarnix://auth/callback?code=c&state=z": { ok: false, reason: "state-mismatch" },
    });
    await consumeCallbacks(r, [
      "/home/u/project",
      "tarnix://pair?code=AB12-CD34-EF56",
      "tarnix://auth/callback?code=a&state=x",
      7,
      "tarnix://auth/callback?code=b&state=y",
      "tarnix://auth/callback?code=c&state=z",
    ]);
    expect(r.asked).toEqual(["tarnix://auth/callback?code=a&state=x", "tarnix://auth/callback?code=b&state=y"]);
    expect(useAccountState.getState().lastCallback).toBe(ok);
  });

  it("hands an authorization error on, and drops a link that was for no sign-in", async () => {
    const error = "tarnix://auth/callback?error=access_denied&error_description=Denied";
    const late = "tarnix://auth/callback?code=a&state=x";
    const r = scripted({
      [error]: { ok: false, reason: "invalid-link", detail: "Denied" },
      [late]: { ok: false, reason: "no-pending" },
    });
    await consumeCallbacks(r, [error, late]);
    expect(r.asked).toEqual([error, late]);
    expect(useAccountState.getState().lastCallback).toEqual({ ok: false, reason: "invalid-link", detail: "Denied" });
    useAccountState.setState({ lastCallback: null });
    await consumeCallbacks(r, [late]);
    expect(useAccountState.getState().lastCallback).toBeNull();
  });
});
