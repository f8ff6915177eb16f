import { describe, expect, it } from "vitest";
import {
  actionFamily,
  actionLabelKey,
  appendEvents,
  familyList,
  inviteOutcome,
  memberStatus,
  nextActivityPage,
  NotificationReadStore,
  sortMembers,
  summaryHealth,
  vpsPillColour,
} from "./controlPlaneView";

describe("the Control Plane tab's rules", () => {
  it.each([
    [{ cpStatus: "GrantedActive" }, "active"],
    [{ cpStatus: "1" }, "active"],
    [{ cpStatus: "Active", tenantOutcome: "Revoked" }, "revoked"],
    [{ cpStatus: "2" }, "revoked"],
    [{ cpStatus: "x", tenantOutcome: "rejected" }, "revoked"],
    [{ cpStatus: "0" }, "pending"],
    [{ cpStatus: "Unknown", tenantOutcome: "accepted-pending" }, "pending"],
    [{ cpStatus: "Unknown" }, "unknown"],
  ])("member %j is %s", (m, status) => {
    expect(memberStatus(m)).toBe(status);
  });

  it("sorts members by status, then by e-mail or subject; revoked-by-outcome last", () => {
    const members = [
      { issuer: "g", subject: "z", role: "Member", cpStatus: "active", tenantOutcome: "revoked" },
      { issuer: "g", subject: "b", email: "b@x", role: "Member", cpStatus: "pending" },
      { issuer: "g", subject: "c", role: "Member", cpStatus: "Unknown" },
      { issuer: "g", subject: "a", email: "a@x", role: "Member", cpStatus: "active" },
    ];
    expect(sortMembers(members).map((m) => m.subject)).toEqual(["a", "b", "c", "z"]);
  });

  it.each([
    ["device.paircode.created", "device", "settings:act_device_paircode_created"],
    ["members_grant", "members", "settings:act_members_grant"],
    [".odd", ".odd", "settings:act_odd"],
    ["", "other", "settings:act_unknown"],
    ["  Scope Denied! ", "  scope denied! ", "settings:act_Scope_Denied"],
  ])("action %j: family %j, label %s", (action, family, key) => {
    expect(actionFamily(action)).toBe(family);
    expect(actionLabelKey(action)).toBe(key);
  });

  it("lists the fixed families, then those seen", () => {
    expect(
      familyList([
        { at: "", actor: "", action: "billing.paid", subject: "" },
        { at: "", actor: "", action: "vps.power", subject: "" },
      ]),
    ).toEqual(["device", "vps", "members", "workspace", "tenant", "scope", "billing"]);
  });

  it("loads more of 45 events from pages 2 and 3 without showing one twice", () => {
    const ev = (n: number) => ({ at: `t${n}`, actor: "", action: "vps.power", subject: "s" });
    let shown = Array.from({ length: 20 }, (_, i) => ev(i));
    expect(nextActivityPage(shown.length)).toBe(2);
    shown = appendEvents(shown, [ev(19), ...Array.from({ length: 20 }, (_, i) => ev(20 + i))]);
    expect(shown).toHaveLength(40);
    expect(nextActivityPage(shown.length)).toBe(3);
    shown = appendEvents(
      shown,
      Array.from({ length: 5 }, (_, i) => ev(40 + i)),
    );
    expect(new Set(shown.map((e) => e.at)).size).toBe(45);
  });

  it("keeps read notifications as unique ids in storage", () => {
    const data = new Map<string, string>([["cpNotifRead", '["a","a",1]']]);
    const storage = {
      getItem: (k: string) => data.get(k) ?? null,
      setItem: (k: string, v: string) => void data.set(k, v),
    };
    const store = new NotificationReadStore(storage);
    expect(store.list()).toEqual(["a"]);
    store.markRead("b");
    store.markAllRead(["a", "c"]);
    expect(JSON.parse(data.get("cpNotifRead")!)).toEqual(["a", "b", "c"]);
    expect(new NotificationReadStore({ getItem: () => "{", setItem: () => {} }).list()).toEqual([]);
  });

  it.each([
    [["ok", "error", "stale"], "danger"],
    [["ok", "stale"], "warn"],
    [["empty", "empty", "empty"], "unknown"],
    [["ok", "empty"], "ok"],
  ] as const)("health of %j is %s", (sections, health) => {
    expect(summaryHealth([...sections])).toBe(health);
  });

  it.each([
    ["Running", "#a6e3a1"],
    ["STOPPED", "#f38ba8"],
    ["Rebooting", "#e5c07b"],
  ])("pill of %s", (status, colour) => {
    expect(vpsPillColour(status)).toBe(colour);
  });
});

describe("an invitation's mail", () => {
  it.each([
    ["none answered", undefined, { key: "teamInviteNotSent", tone: "warn", reason: "EMAIL_SEND_FAILED" }],
    ["sent", { sent: true, throttled: false }, { key: "teamInviteSentShort", tone: "ok" }],
    ["sent though throttled once", { sent: true, throttled: true }, { key: "teamInviteSentShort", tone: "ok" }],
    ["throttled", { sent: false, throttled: true, error: "x" }, { key: "teamInviteThrottled", tone: "warn" }],
    [
      "refused",
      { sent: false, throttled: false, error: "BAD_ADDRESS" },
      { key: "teamInviteNotSent", tone: "warn", reason: "BAD_ADDRESS" },
    ],
    [
      "failed without a reason",
      { sent: false, throttled: false, error: "" },
      { key: "teamInviteNotSent", tone: "warn", reason: "EMAIL_SEND_FAILED" },
    ],
  ])("%s", (_name, invite, want) => {
    expect(inviteOutcome(invite)).toEqual(want);
  });
});
