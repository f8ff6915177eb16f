// The SSH panel and SSH terminals against a real OpenSSH server on 127.0.0.1 (the sshd fixture):
// saving, testing and trusting connections, and a terminal that outlives a lost connection.
import assert from "node:assert/strict";
import { existsSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { join } from "node:path";

import { activeTerminal, lines as screen, openPage, screenshots, tempDir, waitForInterface } from "./harness.mjs";
import { routeCommands, waitFor } from "./routing.mjs";
import { startSshd } from "./sshd.mjs";

async function sshPage(s, { env = {}, clock = false, sshd: given = null } = {}) {
  const sshd = given ?? (await startSshd(s));
  const home = tempDir("velkor-e2e-home-");
  s.defer(() => rmSync(home, { recursive: true, force: true }));
  writeFileSync(join(home, ".bashrc"), "PS1='vk$ '\n");
  const host = await s.startHost({ env: { SHELL: "/bin/bash", HOME: home, ...env } });
  const context = await s.launchBrowser();
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(e.message));
  if (clock) await page.clock.install();
  const route = await routeCommands(page);
  await page.goto(host.url("/"));
  await waitForInterface(page);
  await page.click('[data-testid="activity-bar"] [data-panel="ssh"]');
  await page.waitForSelector('[data-testid="ssh-panel"]');
  return { sshd, host, context, page, route, errors, home };
}

const dialog = '[data-testid="ssh-connection-dialog"]';

async function fillNew(page, { name = "", host = "127.0.0.1", port, user, password, auth = "password", keyPath = "", opened = false }) {
  if (!opened) await page.click('[data-testid="ssh-panel"] >> text=New Connection');
  await page.waitForSelector(dialog);
  const field = (label) => page.locator(`${dialog} label:has-text("${label}") input`).first();
  await field("Name").fill(name);
  await field("Host").fill(host);
  await field("Port").fill(String(port));
  await field("Username").fill(user);
  if (auth !== "password") await page.selectOption(`${dialog} select`, auth);
  if (auth === "password") await field("Password").fill(password);
  if (auth === "key") await field("Key path").fill(keyPath);
}

const toastText = (page) => page.locator(".vk-toast").last().textContent();

async function connectRow(page, index = 0) {
  await page.locator('[data-testid="ssh-connection"]').nth(index).locator("button.vk-button >> text=Connect").click();
}

async function waitForText(page, id, text, timeout = 30000) {
  const deadline = Date.now() + timeout;
  let last = [];
  for (;;) {
    const all = await screen(page, id).catch((err) => {
      throw new Error(`the terminal went while waiting for "${text}"; last screen:\n${last.filter((l) => l).slice(-15).join("\n")}\n${err.message}`);
    });
    last = all;
    if (all.some((l) => l.includes(text))) return all;
    if (Date.now() > deadline) throw new Error(`"${text}" never showed; screen:\n${all.filter((l) => l).slice(-15).join("\n")}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

// What the pane writes to its terminal from now on, kept in the page: tmux redraws its whole
// screen after a reconnect, which can wipe a line the pane wrote before anyone read the screen.
async function recordWrites(page, id) {
  await page.evaluate((id) => {
    const term = window.__VLKR_TERMINALS__.get(id);
    const write = term.write.bind(term);
    window.__written = [];
    term.write = (data, done) => {
      window.__written.push(typeof data === "string" ? data : new TextDecoder().decode(data));
      return write(data, done);
    };
  }, id);
}

const written = (page) => page.evaluate(() => window.__written.join(""));

async function waitForWritten(page, text, timeout = 30000) {
  await waitFor(async () => (await written(page)).includes(text), `"${text}" written to the pane`, timeout);
}

async function typeInto(page, id, text) {
  await page.click(`[data-terminal-id="${id}"]`);
  await page.keyboard.type(text);
  await page.keyboard.press("Enter");
}

export const tests = [
  {
    name: "SSH pane: a wrong password says which host and port refused the login, and nothing of the session's id",
    async run(s) {
      const { sshd, page, errors } = await sshPage(s);
      await fillNew(page, { name: "typo", port: sshd.port, user: sshd.user, password: "not the password" });
      await page.click(`${dialog} button[type=submit]`);
      await page.waitForSelector(dialog, { state: "detached" });
      await connectRow(page);
      const shown = `Authentication failed for 127.0.0.1:${sshd.port}`;
      await waitFor(async () => (await page.locator(".vk-toast").allTextContents()).some((t) => t.includes("Authentication failed")), "the failure");
      const toast = (await page.locator(".vk-toast").allTextContents()).find((t) => t.includes("Authentication failed"));
      assert.equal(toast.slice(toast.indexOf("Authentication")), shown);
      assert.equal(await page.locator(".vk-tab").count(), 1, "no SSH tab for a failed login");
      assert.deepEqual(errors, []);
    },
  },
  {
    name: "SSH views: unnamed save, empty password on edit, test leaves no session, host key mismatch and reset",
    async run(s) {
      const { sshd, host, page, route, errors } = await sshPage(s);
      // Each save rescans the hosts for git repositories; their answers wait for the test.
      route.hold("remote_scan_repos");

      await fillNew(page, { port: sshd.port, user: sshd.user, password: sshd.password });
      await page.click(`${dialog} button[type=submit]`);
      await page.waitForSelector(dialog, { state: "detached" });
      const row = page.locator('[data-testid="ssh-connection"]').first();
      assert.equal(await row.locator(".vk-ssh-name").textContent(), `${sshd.user}@127.0.0.1`);
      assert.ok((await row.locator(".vk-ssh-line").textContent()).startsWith(`${sshd.user}@127.0.0.1:${sshd.port}`));

      // Edited with the password field left empty: the saved password still logs in.
      await row.locator("text=Edit").click();
      await page.waitForSelector(dialog);
      assert.equal(await page.locator(`${dialog} input[type=password]`).inputValue(), "");
      await page.locator(`${dialog} label:has-text("Default path") input`).fill("/tmp");
      await page.click(`${dialog} button[type=submit]`);
      await page.waitForSelector(dialog, { state: "detached" });
      const saved = await page.evaluate(() => window.__VLKR__.invoke("get_ssh_connections"));
      assert.equal(saved.length, 1);
      assert.equal(saved[0].passphrase, sshd.password);
      for (const c of route.of("save_ssh_connection")) assert.notEqual(c.args.passphrase, null);

      // The rescans log in through the SFTP sessions the remote features share, which stay: what
      // they leave, once settled, is where the test's own session must bring the count back to.
      await waitFor(() => route.count("remote_scan_repos") === 2, "a rescan after each save");
      for (const call of route.of("remote_scan_repos")) {
        await route.heldAnswer(call);
        route.release(call);
      }
      route.unhold("remote_scan_repos");
      let kept = -1;
      await waitFor(async () => {
        const [before, now] = [kept, await sshd.sessions()];
        kept = now;
        return now > 0 && now === before;
      }, "the rescans' sessions settled");

      // Test Connection answers in a dialog and closes the session it opened.
      await row.locator("text=Edit").click();
      await page.click(`${dialog} >> text=Test Connection`);
      await waitFor(() => route.dialogs.includes("Connection successful!"), "the test's answer");
      await waitFor(() => route.count("ssh_disconnect") === 1, "ssh_disconnect after the test");
      await waitFor(async () => (await sshd.sessions()) === kept, "no sshd session process of the test left");
      // The host key recorded by that first login is shown as ssh-keygen prints it.
      await page.keyboard.press("Escape");
      await row.locator("text=Edit").click();
      await page.waitForSelector(`${dialog} [data-testid="ssh-host-key"] code`);
      assert.match(await page.locator(`${dialog} [data-testid="ssh-host-key"] code`).textContent(), new RegExp(`^${sshd.fingerprintA.replace(/[+/]/g, "\\$&")} \\(`));
      await page.keyboard.press("Escape");

      // The server now presents host key B: Connect refuses with the mismatch.
      await sshd.start("host_key_b");
      await connectRow(page);
      await waitFor(async () => /mismatch/i.test((await toastText(page)) ?? ""), "the mismatch toast");
      assert.equal(await page.locator(".vk-tab").count(), 1, "no SSH tab opened");

      // Edit still shows A's fingerprint; Reset trust forgets it, then Connect works.
      await row.locator("text=Edit").click();
      await page.waitForSelector(`${dialog} [data-testid="ssh-host-key"] code`);
      assert.ok((await page.locator(`${dialog} [data-testid="ssh-host-key"] code`).textContent()).startsWith(sshd.fingerprintA));
      await page.click(`${dialog} >> text=Reset trust`);
      await page.waitForSelector(`${dialog} >> text=Trust reset — the next connection will record a new key.`);
      assert.ok(route.dialogs.some((d) => d.startsWith("Forget the saved host key?")));
      await page.keyboard.press("Escape");
      await connectRow(page);
      const id = await waitFor(async () => (await page.locator(".vk-tab").count()) === 2 && activeTerminal(page), "the SSH tab");
      await typeInto(page, id, "echo $USER");
      await waitForText(page, id, sshd.user);
      // The password is nowhere in the clear: not in the host's log, not in the application
      // folder's files, not in the page's storage.
      assert.ok(!host.stderr().includes(sshd.password));
      const folder = join(host.dbFile, "..");
      for (const f of readdirSync(folder, { recursive: true })) {
        let bytes = null;
        try {
          bytes = readFileSync(join(folder, f));
        } catch {
          continue;
        }
        assert.ok(!bytes.includes(sshd.password), `the password is in ${f}`);
      }
      const stored = await page.evaluate(() => JSON.stringify({ ...sessionStorage }) + JSON.stringify({ ...localStorage }));
      assert.ok(!stored.includes(sshd.password));
      assert.deepEqual(errors, []);
    },
  },
  {
    name: "SSH pane: the account's shell, a reconnect into the same tmux session, and the end of the shell",
    async run(s) {
      const { sshd, page, route, errors } = await sshPage(s);
      await fillNew(page, { name: "fixture", port: sshd.port, user: sshd.user, password: sshd.password });
      await page.click(`${dialog} button[type=submit]`);
      await page.waitForSelector(dialog, { state: "detached" });
      await connectRow(page);
      const id = await waitFor(async () => (await page.locator(".vk-tab").count()) === 2 && activeTerminal(page), "the SSH tab");
      // The new terminal has the keyboard: typed without a click.
      await waitFor(() => page.evaluate((id) => document.activeElement?.closest(`[data-terminal-id="${id}"]`) !== null, id), "the terminal's focus");
      await page.keyboard.type("echo $USER");
      await page.keyboard.press("Enter");
      await waitForText(page, id, sshd.user);
      await typeInto(page, id, "echo before-$((6*7))");
      await waitForText(page, id, "before-42");
      // Ctrl+V pastes the clipboard's text into the remote shell.
      await page.evaluate(() => window.__VLKR__.invoke("plugin:clipboard-manager|write_text", { text: "echo pasted-$((2*3))" }));
      await page.click(`[data-terminal-id="${id}"]`);
      await page.keyboard.press("Control+V");
      // The paste reads the clipboard first: Enter goes once the line is at the prompt.
      await waitForText(page, id, "echo pasted-$((2*3))");
      await page.keyboard.press("Enter");
      await waitForText(page, id, "pasted-6");

      await recordWrites(page, id);
      await sshd.killConnections();
      await waitForWritten(page, "(1/8)");
      await waitForWritten(page, "[SSH] Reconnected.");
      const connects = route.of("ssh_connect");
      assert.equal(connects.at(-1).args.config.authType, "password");
      assert.match(connects.at(-1).args.tmuxSession, /^vlk_/);
      // The same tmux session: the earlier output is still on its screen, and the shell answers.
      await typeInto(page, id, "echo after-$((6*7))");
      const shown = await waitForText(page, id, "after-42");
      assert.ok(shown.some((l) => l.includes("before-42")));

      // The shell's own end is no lost connection: no attempt follows.
      const before = route.count("ssh_connect");
      await typeInto(page, id, "exit");
      await waitForText(page, id, "[SSH session ended]");
      await page.waitForTimeout(4000);
      assert.equal(route.count("ssh_connect"), before);
      assert.ok(!(await screen(page, id)).some((l) => l.includes("(2/8)")));
      assert.deepEqual(errors, []);
    },
  },
  {
    name: "SSH pane: keys typed while the connection is cut never run on the host, before or after the reconnect, and the pane says they were not sent",
    async run(s) {
      const { sshd, page, route, errors } = await sshPage(s);
      const marker = join(sshd.home, "typed-while-cut");
      await fillNew(page, { name: "fixture", port: sshd.port, user: sshd.user, password: sshd.password });
      await page.click(`${dialog} button[type=submit]`);
      await page.waitForSelector(dialog, { state: "detached" });
      await connectRow(page);
      const id = await waitFor(async () => (await page.locator(".vk-tab").count()) === 2 && activeTerminal(page), "the SSH tab");
      await typeInto(page, id, "echo up-$((6*7))");
      await waitForText(page, id, "up-42");
      // tmux's redraws after the reconnect may wipe the notice from the screen later, as they
      // would on any terminal, so it is counted in what the pane writes.
      await recordWrites(page, id);

      // The reconnect's last step is held, so keys come while the new shell already exists.
      route.hold("pty_get_modes");
      const modesBefore = route.count("pty_get_modes");
      await sshd.killConnections();
      await waitForText(page, id, "(1/8)");
      // Three times over, so that a line whose head is lost still runs a whole command.
      const line = Array(3).fill(`touch ${marker}`).join("; ");
      await typeInto(page, id, line);
      await waitFor(() => route.count("pty_get_modes") > modesBefore, "the reconnect's new session");
      const held = route.of("pty_get_modes").at(-1);
      await route.heldAnswer(held);
      await page.keyboard.type(line);
      await page.keyboard.press("Enter");
      await page.waitForTimeout(1000);
      route.unhold("pty_get_modes");
      route.release(held);
      await waitForWritten(page, "[SSH] Reconnected.");
      await page.waitForTimeout(1500);
      assert.equal(existsSync(marker), false, "a command typed during the outage ran on the host");
      const notice = "[SSH] Not connected — keys typed now are not sent.";
      assert.equal((await written(page)).split(notice).length - 1, 1, "the notice shows once per outage");
      assert.ok((await screen(page, id)).filter((l) => l.includes(notice)).length <= 1);

      // Connected again, the keyboard works as before: the line typed now runs, alone.
      await typeInto(page, id, "echo back-$((6*7))");
      const shown = await waitForText(page, id, "back-42");
      assert.ok(!shown.some((l) => l.includes("touch")), shown.filter((l) => l).join("\n"));
      assert.equal(existsSync(marker), false);
      await page.screenshot({ path: join(screenshots(s), "ssh-keys-withheld.png") });
      assert.deepEqual(errors, []);
    },
  },
  {
    name: "SSH pane: an agent login reconnects as an agent login; a stopped server ends in the give-up line; a key after its return starts again at 1/8",
    async run(s) {
      const sshd = await startSshd(s);
      const agent = await sshd.agentSocket();
      const { page, route, errors } = await sshPage(s, { sshd, env: { SSH_AUTH_SOCK: agent }, clock: true });
      await fillNew(page, { name: "by agent", port: sshd.port, user: sshd.user, auth: "agent" });
      await page.click(`${dialog} button[type=submit]`);
      await page.waitForSelector(dialog, { state: "detached" });
      await connectRow(page);
      const id = await waitFor(async () => (await page.locator(".vk-tab").count()) === 2 && activeTerminal(page), "the SSH tab");
      await typeInto(page, id, "echo mark-$((40+2))");
      await waitForText(page, id, "mark-42");

      await sshd.killConnections();
      await page.clock.fastForward(3000);
      await waitForText(page, id, "[SSH] Reconnected.");
      const retry = route.of("ssh_connect").at(-1).args;
      assert.deepEqual([retry.config.authType, retry.config.keyPath, retry.config.passphrase], ["agent", null, null]);
      assert.ok((await screen(page, id)).some((l) => l.includes("mark-42")), "the earlier output is kept");

      // The server goes away: eight attempts, each later than the one before, then the give-up line.
      const before = route.count("ssh_connect");
      await sshd.stop();
      const giveUp = "[SSH] Connection lost — reconnect failed. Type here (or focus the window) to try again.";
      // Each attempt takes real time on top of the page's clock: the clock moves on until the
      // last attempt has failed, however long a loaded machine takes for each.
      for (const until = Date.now() + 60000; Date.now() < until && !(await screen(page, id)).some((l) => l.includes(giveUp)); ) {
        await page.clock.fastForward(31000);
        await page.waitForTimeout(700);
      }
      const shown = await waitForText(page, id, giveUp);
      assert.ok(shown.some((l) => l.includes("(8/8)")));
      assert.ok(!shown.some((l) => l.includes("(9/8)")));
      assert.equal(route.count("ssh_connect") - before, 8);

      // Back again: the next key starts a new round from the first attempt.
      await sshd.start();
      await page.click(`[data-terminal-id="${id}"]`);
      await page.keyboard.press("x");
      await page.clock.fastForward(100);
      await waitForText(page, id, "[SSH] Reconnected.");
      const after = await screen(page, id);
      const lastRound = after.slice(after.findLastIndex((l) => l.includes(giveUp)));
      assert.ok(lastRound.some((l) => l.includes("(1/8)")), lastRound.join("\n"));
      assert.deepEqual(errors, []);
    },
  },
  {
    name: "SSH pane: a reloaded page reads its SSH tab's connection again and tells about a missing tmux once per host",
    async run(s) {
      const sshd = await startSshd(s);
      await sshd.start("no_tmux");
      const { page, route, errors } = await sshPage(s, { sshd });
      await fillNew(page, { name: "plain", port: sshd.port, user: sshd.user, auth: "key", keyPath: sshd.keyPlain });
      await page.click(`${dialog} button[type=submit]`);
      await page.waitForSelector(dialog, { state: "detached" });
      await connectRow(page);
      const notice = `Plain shell: tmux is not installed on 127.0.0.1 — this session will not survive sleep or a network drop. Install tmux there to resume after a disconnect.`;
      await page.waitForSelector(`.vk-toast >> text=${notice}`);
      const id = await waitFor(async () => (await page.locator(".vk-tab").count()) === 2 && activeTerminal(page), "the SSH tab");
      await typeInto(page, id, "echo one-$((1+1))");
      await waitForText(page, id, "one-2");
      // Nothing secret went into the page's storage.
      const stored = await page.evaluate(() => JSON.stringify({ ...sessionStorage }) + JSON.stringify({ ...localStorage }));
      assert.ok(!stored.includes(sshd.password) && !stored.includes(sshd.keyPassphrase));

      await page.reload();
      await waitForInterface(page);
      const again = await activeTerminal(page);
      assert.equal(again, id);
      await page.waitForTimeout(1500);
      assert.equal(await page.locator(`.vk-toast >> text=${notice}`).count(), 0, "the notice is not shown twice");
      // The tab lost its in-memory connection info with the reload; the reconnect reads it by id.
      await sshd.killConnections();
      await waitForText(page, again, "[SSH] Reconnected.");
      const retry = route.of("ssh_connect").at(-1).args.config;
      assert.deepEqual([retry.authType, retry.keyPath], ["key", sshd.keyPlain]);
      await typeInto(page, again, "echo two-$((1+1))");
      await waitForText(page, again, "two-2");
      assert.deepEqual(errors, []);
    },
  },
  {
    name: "SSH panel and the control panel: a second import adds nothing; an export asks first and sends nothing with the certificate check off",
    async run(s) {
      const sshd = await startSshd(s);
      // A control panel of our own on the loopback interface.
      const received = [];
      const hosts = [
        { name: "panel host", host: "10.0.0.9", port: 22, username: "deploy", authType: "key", keyPath: "/keys/deploy" },
        { name: "same again", host: "10.0.0.9", port: 22, username: "deploy" },
      ];
      const server = createServer((req, res) => {
        let body = "";
        req.on("data", (c) => (body += c));
        req.on("end", () => {
          received.push({ method: req.method, url: req.url, key: req.headers["x-api-key"], bearer: req.headers.authorization, body });
          res.writeHead(200, { "content-type": "application/json" });
          res.end(JSON.stringify(req.url.endsWith("/GetHosts") ? { isSuccess: true, returnObject: hosts } : { isSuccess: true }));
        });
      });
      await new Promise((r) => server.listen(0, "127.0.0.1", r));
      s.defer(() => new Promise((r) => (server.close(r), server.closeAllConnections())));
      const panelUrl = `http://127.0.0.1:${server.address().port}/`;

      const { page, route, errors } = await sshPage(s, { sshd });
      await page.evaluate(async (url) => {
        await window.__VLKR__.invoke("save_setting", { key: "panDrelUrl", value: url });
        await window.__VLKR__.invoke("pandrel_api_key_set", { secret: "sk-test" });
      }, panelUrl);
      await page.reload();
      await waitForInterface(page);
      await page.click('[data-testid="activity-bar"] [data-panel="ssh"]');
      await fillNew(page, { name: "secret box", port: sshd.port, user: sshd.user, password: sshd.password });
      await page.click(`${dialog} button[type=submit]`);
      await page.waitForSelector(dialog, { state: "detached" });

      // The Remote Access panel, mounted with the others, reads the hosts once by itself.
      const hostReads = () => received.filter((r) => r.url === "/api/v2.0/SshHost/GetHosts").length;
      await waitFor(() => hostReads() === 1, "the Remote Access panel's read");
      await page.click('[data-testid="ssh-panel"] >> text=Import from Pandrel');
      await page.waitForSelector(".vk-toast >> text=1 SSH host(s) imported from Pandrel");
      await page.click('[data-testid="ssh-panel"] >> text=Import from Pandrel');
      await page.waitForSelector(".vk-toast >> text=No new SSH hosts found");
      const saved = await page.evaluate(() => window.__VLKR__.invoke("get_ssh_connections"));
      assert.deepEqual(saved.map((c) => c.name).sort(), ["panel host", "secret box"]);
      assert.equal(hostReads(), 3);
      // The key header once (a second spelling would reach the server joined as "k, k"), and the
      // bearer form of an "sk-" key.
      // (A browser's CORS preflight, the chat's hub negotiation asking, carries no header of ours.)
      assert.ok(received.filter((r) => r.method !== "OPTIONS").every((r) => r.key === "sk-test" && r.bearer === "Bearer sk-test"), JSON.stringify(received));

      const exportRow = page.locator('[data-testid="ssh-connection"]', { hasText: "secret box" }).locator("text=Export to Pandrel");
      // Declined: the confirmation names the password, and nothing is sent.
      route.answerDialogs("Cancel");
      await exportRow.click();
      await waitFor(() => route.dialogs.some((d) => d.includes("secret box") && d.includes("its password")), "the confirmation");
      await page.waitForTimeout(500);
      assert.equal(received.filter((r) => r.url.endsWith("/SaveHost")).length, 0);
      // Agreed: the body carries the password.
      route.answerDialogs("OK");
      await exportRow.click();
      await page.waitForSelector('.vk-toast >> text="secret box" exported to Pandrel');
      const sent = received.filter((r) => r.url.endsWith("/SaveHost"));
      assert.equal(sent.length, 1);
      assert.equal(JSON.parse(sent[0].body).password, sshd.password);

      // With the certificate check turned off nothing leaves, not even after a yes.
      await page.evaluate(() => window.__VLKR__.invoke("save_setting", { key: "panDrelSkipTlsVerify", value: "1" }));
      const dialogsBefore = route.dialogs.length;
      await exportRow.click();
      await page.waitForSelector(".vk-toast >> text=/^Export failed: /");
      assert.equal(received.filter((r) => r.url.endsWith("/SaveHost")).length, 1);
      assert.equal(route.dialogs.length, dialogsBefore);
      assert.deepEqual(errors, []);
    },
  },
  {
    name: "SSH view on a phone: the bottom bar opens the saved connections, which open a terminal",
    async run(s) {
      const sshd = await startSshd(s);
      const home = tempDir("velkor-e2e-home-");
      s.defer(() => rmSync(home, { recursive: true, force: true }));
      const host = await s.startHost({ env: { HOME: home } });
      const context = await s.launchBrowser({
        viewport: { width: 390, height: 800 },
        userAgent: "Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/124.0 Mobile Safari/537.36",
        hasTouch: true,
        isMobile: true,
      });
      const { page, errors } = await openPage(context, host.url("/"));
      await waitForInterface(page);
      await page.click('[data-testid="bottom-bar"] button:has-text("SSH")');
      const view = page.locator('[data-testid="view-ssh"]');
      await view.locator("text=No saved connections").waitFor();
      await view.locator("text=New Connection").click();
      await fillNew(page, { name: "phone box", port: sshd.port, user: sshd.user, password: sshd.password, opened: true });
      await page.click(`${dialog} button[type=submit]`);
      await page.waitForSelector(dialog, { state: "detached" });
      await view.locator('[data-testid="ssh-connection"] button.vk-button >> text=Connect').click();
      const id = await waitFor(async () => (await page.locator(".vk-tab").count()) >= 1 && activeTerminal(page), "the SSH tab");
      await typeInto(page, id, "echo $USER");
      await waitForText(page, id, sshd.user);
      assert.deepEqual(errors.filter((e) => !e.includes("favicon")), []);
    },
  },
];
