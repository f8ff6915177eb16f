import { describe, expect, it } from "vitest";
import { plusAction, type Reach, remoteHint } from "./viewChoices";

const desktop: Reach = {
  mobile: false,
  localTerminals: true,
  sshTerminals: true,
  sshSaved: false,
  controlPanel: false,
};
const phone: Reach = { mobile: true, localTerminals: false, sshTerminals: true, sshSaved: false, controlPanel: false };

describe("plusAction", () => {
  it.each<[string, Reach, string]>([
    ["desktop with nothing remote opens a local tab at once", desktop, "localTab"],
    ["desktop with a saved server asks", { ...desktop, sshSaved: true }, "dialog"],
    ["desktop with only the control panel asks", { ...desktop, controlPanel: true }, "dialog"],
    ["phone with nothing to connect to says so", phone, "connectBanner"],
    ["phone with a saved server asks", { ...phone, sshSaved: true }, "dialog"],
    ["phone with only the control panel asks", { ...phone, controlPanel: true }, "dialog"],
    // A desktop that may not run local terminals behaves like a phone.
    ["desktop without local terminals and nothing remote", { ...desktop, localTerminals: false }, "connectBanner"],
    [
      "no terminal of any kind shows the SSH panel",
      { ...desktop, localTerminals: false, sshTerminals: false, sshSaved: true },
      "sshPanel",
    ],
  ])("%s", (_, reach, want) => {
    expect(plusAction(reach)).toBe(want);
  });
});

describe("remoteHint", () => {
  it.each<[boolean, boolean, string]>([
    [true, true, "ssh"],
    [true, false, "ssh"],
    [false, true, "pandrel"],
    [false, false, "addHost"],
  ])("saved servers %s, control panel %s", (ssh, cp, want) => {
    expect(remoteHint(ssh, cp)).toBe(want);
  });
});
