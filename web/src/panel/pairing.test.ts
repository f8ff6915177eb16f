import { describe, expect, it } from "vitest";
import { deviceName, launchPairingLink, PairingSimulation, parsePairingLink } from "./pairing";

describe("pairing links", () => {
  it.each([
    ["TARNIX://pair/?code=%20ab12-cd34-ef56", { ok: true, code: "AB12-CD34-EF56" }],
    ["tarnix:pair?code=AB12-CD34-EF56#x", { ok: true, code: "AB12-CD34-EF56" }],
    ["tarnix:auth/callback?code=x", { ok: false, reason: "unknown-action", detail: "auth/callback" }],
    ["tarnix://pair?code=AB12-CD34-EF5", { ok: false, reason: "invalid-code", detail: "AB12-CD34-EF5" }],
    ["tarnix://pair", { ok: false, reason: "missing-code" }],
    ["tarnix://pair?code=", { ok: false, reason: "missing-code" }],
    ["https://pair?code=AB12-CD34-EF56", { ok: false, reason: "invalid-url", detail: "https" }],
    ["   ", { ok: false, reason: "invalid-url" }],
    ["no scheme", { ok: false, reason: "invalid-url" }],
  ])("%j", (text, result) => {
    expect(parsePairingLink(text)).toEqual(result);
  });

  it("takes the launch's last tarnix argument", () => {
    expect(launchPairingLink(["/tmp", "TARNIX://pair?code=a", " ", "tarnix:pair?code=b", "https://x"])).toBe(
      "tarnix:pair?code=b",
    );
    expect(launchPairingLink(["/tmp"])).toBeNull();
    expect(launchPairingLink(null)).toBeNull();
  });

  it.each([
    ["Mozilla/5.0 (X11; Linux x86_64)", "Linux-Tarnix"],
    ["Mozilla/5.0 (Macintosh; Intel Mac OS X)", "Mac-Tarnix"],
    ["Mozilla/5.0 (Windows NT 10.0)", "Windows-Tarnix"],
    ["curl", "Device-Tarnix"],
  ])("device name of %s", (ua, name) => {
    expect(deviceName(ua)).toBe(name);
  });
});

describe("the remote pairing simulation", () => {
  it("pairs once with the right code, then refuses the sixth attempt in ten minutes", async () => {
    let now = 1_000_000;
    const sim = new PairingSimulation(() => now);
    const { code } = await sim.generate();
    expect(code).toMatch(/^[ABCDEFGHJKLMNPQRSTUVWXYZ23456789]{8}$/);
    const who = { deviceId: "dev-1", deviceName: "Linux-Tarnix", platform: "Linux" };
    expect((await sim.consume({ ...who, code: "WRONGCOD" })).message).toBe("Invalid code");
    const paired = await sim.consume({ ...who, code });
    expect(paired.success).toBe(true);
    expect(paired.peerKeyId).toMatch(/^pk-[a-z2-9]{8}$/);
    expect(paired.deviceSecret).toHaveLength(32);
    expect((await sim.consume({ ...who, code })).message).toBe("Invalid or expired code");
    const fresh = await sim.generate();
    expect((await sim.consume({ ...who, code: "X" })).success).toBe(false);
    expect((await sim.consume({ ...who, code: "Y" })).success).toBe(false);
    expect(await sim.consume({ ...who, code: fresh.code })).toMatchObject({
      success: false,
      message: "Rate limited — try again later",
    });
    // Ten minutes on, the attempts are forgotten (and that code has expired: a new one pairs).
    now += 600_001;
    expect((await sim.consume({ ...who, code: fresh.code })).message).toBe("Invalid or expired code");
    expect((await sim.consume({ ...who, code: (await sim.generate()).code })).success).toBe(true);
    expect(sim.revoke("dev-1")).toMatchObject({ deviceId: "dev-1", pairingState: "Revoked" });
    expect(sim.log.map((l) => l.path)).toContain("DeviceRevoke");
  });
});
