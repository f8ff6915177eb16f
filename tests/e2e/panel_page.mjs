// A page of a fresh test host with the fake control panel configured (address and the fake's
// key) when one is given, and the given settings rows saved before the interface starts over.
import { barePage } from "./cdp_pipe.mjs";
import { waitFor } from "./routing.mjs";
import { toolPage } from "./tool_fakes.mjs";

export function panelPage(s, panel, settings = {}, { env = {}, clock = false, viewport, beforeReload = null } = {}) {
  return toolPage(s, { panel, settings, key: "sk-abc123", env, clock, viewport, beforeReload });
}

// The panel benchmarks' page: a fresh host in agent mode on a bare DevTools pipe (cdp_pipe.mjs),
// pointed at the fake panel with its key, reloaded, and on both hubs before the clock starts.
// `wait` polls the fake for what the benchmark waits on; a sidebar of 2,000 conversations keeps
// the page busy long after it loads, so its bound is a minute.
export async function barePanelPage(session, panel, key) {
  const host = await session.startHost();
  const page = await barePage(session, host.url("/"));
  await page.waitForFunction(() => typeof window.__VLKR__ === "object");
  await page.evaluate(
    async ({ url, key }) => {
      const settings = { panDrelUrl: url, viewMode: "agentic", aiCodingAgentType: "claude", aiCodingProvider: "p", aiCodingModel: "m", aiCodingRepo: "pdl:/srv/app" };
      for (const [k, value] of Object.entries(settings)) await window.__VLKR__.invoke("save_setting", { key: k, value });
      await window.__VLKR__.invoke("pandrel_api_key_set", { secret: key });
    },
    { url: panel.plain, key },
  );
  await page.send("Page.enable");
  await page.send("Page.reload", {});
  await new Promise((r) => setTimeout(r, 500));
  await page.waitForFunction(() => typeof window.__VLKR__ === "object" && document.querySelector(".vk-chat-prompt") !== null);
  const wait = (test, what) => waitFor(test, what, 60000, 50);
  await wait(async () => new Set((await panel.hubs.log()).connects.map((c) => c.hub)).size === 2, "both hubs");
  return { host, page, wait };
}
