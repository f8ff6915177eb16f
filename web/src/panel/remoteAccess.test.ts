import { describe, expect, it } from "vitest";
import {
  asksForSecret,
  byoBody,
  currentAssignment,
  errorText,
  logLineText,
  onlineCount,
  peersOf,
  thisDeviceAddress,
  uniqueHosts,
} from "./remoteAccess";

describe("the remote access panel's rules", () => {
  it.each([
    ["10.66.66.2/32", "10.66.66.0/24, 10.0.0.0/24", "10.66.66.2"],
    [null, "10.66.66.2/32, 10.0.0.0/24", "10.66.66.2"],
    ["", "", ""],
  ])("this device's address from wg_vpn_ip %j and allowed_ips %j", (own, allowed, ip) => {
    expect(thisDeviceAddress(own, allowed)).toBe(ip);
  });

  it("takes the active assignment first, then the pending one", () => {
    expect(
      currentAssignment([
        { id: 1, status: "Pending" },
        { id: 2, status: "Active" },
      ]),
    ).toEqual({ active: { id: 2, status: "Active" } });
    expect(currentAssignment([{ id: 1, status: "Pending" }])).toEqual({ pending: { id: 1, status: "Pending" } });
    expect(currentAssignment([{ id: 1, status: "Revoked" }])).toEqual({});
  });

  it("lists peers but this device, or the fallbacks without its own address", () => {
    const a = {
      id: 1,
      macVpnIp: "10.66.66.2",
      remoteVpnIp: "10.66.66.3",
      devices: [{ deviceId: "me", vpnIp: "10.66.66.2" }],
    };
    expect(peersOf(a, "me", "10.66.66.2").map((p) => [p.label, p.ip, p.role, p.online])).toEqual([
      ["Remote device", "10.66.66.3", "remote", true],
    ]);
    const b = {
      id: 1,
      devices: [
        { deviceId: "me", vpnIp: "10.66.66.2" },
        { deviceId: "x", platform: "Linux", vpnIp: "10.66.66.4", isOnline: false, sshPort: 2200 },
        { deviceId: "y" },
      ],
    };
    const peers = peersOf(b, "me", "10.66.66.2");
    expect(peers).toEqual([{ id: "x", label: "Linux", ip: "10.66.66.4", role: "Linux", online: false, sshPort: 2200 }]);
    expect(onlineCount(peers)).toBe(1);
    expect(onlineCount([...peers, { ...peers[0], online: true }])).toBe(2);
  });

  it("shows a saved host once per host, port and user", () => {
    expect(
      uniqueHosts([
        { id: 1, host: "h", port: 22, username: "u" },
        { id: 2, host: "h", port: 22, username: "u" },
        { id: 3, host: "h", port: 2222, username: "u" },
      ]).map((h) => h.id),
    ).toEqual([1, 3]);
  });

  it.each([
    ["SSH password required", true],
    ["Could not DECRYPT", true],
    ["no credential", true],
    ["host unreachable", false],
  ])("asks for the secret after %j: %s", (message, asks) => {
    expect(asksForSecret(message)).toBe(asks);
  });

  it("builds the own-server requests", () => {
    expect(byoBody({ hostId: 7 })).toEqual({ DeviceName: "mac", WgPort: 51820, Name: "", SshHostId: 7 });
    expect(byoBody({ hostId: 7, secret: "pw" })).toMatchObject({ SshHostId: 7, Secret: "pw" });
    expect(byoBody({ name: "", host: " vps.example ", port: "x", user: "", authType: "key", secret: "PEM" })).toEqual({
      DeviceName: "mac",
      WgPort: 51820,
      Name: "",
      Host: "vps.example",
      SshPort: 22,
      SshUsername: "root",
      AuthType: "key",
      Secret: "PEM",
    });
  });

  it.each([
    ['[400] {"message":"bad host"}', "bad host"],
    ['[400] {"language":"Falsch","message":"bad"}', "Falsch"],
    ["[500] plain", "[500] plain"],
  ])("error text of %s", (text, shown) => {
    expect(errorText(new Error(text))).toBe(shown);
  });

  it("tags log lines", () => {
    expect([logLineText({ line: "a" }), logLineText({ line: "b", isError: true })]).toEqual(["[OK] a", "[ERR] b"]);
  });
});
