// A page of a fresh test host with the fake control panel configured (address and the fake's
// key) when one is given, and the given settings rows saved before the interface starts over.
import { openPage, waitForInterface } from "./harness.mjs";

export async function panelPage(s, panel, settings = {}, { env = {}, clock = false, viewport = { width: 1280, height: 800 } } = {}) {
  const host = await s.startHost({ env });
  const context = await s.launchBrowser();
  if (clock) await context.clock.install();
  const { page, errors } = await openPage(context, host.url());
  await page.setViewportSize(viewport);
  await waitForInterface(page);
  await page.evaluate(
    async ({ settings, panel }) => {
      const b = window.__VLKR__;
      if (panel) {
        await b.invoke("save_setting", { key: "panDrelUrl", value: panel });
        await b.invoke("pandrel_api_key_set", { secret: "sk-abc123" });
      }
      for (const [key, value] of Object.entries(settings)) await b.invoke("save_setting", { key, value });
    },
    { settings, panel },
  );
  await page.reload();
  await waitForInterface(page);
  await page.locator("[data-testid=layout][data-ready=true]").waitFor();
  return { host, context, page, errors };
}
