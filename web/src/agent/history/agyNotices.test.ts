import { describe, expect, it } from "vitest";
import { i18n } from "../../i18n";
import { rotationText } from "./agyNotices";

const t = (k: string, o?: Record<string, unknown>) => i18n.t(k, o);

describe("the Antigravity rotation notice", () => {
  it.each([
    [
      { to: " b@x.test ", retired: ["s1", "s2"], busy: [] },
      "Antigravity account changed to b@x.test — 2 session(s) refreshed",
    ],
    [
      { to: "b@x.test", retired: [], busy: ["s3"] },
      "Antigravity account is now b@x.test 1 busy session(s) will refresh after their turn",
    ],
    [{ to: "", retired: ["s1"] }, null],
    [{ retired: ["s1"] }, null],
  ])("%j", (r, want) => {
    expect(rotationText(t, r)).toBe(want);
  });
});
