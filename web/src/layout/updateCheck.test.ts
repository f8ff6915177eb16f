import { describe, expect, it } from "vitest";
import { i18n } from "../i18n";
import { updateCheckToast, type CheckOutcome } from "./updateCheck";

describe("the menu's update check always answers", () => {
  const t = (key: string, options?: Record<string, unknown>) => i18n.t(key, options ?? {});
  it.each<[string, CheckOutcome, string, string]>([
    ["no network", { ok: false, error: "Could not resolve host: updates.example (curl error 6)" }, "Could not check for updates: Could not resolve host: updates.example (curl error 6)", "error"],
    ["a thrown error", { ok: false, error: new Error("timed out after 30 s") }, "Could not check for updates: timed out after 30 s", "error"],
    ["an empty failure", { ok: false, error: "" }, "Could not check for updates: Unknown", "error"],
    ["the latest version", { ok: true, update: null }, "You have the latest version.", "success"],
    ["a newer version", { ok: true, update: { version: "2.4.0", currentVersion: "2.3.1" } }, "Version 2.4.0 is available.", "info"],
  ])("%s", (_, outcome, message, type) => {
    expect(updateCheckToast(outcome, t)).toEqual({ message, type });
  });
});
