// The account sign-in as the user meets it: the browser flow with PKCE through the desktop's
// opener and a second launch, a foreign state, a late callback, a short-lived token, sign-out,
// a reused refresh token and a stored bundle that is no bundle, against the fake account service.
import assert from "node:assert/strict";
import { execFileSync, spawn, spawnSync } from "node:child_process";
import { existsSync, readFileSync, rmSync } from "node:fs";
import { join } from "node:path";

import { bounded, tempDir } from "./harness.mjs";
import { startFakePanel } from "./fake_panel.mjs";
import { browserOpener } from "./routing.mjs";
import { panelPage } from "./panel_page.mjs";

// A private session bus with a gnome-keyring unlocked by a throwaway password, in a home of its
// own; its address for the test host's environment. Ends when the test does.
async function secretService(s) {
  const home = tempDir("velkor-e2e-keyring-");
  const child = spawn(
    "dbus-run-session",
    ["--", "sh", "-c", 'echo -n pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null && echo "$DBUS_SESSION_BUS_ADDRESS" && exec cat'],
    { env: { ...process.env, HOME: home }, stdio: ["pipe", "pipe", "ignore"] },
  );
  child.stdin.on("error", () => {});
  s.defer(async () => {
    child.stdin.end();
    await bounded(new Promise((r) => child.once("exit", r)), 5000, "session bus exit").catch(() => child.kill("SIGKILL"));
    rmSync(home, { recursive: true, force: true });
  });
  const address = await bounded(
    new Promise((resolve, reject) => {
      let out = "";
      child.stdout.setEncoding("utf8");
      child.stdout.on("data", (c) => {
        out += c;
        if (out.includes("\n")) resolve(out.split("\n")[0]);
      });
      child.once("exit", (code) => reject(new Error(`dbus-run-session ended (${code})`)));
    }),
    15000,
    "the session bus",
  );
  return { DBUS_SESSION_BUS_ADDRESS: address, HOME: home };
}

async function accountTab(s, { clock = false, beforeReload = null, env = {} } = {}) {
  const fake = await startFakePanel(s);
  const opener = browserOpener(s, s.options.testhost);
  const settings = { ostraBaseUrl: fake.plain, activePanel: "settings", settingsTab: "ostra-account" };
  const p = await panelPage(s, null, settings, { env: { PATH: opener.path, ...env }, clock, beforeReload });
  const tab = p.page.getByTestId("ostra-account-tab");
  await tab.waitFor();
  return { ...p, fake, opener, tab };
}

const message = (tab) => tab.getByTestId("ostra-message");
const credential = (page) => page.evaluate(() => window.__VLKR__.invoke("get_credential", { key: "ostraSession" }));

async function launch(s, host, link) {
  const second = spawn(s.options.testhost, [link], {
    env: { ...process.env, XDG_CONFIG_HOME: host.dbFile.replace(/\/Velkor\/velkor\.db$/, "") },
    stdio: "ignore",
  });
  await bounded(new Promise((r) => second.once("exit", r)), 15000, "the second launch");
}

export const tests = [
  {
    name: "Browser sign-in: S256 checked, the second launch signs in, the bundle only in the key store; a foreign state is refused and the right one then succeeds",
    async run(s) {
      const { page, host, fake, opener, tab, errors } = await accountTab(s);
      await tab.getByRole("button", { name: "Continue in browser" }).click();
      await message(tab).getByText("Signed in with the browser.").waitFor();
      await tab.getByTestId("ostra-session").waitFor();
      const [authorize] = (await fake.log()).filter((e) => e.path.startsWith("/oauth/authorize"));
      assert.match(authorize.path, /code_challenge_method=S256/);
      assert.equal(opener.calls().length, 1);
      const bundle = JSON.parse(await credential(page));
      assert.equal(bundle.loginMethod, "oauth");
      assert.equal(await tab.getByTestId("ostra-user").innerText(), "user-42");
      assert.match(await tab.getByTestId("ostra-expires").innerText(), /^Access token expires in (59:\d\d|60:00)$/);
      // Neither the settings database nor the page's storage holds the token.
      const dump = execFileSync("sqlite3", ["-readonly", "-cmd", ".timeout 5000", host.dbFile, ".dump"], { encoding: "utf8", timeout: 10000 });
      assert.ok(!dump.includes(bundle.accessToken) && !dump.includes(bundle.refreshToken));
      const storage = await page.evaluate(() => JSON.stringify({ ...localStorage }) + JSON.stringify({ ...sessionStorage }));
      assert.ok(!storage.includes(bundle.accessToken) && !storage.includes(bundle.refreshToken));

      // Sign out, then a browser that comes back with someone else's state.
      await tab.getByRole("button", { name: "Sign out" }).click();
      await message(tab).getByText("Signed out; the refresh token was revoked.").waitFor();
      assert.equal((await fake.state()).account.revoked.at(-1).token, bundle.refreshToken);
      assert.equal(await credential(page), null);
      opener.control({ state: "not-this-attempt" });
      await tab.getByRole("button", { name: "Continue in browser" }).click();
      await message(tab).getByText("The callback state does not match this login attempt. Start the browser sign-in again.").waitFor();
      assert.equal(await tab.getByTestId("ostra-waiting").count(), 1, "the sign-in is still pending");
      const foreign = opener.lastLink();
      const right = foreign.replace("state=not-this-attempt", `state=${new URL(authorizeUrl(opener)).searchParams.get("state")}`);
      await launch(s, host, right);
      await message(tab).getByText("Signed in with the browser.").waitFor();
      assert.notEqual(await credential(page), null);
      assert.deepEqual(errors, []);
    },
  },
  {
    name: "Account: a callback 11 minutes late on the page's clock shows nothing; a stored bundle with a text expiresAt is deleted at load",
    async run(s) {
      const { page, host, opener, tab } = await accountTab(s, {
        clock: true,
        beforeReload: (page) =>
          page.evaluate(() =>
            window.__VLKR__.invoke("save_credential", {
              key: "ostraSession",
              secret: JSON.stringify({ version: 1, baseUrl: "", userId: "u", accessToken: "a", refreshToken: "r", loginMethod: "oauth", obtainedAt: 1, expiresAt: "2099-01-01" }),
            }),
          ),
      });
      await tab.getByTestId("ostra-browser").waitFor();
      await tab.getByTestId("ostra-api-key").waitFor();
      assert.equal(await credential(page), null, "the unreadable bundle is gone");
      opener.control({ action: "keep" });
      await tab.getByRole("button", { name: "Continue in browser" }).click();
      await tab.getByTestId("ostra-waiting").waitFor();
      await page.clock.fastForward("11:00");
      await launch(s, host, opener.lastLink());
      await tab.getByTestId("ostra-waiting").waitFor({ state: "detached" });
      await page.waitForTimeout(300);
      assert.equal(await message(tab).count(), 0);
      assert.equal(await tab.getAttribute("data-signed-in"), "false");
    },
  },
  {
    name: "Account: a 30-second token refreshes once for Test access; a reused refresh token ends the session and deletes the bundle",
    async run(s) {
      const { page, fake, tab, errors } = await accountTab(s);
      await fake.state({ accountLifetime: 30 });
      const key = tab.locator("input[name=ostraApiKey]");
      assert.equal(await tab.getByRole("button", { name: "Sign in", exact: true }).isDisabled(), true);
      await key.fill("acct-key-1");
      await key.press("Enter");
      await message(tab).getByText("Signed in with the API key.").waitFor();
      assert.equal(await key.count(), 0);
      assert.equal(await tab.locator("[data-method=api-key]").innerText(), "API key");
      await tab.getByRole("button", { name: "Test access" }).click();
      await message(tab).getByText("Protected call succeeded (HTTP 200).").waitFor();
      assert.equal(await tab.getByTestId("ostra-probes").innerText(), "200 /api/v2/Profile/GetUserProfile ↻");
      assert.deepEqual((await fake.state()).account.grants, ["refresh_token"]);

      // Another copy used the refresh token first.
      const stored = JSON.parse(await credential(page));
      const state = await fake.state();
      state.account.refresh[stored.refreshToken] = "used";
      await fake.state({ account: state.account });
      await fake.state({ accountLifetime: 3600 });
      await tab.getByRole("button", { name: "Refresh now" }).click();
      await message(tab).getByText("The session was revoked or its refresh token was reused. Sign in again.").waitFor();
      await tab.getByTestId("ostra-browser").waitFor();
      assert.equal(await credential(page), null);
      assert.deepEqual(errors, []);
    },
  },
];

tests.push({
  name: "Account under the Secret Service: the browser sign-in keeps the bundle in the keyring and writes no key-store file",
  async run(s) {
    const env = await secretService(s);
    const { page, host, tab, errors } = await accountTab(s, { env });
    await tab.getByRole("button", { name: "Continue in browser" }).click();
    await message(tab).getByText("Signed in with the browser.").waitFor();
    assert.match(await tab.getByTestId("ostra-session").innerText(), /Session stored in the OS keychain\./);
    const bundle = JSON.parse(await credential(page));
    const file = join(host.dbFile, "..", "keystore.json");
    assert.ok(!existsSync(file) || !readFileSync(file, "utf8").includes(bundle.accessToken), "the token is not in the fallback file");
    const found = spawnSync("secret-tool", ["lookup", "service", "dev.velkor.tarnix", "account", "ostraSession"], { env: { ...process.env, ...env }, encoding: "utf8", timeout: 10000 });
    assert.equal(JSON.parse(found.stdout).accessToken, bundle.accessToken, "the keyring holds the bundle");
    assert.deepEqual(errors, []);
  },
});

function authorizeUrl(opener) {
  return opener.calls().at(-1).argv[0];
}
