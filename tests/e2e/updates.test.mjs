// Self-update as the user sees it, against an update feed of the test's own on 127.0.0.1 signed
// with a minisign key made for the test. The update installs over the running executable, so
// the tests that install run a copy of the test host.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { copyFileSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { join } from "node:path";

import { contrastOf, openPage, tempDir, waitForInterface } from "./harness.mjs";
import { fakePrograms, routeCommands, waitFor } from "./routing.mjs";

const PLATFORM = { x64: "linux-x86_64", arm64: "linux-aarch64" }[process.arch] ?? "linux-unknown";

// A key pair, and signatures made with it by the minisign program.
function minisignKeys(s) {
  const dir = tempDir("velkor-e2e-minisign-");
  s.defer(() => rmSync(dir, { recursive: true, force: true }));
  execFileSync("minisign", ["-G", "-W", "-p", join(dir, "key.pub"), "-s", join(dir, "key.sec")], { stdio: "ignore", timeout: 30000 });
  let n = 0;
  return {
    pubkey: readFileSync(join(dir, "key.pub")).toString("base64"),
    sign(data) {
      const file = join(dir, `payload-${++n}`);
      writeFileSync(file, data);
      execFileSync("minisign", ["-S", "-s", join(dir, "key.sec"), "-m", file, "-x", `${file}.minisig`], { stdio: "ignore", timeout: 30000 });
      return readFileSync(`${file}.minisig`).toString("base64");
    },
  };
}

// The feed: /latest.json offers `offer`; /payload sends `payload.bytes` in `payload.chunks`
// chunks, with a length or chunked, each chunk after `payload.gapMs`; the last chunk waits
// while `hold` is set.
async function feedServer(s) {
  const state = {
    offer: null,
    payload: { bytes: Buffer.alloc(0), chunks: 8, gapMs: 120, length: true },
    hold: null,
    requests: [],
  };
  const server = createServer(async (req, res) => {
    state.requests.push(req.url);
    if (req.url === "/latest.json" && state.offer) {
      res.writeHead(200, { "content-type": "application/json" });
      res.end(JSON.stringify(state.offer));
      return;
    }
    if (req.url === "/payload") {
      const { bytes, chunks, gapMs, length } = state.payload;
      res.writeHead(200, length ? { "content-length": bytes.length } : {});
      const size = Math.ceil(bytes.length / chunks);
      for (let i = 0; i < bytes.length; i += size) {
        if (i + size >= bytes.length && state.hold) await state.hold;
        res.write(bytes.subarray(i, i + size));
        await new Promise((r) => setTimeout(r, gapMs));
      }
      res.end();
      return;
    }
    res.writeHead(404);
    res.end();
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  s.defer(() => new Promise((r) => (server.close(r), server.closeAllConnections())));
  const base = `http://127.0.0.1:${server.address().port}`;
  return { state, base, endpoint: `${base}/latest.json` };
}

function offer(feed, version, signature, notes = "Faster tabs.") {
  feed.state.offer = {
    version,
    notes,
    pub_date: "2026-01-02T03:04:05Z",
    platforms: { [PLATFORM]: { url: `${feed.base}/payload`, signature } },
  };
}

// A page of a test host (a copy of it when `copy`) reading the feed; the page's socket routed.
async function updatePage(s, { feed, keys, copy = false, env = {}, endpoint = feed.endpoint }) {
  let program;
  if (copy) {
    const dir = tempDir("velkor-e2e-copy-");
    s.defer(() => rmSync(dir, { recursive: true, force: true }));
    program = join(dir, "velkor-testhost");
    copyFileSync(s.options.testhost, program);
    execFileSync("chmod", ["755", program]);
  }
  const host = await s.startHost({
    program,
    env: { VELKOR_TESTHOST_UPDATER_ENDPOINT: endpoint, VELKOR_TESTHOST_UPDATER_PUBKEY: keys.pubkey, no_proxy: "127.0.0.1", ...env },
  });
  const context = await s.launchBrowser();
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(e.message));
  const route = await routeCommands(page);
  await page.goto(host.url("/"));
  await waitForInterface(page);
  await page.locator("[data-testid=layout][data-ready=true]").waitFor();
  return { host, page, route, errors, program };
}

const dialog = '[data-testid="update-dialog"]';
const pill = '[data-testid="update-pill"]';

async function menuEntry(page, text) {
  await page.click(".vk-header-menu >> button:has-text('Menu')");
  await page.click(`.vk-menu [role=menuitem]:has-text("${text}")`);
}

// What the dialog showed, one entry a change: its phase and the percentage it said.
async function watchDialog(page) {
  await page.evaluate(() => {
    window.__updateSeen = [];
    const note = () => {
      const body = document.querySelector('[data-testid="update-dialog"] .vk-update-body');
      if (!body) return;
      const entry = `${body.dataset.phase}:${body.querySelector('[data-testid="update-percent"]')?.textContent ?? ""}`;
      if (window.__updateSeen.at(-1) !== entry) window.__updateSeen.push(entry);
    };
    new MutationObserver(note).observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
    note();
  });
  return () => page.evaluate(() => window.__updateSeen);
}

export const tests = [
  {
    name: "Updates: a newer version shows its pill and inert release notes; only an https link opens, outside the page",
    async run(s) {
      const keys = minisignKeys(s);
      const feed = await feedServer(s);
      offer(
        feed,
        "9.9.9",
        keys.sign("payload"),
        "## New\n\nFaster <img src=x onerror=\"window.__pwned=1\"> tabs.\n\n[click me](javascript:window.__pwned=2) and [the notes](https://example.com/notes)",
      );
      const opener = fakePrograms(s, ["xdg-open"]);
      const { page, errors } = await updatePage(s, { feed, keys, env: { PATH: opener.path } });
      // The page checks once at its start: the pill names the version.
      await page.locator(`${pill} >> text=Update 9.9.9`).waitFor();
      await page.click(pill);
      const notes = page.locator(`${dialog} [data-testid="update-notes"]`);
      await notes.waitFor();
      assert.equal(await notes.locator("img, script, iframe").count(), 0);
      assert.ok((await notes.textContent()).includes('<img src=x onerror="window.__pwned=1">'));
      // The javascript: link is text, not a link.
      assert.equal(await notes.locator("a >> text=click me").count(), 0);
      assert.ok((await notes.textContent()).includes("click me"));
      await notes.locator("a >> text=the notes").click();
      await waitFor(() => opener.calls().length > 0, "xdg-open");
      assert.deepEqual(opener.calls().map((c) => c.argv), [["https://example.com/notes"]]);
      assert.equal(await page.evaluate(() => window.__pwned ?? null), null);
      assert.equal(page.url().startsWith("http://127.0.0.1"), true);
      assert.deepEqual(errors, []);
    },
  },
  {
    name: "Updates: a download with a length stays at 99 % at most until it is finished; Restart now asks the process plug-in and the copy holds the payload",
    async run(s) {
      const keys = minisignKeys(s);
      const feed = await feedServer(s);
      const payload = Buffer.from(`#!/bin/sh\necho updated\n${"x".repeat(256 * 1024)}`);
      feed.state.payload = { bytes: payload, chunks: 8, gapMs: 120, length: true };
      offer(feed, "9.9.9", keys.sign(payload));
      const { page, route, errors, program } = await updatePage(s, { feed, keys, copy: true });
      route.hold("plugin:process|restart");
      await page.locator(pill).waitFor();
      await page.click(pill);
      const seen = await watchDialog(page);
      let release;
      feed.state.hold = new Promise((r) => (release = r));
      await page.click(`${dialog} button:has-text("Download and Install")`);
      await page.locator(`${pill} >> text=/Downloading \\d+%/`).waitFor();
      // A check asked while the download runs sends nothing; the dialog shows the download again.
      const checks = route.count("plugin:updater|check");
      await page.keyboard.press("Escape");
      await page.locator(dialog).waitFor({ state: "detached" });
      await menuEntry(page, "Check for Updates");
      await page.locator(`${dialog} .vk-update-body[data-phase=downloading]`).waitFor();
      await page.waitForTimeout(300);
      assert.equal(route.count("plugin:updater|check"), checks);
      release();
      await page.locator(`${dialog} button:has-text("Restart now")`).waitFor();
      const phases = await seen();
      const percents = phases.filter((p) => p.startsWith("downloading:")).map((p) => parseInt(p.split(":")[1]));
      assert.ok(percents.length >= 3, phases.join(" "));
      assert.ok(percents.every((p) => p <= 99), phases.join(" "));
      assert.ok(percents.at(-1) >= 80, phases.join(" "));
      assert.deepEqual([...percents].sort((a, b) => a - b), percents, "it never goes back");
      assert.ok(phases.indexOf("ready:") > phases.findLastIndex((p) => p.startsWith("downloading:")));
      assert.ok(readFileSync(program).equals(payload), "the copy holds the payload");
      await page.click(`${dialog} button:has-text("Restart now")`);
      await waitFor(() => route.count("plugin:process|restart") === 1, "the restart");
      assert.deepEqual(errors, []);
    },
  },
  {
    name: "Updates: a download without a length shows 0 % until it ends, then 100 %",
    async run(s) {
      const keys = minisignKeys(s);
      const feed = await feedServer(s);
      const payload = Buffer.alloc(200 * 1024, 7);
      feed.state.payload = { bytes: payload, chunks: 6, gapMs: 120, length: false };
      offer(feed, "9.9.9", keys.sign(payload));
      const { page, errors } = await updatePage(s, { feed, keys, copy: true });
      await page.click(pill);
      const seen = await watchDialog(page);
      await page.click(`${dialog} button:has-text("Download and Install")`);
      await page.locator(`${dialog} button:has-text("Restart now")`).waitFor();
      const phases = await seen();
      assert.deepEqual([...new Set(phases.filter((p) => p.startsWith("downloading:")))], ["downloading:0%"], phases.join(" "));
      await page.locator(`${pill} >> text=Restart to update`).waitFor();
      assert.deepEqual(errors, []);
    },
  },
  {
    name: "Updates: a tampered payload fails its signature and leaves the copy as it was; a feed that is down is a network failure",
    async run(s) {
      const keys = minisignKeys(s);
      const feed = await feedServer(s);
      const signed = Buffer.alloc(64 * 1024, 1);
      feed.state.payload = { bytes: Buffer.concat([signed.subarray(1), Buffer.from([2])]), chunks: 2, gapMs: 10, length: true };
      offer(feed, "9.9.9", keys.sign(signed));
      const { page, errors, program } = await updatePage(s, { feed, keys, copy: true });
      const original = readFileSync(program);
      await page.click(pill);
      await page.click(`${dialog} button:has-text("Download and Install")`);
      await page.locator(`${dialog} >> text=Update check failed`).waitFor();
      assert.ok((await page.locator(`${dialog} .vk-update-error`).textContent()).length > 0);
      await page.keyboard.press("Escape");
      await menuEntry(page, "About Tarnix");
      await page.locator('[data-testid="about-updates"] >> text=The update failed its signature check and was not installed.').waitFor();
      assert.ok(readFileSync(program).equals(original), "the copy is unchanged");

      // The feed goes away: the check says the server could not be reached.
      feed.state.offer = null;
      const down = await updatePage(s, { feed, keys, endpoint: "http://127.0.0.1:9/latest.json" });
      await menuEntry(down.page, "About Tarnix");
      await down.page.locator('[data-testid="about-updates"] >> text=The update server could not be reached. Check your connection and try again.').waitFor();
      await down.page.locator('[data-testid="about-updates"] button:has-text("Try Again")').waitFor();
      // Settings › About names the failure and gives its reason.
      await menuEntry(down.page, "Settings");
      await down.page.click('[data-testid="settings-view"] [data-tab="about"]');
      await down.page.locator('[data-testid="about-tab-status"] >> text=Update check failed').waitFor();
      const reason = await down.page.getByTestId("about-tab-error").textContent();
      assert.match(reason, /^network error while fetching the update feed: \S/, reason);
      // The reason reads at 4.5:1 or more on the dark page.
      const ratio = await down.page.getByTestId("about-tab-error").evaluate(contrastOf);
      assert.ok(ratio >= 4.5, `the reason's contrast ${ratio.toFixed(2)}`);
      assert.deepEqual([...errors, ...down.errors], []);
    },
  },
  {
    name: "Updates: the running version is up to date; a skipped version hides the pill after a reload while the dialog still offers it",
    async run(s) {
      const keys = minisignKeys(s);
      const feed = await feedServer(s);
      const { page, errors } = await updatePage(s, { feed, keys });
      const running = await page.evaluate(() => window.__VLKR__.invoke("plugin:app|version", {}));
      offer(feed, running, keys.sign("same"));
      await menuEntry(page, "Check for Updates");
      await page.locator(`${dialog} >> text=You're up to date!`).waitFor();
      await page.locator(`${dialog} >> text=Tarnix ${running} is currently the newest version available.`).waitFor();

      offer(feed, "9.9.9", keys.sign("newer"));
      await page.click(`${dialog} button:has-text("Check again")`);
      await page.click(`${dialog} button:has-text("Skip This Version")`);
      await page.locator(dialog).waitFor({ state: "detached" });
      assert.equal(await page.locator(pill).count(), 0);
      await page.reload();
      await waitForInterface(page);
      await page.locator("[data-testid=layout][data-ready=true]").waitFor();
      await page.waitForTimeout(1000);
      assert.equal(await page.locator(pill).count(), 0);
      await menuEntry(page, "Check for Updates");
      await page.locator(`${dialog} >> text=A new version of Tarnix is available!`).waitFor();
      await page.locator(`${dialog} button:has-text("Download and Install")`).waitFor();
      assert.deepEqual(errors, []);
    },
  },
  {
    name: "Updates: the header's Menu has three entries and the About tab names the platform",
    async run(s) {
      const keys = minisignKeys(s);
      const feed = await feedServer(s);
      const { page, errors } = await updatePage(s, { feed, keys });
      await page.click(".vk-header-menu >> button:has-text('Menu')");
      assert.deepEqual(await page.locator(".vk-menu [role=menuitem]").allTextContents(), ["Check for Updates", "About Tarnix", "Settings"]);
      await page.keyboard.press("Escape");
      await menuEntry(page, "Settings");
      await page.click('[data-testid="settings-view"] [data-tab="about"]');
      await page.locator('[data-testid="about-tab-platform"] >> text=linux').waitFor();
      await page.locator('[data-testid="about-tab"] >> text=/About · v\\d/').waitFor();
      assert.deepEqual(errors, []);
    },
  },
];
