// The account tab's "Test access": a click to its result drawn (page -> `http_request` -> the
// fake account service -> page) against curl's %{time_total} for the same protected request,
// each the median of 30 tries, in a few rounds.
//
//   node bench_account.mjs <velkor-testhost> <web folder> [runs]
import { execFileSync } from "node:child_process";

import { Session, bounded, openPage, waitForInterface } from "./harness.mjs";
import { benchArguments, median } from "./bench_stats.mjs";
import { startFakePanel } from "./fake_panel.mjs";

const { runs, options } = benchArguments("bench_account.mjs", 3);
const TRIES = 30;

async function round(s) {
  const fake = await startFakePanel(s);
  const host = await s.startHost();
  const context = await s.launchBrowser();
  const { page } = await openPage(context, host.url());
  await waitForInterface(page);
  await page.evaluate(async (base) => {
    for (const [key, value] of Object.entries({ ostraBaseUrl: base, activePanel: "settings", settingsTab: "ostra-account" }))
      await window.__VLKR__.invoke("save_setting", { key, value });
  }, fake.plain);
  await page.reload();
  const tab = page.getByTestId("ostra-account-tab");
  await tab.locator("input[name=ostraApiKey]").fill("acct-key-1");
  await tab.locator("input[name=ostraApiKey]").press("Enter");
  await tab.getByTestId("ostra-session").waitFor();

  const clicks = await page.evaluate(async (tries) => {
    const out = [];
    const button = () => [...document.querySelectorAll("[data-testid=ostra-session] button")].find((b) => b.textContent === "Test access");
    for (let i = 0; i < tries; i++) {
      const b = button();
      const done = new Promise((resolve) => {
        let wasBusy = false;
        const obs = new MutationObserver(() => {
          if (b.disabled) wasBusy = true;
          const msg = document.querySelector("[data-testid=ostra-message]")?.textContent ?? "";
          if (wasBusy && !b.disabled && msg.startsWith("Protected call succeeded")) {
            obs.disconnect();
            resolve();
          }
        });
        obs.observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });
      });
      const t = performance.now();
      b.click();
      await done;
      out.push(performance.now() - t);
    }
    return out;
  }, TRIES);

  const bundle = JSON.parse(await page.evaluate(() => window.__VLKR__.invoke("get_credential", { key: "ostraSession" })));
  const curl = [];
  for (let i = 0; i < TRIES; i++) {
    const out = execFileSync(
      "curl",
      ["-s", "-o", "/dev/null", "-w", "%{time_total}", "-H", `Authorization: Bearer ${bundle.accessToken}`, "-H", `UserId: ${bundle.userId}`, `${fake.plain}/api/v2/Profile/GetUserProfile`],
      { encoding: "utf8", timeout: 30000 },
    );
    curl.push(Number(out) * 1000);
  }
  return { click: median(clicks), curl: median(curl) };
}

const results = [];
for (let i = 0; i < runs; i++) {
  const s = new Session(options);
  try {
    results.push(await bounded(round(s), 120000, `round ${i + 1}`));
  } finally {
    await s.close();
  }
}
const click = median(results.map((r) => r.click));
const curl = median(results.map((r) => r.curl));
console.log(
  `Test access, click to result drawn: ${click.toFixed(1)} ms; curl %{time_total} of the same request ${curl.toFixed(1)} ms; ratio ${(click / curl).toFixed(2)} (target <= 3; medians of ${TRIES} tries, ${runs} rounds)`,
);
