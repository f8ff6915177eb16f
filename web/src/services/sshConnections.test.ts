import { describe, expect, it } from "vitest";
import {
  connectionLine,
  dialogDefaults,
  exportBody,
  exportSecrets,
  newHostsFromPanel,
  normalizeConnection,
  saveArgs,
  type SavedConnection,
} from "./sshConnections";

const saved = (over: Partial<SavedConnection> = {}): SavedConnection => ({
  id: 7,
  uniqueId: "",
  name: "box",
  host: "h",
  port: 22,
  username: "u",
  authType: "password",
  keyPath: null,
  passphrase: "stored",
  secretError: null,
  defaultPath: "/srv",
  mcpEnabled: true,
  lastConnected: null,
  ...over,
});

describe("reading saved connections", () => {
  it("takes snake_case spellings and defaults", () => {
    const c = normalizeConnection({
      id: 3,
      name: "n",
      host: "h",
      port: "2222",
      username: "u",
      auth_type: "key",
      key_path: "/k",
      default_path: "/d",
      mcp_enabled: false,
      secret_error: "locked",
    });
    expect(c).toMatchObject({
      id: 3,
      port: 2222,
      authType: "key",
      keyPath: "/k",
      defaultPath: "/d",
      mcpEnabled: false,
      secretError: "locked",
    });
    expect(normalizeConnection({ id: 1, host: "h" })).toMatchObject({
      authType: "password",
      port: 22,
      mcpEnabled: true,
    });
  });

  it.each([
    [{ username: "u", host: "h", port: 22, uniqueId: "" }, "u@h:22"],
    [{ username: "u", host: "h", port: 2222, uniqueId: "abc" }, "u@h:2222 · abc"],
  ])("row line %j", (c, line) => {
    expect(connectionLine(c)).toBe(line);
  });
});

describe("saving from the dialog", () => {
  it.each([
    // A name left empty is "<user>@<host>".
    [
      "new, no name",
      "new",
      null,
      { name: " ", host: " 127.0.0.1 ", username: "me", password: "pw" },
      { name: "me@127.0.0.1", host: "127.0.0.1", passphrase: "pw", id: null },
    ],
    // An empty password field keeps the stored password.
    ["edit, empty password", "edit", saved(), { password: "" }, { name: "box", passphrase: "stored", id: 7 }],
    ["edit, new password", "edit", saved(), { password: "new" }, { passphrase: "new", id: 7 }],
    [
      "duplicate keeps the password, not the id",
      "duplicate",
      saved(),
      {},
      { name: "box (copy)", passphrase: "stored", id: null },
    ],
    [
      "key: no password is sent",
      "edit",
      saved({ authType: "key", keyPath: "/k" }),
      { password: "typed" },
      { authType: "key", keyPath: "/k", passphrase: null },
    ],
    [
      "agent: neither key nor password",
      "edit",
      saved({ authType: "agent", keyPath: "/k" }),
      {},
      { authType: "agent", keyPath: null, passphrase: null },
    ],
  ] as const)("%s", (_name, mode, current, typed, expected) => {
    const fields = { ...dialogDefaults(mode, current), ...typed };
    expect(saveArgs(fields, mode, current)).toMatchObject(expected);
  });

  it("starts a new dialog from the presets and never shows the stored password", () => {
    expect(dialogDefaults("new", null)).toMatchObject({
      port: "22",
      authType: "password",
      defaultPath: "/",
      mcpEnabled: true,
      password: "",
    });
    expect(dialogDefaults("edit", saved()).password).toBe("");
  });
});

describe("the control panel's hosts", () => {
  it("saves each new host once, with no secret", () => {
    const rows = newHostsFromPanel(
      [
        { name: "a", host: "h", port: 22, username: "u" },
        { name: "b", host: "n", port: 22, username: "u", authType: "key", keyPath: "/k" },
        { name: "b again", host: "n", port: 22, username: "u" },
        { name: "c", host: "n", port: 2200, username: "u" },
        { name: "no host" },
      ],
      [saved()],
    );
    expect(rows.map((r) => [r.name, r.authType, r.keyPath, r.passphrase, r.defaultPath])).toEqual([
      ["b", "key", "/k", null, "/home/projects"],
      ["c", "password", null, null, "/home/projects"],
    ]);
    // The second import of the same list finds nothing new.
    const after = [saved(), ...rows.map((r, i) => saved({ ...r, id: 10 + i, passphrase: null, keyPath: r.keyPath }))];
    expect(
      newHostsFromPanel(
        [
          { host: "n", port: 22, username: "u" },
          { host: "n", port: 2200, username: "u" },
        ],
        after,
      ),
    ).toEqual([]);
  });

  it.each([
    [saved(), "password", { authType: "password", password: "stored", keyPath: "", keyContent: "" }],
    [
      saved({ authType: "key", keyPath: "/k", passphrase: "kp" }),
      "key",
      { authType: "key", password: "", keyPath: "/k", keyContent: "KEY" },
    ],
    [saved({ authType: "agent", passphrase: null }), null, { authType: "password", password: "", keyContent: "" }],
    [saved({ passphrase: null, defaultPath: null }), null, { password: "", defaultPath: "/home/projects" }],
  ])("export of %#", (c, secret, body) => {
    expect(exportSecrets(c)).toBe(secret);
    expect(exportBody(c, "KEY")).toMatchObject(body);
  });
});
