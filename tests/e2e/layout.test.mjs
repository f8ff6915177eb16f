// The main layout in a real browser against the test host: the command palette, the language
// and its direction, what survives a reload, the panels that need the control panel, the
// settings search, the start sequence's folder, the drawer of a narrow window, and a screenshot
// of each mode in each scheme.
import assert from "node:assert/strict";
import { join } from "node:path";

import { openPage, screenshots, settingsRow, waitForInterface } from "./harness.mjs";
import { IPAD, IPHONE } from "./phone.mjs";

const ALWAYS = ["workspaces", "explorer", "search", "git", "ci-pipelines", "run-debug", "database", "ssh", "simulator-preview"];
const CONTROL_PANEL = [
  "projects",
  "browser",
  "cross-ai",
  "mcp",
  "remote-access",
  "ai-services-dashboard",
  "scheduled-reports",
  "scheduled-tasks",
];

// A page of the interface at a desktop size, with its start sequence done.
async function layoutPage(s, host, params = {}) {
  const context = await s.launchBrowser();
  const opened = await openPage(context, host.url("/", params));
  await opened.page.setViewportSize({ width: 1280, height: 800 });
  await waitForInterface(opened.page);
  await opened.page.locator("[data-testid=layout][data-ready=true]").waitFor();
  return opened;
}

async function reload(page) {
  await page.reload();
  await waitForInterface(page);
  await page.locator("[data-testid=layout][data-ready=true]").waitFor();
}

const activityPanels = (page) =>
  page.$$eval("[data-testid=activity-bar] [data-panel]", (els) => els.map((e) => e.getAttribute("data-panel")));

// The database row once the page's save has landed.
async function rowBecomes(page, dbFile, key, value) {
  const deadline = Date.now() + 10000;
  let last;
  while (Date.now() < deadline) {
    last = settingsRow(dbFile, key);
    if (last === value) return;
    await page.waitForTimeout(50);
  }
  assert.equal(last, value, `setting ${key}`);
}

export const tests = [
  {
    name: "the palette filters by label and category, moves with the arrows and runs the entry on Enter",
    async run(s) {
      const host = await s.startHost();
      const { page, errors } = await layoutPage(s, host);
      await page.keyboard.press("Control+Shift+P");
      const palette = page.getByTestId("command-palette");
      const input = palette.getByPlaceholder("Search shortcuts");
      await input.waitFor();
      assert.equal(await input.evaluate((el) => el === document.activeElement), true, "the input has the focus");

      await input.fill("VIEW");
      const entries = () => palette.locator("[data-entry]").evaluateAll((els) => els.map((e) => e.getAttribute("data-entry")));
      assert.deepEqual(await entries(), ["panel.terminal", "panel.explorer", "panel.ssh", "panel.settings"]);
      for (const key of ["ArrowDown", "ArrowDown", "ArrowDown", "ArrowDown", "ArrowDown", "ArrowUp"]) await page.keyboard.press(key);
      assert.equal(await palette.locator("[aria-selected=true]").getAttribute("data-entry"), "panel.ssh", "stops at the end");
      await input.fill("open sett");
      assert.deepEqual(await entries(), ["panel.settings"]);
      assert.equal(await palette.locator("[aria-selected=true]").getAttribute("data-entry"), "panel.settings", "typing selects the first");
      await page.keyboard.press("Enter");
      await palette.waitFor({ state: "detached" });
      await page.getByTestId("settings-view").waitFor();
      await rowBecomes(page, host.dbFile, "activePanel", "settings");

      await page.keyboard.press("Control+Shift+P");
      await page.getByPlaceholder("Search shortcuts").fill("dark/light");
      await page.keyboard.press("Enter");
      await page.waitForFunction(() => document.documentElement.dataset.themeType === "light");
      await rowBecomes(page, host.dbFile, "themeMode", "light");
      assert.match(await page.getByTestId("status-theme").textContent(), /Pure White/);

      await page.keyboard.press("Control+Shift+P");
      await page.getByPlaceholder("Search shortcuts").waitFor();
      await page.keyboard.press("Escape");
      await page.getByTestId("command-palette").waitFor({ state: "detached" });
      assert.deepEqual(errors, []);
    },
  },
  {
    name: "Arabic turns the page right to left, is stored as language and holds after a reload",
    async run(s) {
      const host = await s.startHost();
      const { page, errors } = await layoutPage(s, host);
      await page.keyboard.press("Control+,");
      const language = page.locator("select[name=language]");
      await language.selectOption("ar");
      await page.waitForFunction(() => document.documentElement.dir === "rtl");
      await rowBecomes(page, host.dbFile, "language", "ar");
      // The header and the status bar keep their own left-to-right order.
      const direction = (id) => page.getByTestId(id).evaluate((el) => getComputedStyle(el).direction);
      assert.equal(await direction("header"), "ltr");
      assert.equal(await direction("status-bar"), "ltr");
      assert.equal(await page.locator(".vk-settings-nav h1").textContent(), "الإعدادات");

      await reload(page);
      await page.waitForFunction(() => document.documentElement.dir === "rtl");
      await page.locator("select[name=language]").selectOption("fr");
      await page.waitForFunction(() => document.documentElement.dir === "ltr");
      await rowBecomes(page, host.dbFile, "language", "fr");
      assert.equal(await page.locator(".vk-settings-nav h1").textContent(), "Paramètres");
      assert.deepEqual(errors, []);
    },
  },
  {
    name: "a saved centre view and font size are restored on reload",
    async run(s) {
      const host = await s.startHost();
      const { page, errors } = await layoutPage(s, host);
      await page.locator("[data-testid=activity-bar] [data-view=settings]").click();
      await page.getByTestId("settings-view").waitFor();
      await page.keyboard.press("Control+=");
      await page.keyboard.press("Control+=");
      await rowBecomes(page, host.dbFile, "fontSize", "16");
      await rowBecomes(page, host.dbFile, "activePanel", "settings");
      await reload(page);
      await page.getByTestId("settings-view").waitFor();
      assert.equal(await page.getByTestId("centre").getAttribute("data-view"), "settings");
      assert.equal(await page.evaluate(() => document.documentElement.style.getPropertyValue("--app-font-size")), "16px");
      assert.deepEqual(errors, []);
    },
  },
  {
    name: "the font size field applies a typed size when committed, held to 10..24, never passing through a tiny one",
    async run(s) {
      const host = await s.startHost();
      const { page, errors } = await layoutPage(s, host);
      await page.keyboard.press("Control+,");
      const field = page.locator("input[name=fontSize]");
      // Every size the page is given while typing, as the interface applies it.
      await page.evaluate(() => {
        window.__sizes = [];
        new MutationObserver(() => window.__sizes.push(parseInt(document.documentElement.style.getPropertyValue("--app-font-size"), 10))).observe(
          document.documentElement,
          { attributes: true, attributeFilter: ["style"] },
        );
      });
      const size = () => page.evaluate(() => document.documentElement.style.getPropertyValue("--app-font-size"));
      await field.click();
      await field.press("Control+a");
      await page.keyboard.type("1");
      assert.equal(await size(), "14px");
      await page.keyboard.type("8");
      assert.equal(await size(), "14px");
      await page.keyboard.press("Enter");
      await page.waitForFunction(() => document.documentElement.style.getPropertyValue("--app-font-size") === "18px");
      await rowBecomes(page, host.dbFile, "fontSize", "18");

      await field.press("Control+a");
      await page.keyboard.type("99");
      await page.keyboard.press("Tab");
      await page.waitForFunction(() => document.documentElement.style.getPropertyValue("--app-font-size") === "24px");
      assert.equal(await field.inputValue(), "24");
      await rowBecomes(page, host.dbFile, "fontSize", "24");
      const seen = await page.evaluate(() => window.__sizes.filter((n) => !Number.isNaN(n)));
      assert.ok(seen.every((n) => n >= 10 && n <= 24), `sizes applied: ${seen}`);
      assert.deepEqual(errors, []);
    },
  },
  {
    name: "the control-panel panels appear only once the control panel is configured",
    async run(s) {
      const host = await s.startHost();
      const { page, errors } = await layoutPage(s, host);
      await page.locator("[data-testid=activity-bar] [data-panel=ssh]").waitFor();
      assert.deepEqual(await activityPanels(page), ALWAYS);

      await page.evaluate(async () => {
        await window.__VLKR__.invoke("save_setting", { key: "panDrelUrl", value: "https://cp.invalid" });
        await window.__VLKR__.invoke("save_setting", { key: "panDrelApiKeyStored", value: "1" });
      });
      await reload(page);
      await page.locator("[data-testid=activity-bar] [data-panel=projects]").waitFor();
      const panels = await activityPanels(page);
      assert.deepEqual(panels.filter((p) => CONTROL_PANEL.includes(p)), CONTROL_PANEL);
      assert.deepEqual(panels.filter((p) => !CONTROL_PANEL.includes(p)), ALWAYS);
      assert.deepEqual(errors, []);
    },
  },
  {
    name: "the settings search 'cli' shows only the CLI tools entry",
    async run(s) {
      const host = await s.startHost();
      const { page, errors } = await layoutPage(s, host);
      await page.keyboard.press("Control+,");
      await page.getByTestId("settings-search").fill("cli");
      const tabs = page.locator(".vk-settings-nav [data-tab]");
      await page.waitForFunction(() => document.querySelectorAll(".vk-settings-nav [data-tab]").length === 1);
      assert.equal(await tabs.getAttribute("data-tab"), "cli-tools");
      assert.equal((await tabs.textContent()).trim().endsWith("CLI Tools"), true);
      assert.deepEqual(
        await page.locator(".vk-settings-nav [data-group]").evaluateAll((els) => els.map((e) => e.getAttribute("data-group"))),
        ["Integrations"],
      );
      assert.deepEqual(errors, []);
    },
  },
  {
    name: "a folder in the address and one from open-new-tab become the workspace target",
    async run(s) {
      const host = await s.startHost();
      const { page, errors } = await layoutPage(s, host, { cwd: "/tmp" });
      const target = page.getByTestId("status-target");
      await page.waitForFunction(() => document.querySelector("[data-testid=status-target]")?.textContent === "Explorer: tmp");
      await page.evaluate(() => window.__VLKR__.emit("open-new-tab", "/usr/lib"));
      await page.waitForFunction(() => document.querySelector("[data-testid=status-target]")?.textContent === "Explorer: lib");
      assert.equal(await target.textContent(), "Explorer: lib");
      assert.equal(await page.getByTestId("centre").getAttribute("data-view"), "terminal");
      // The folder of open-new-tab joins the recent folders; the one of the address does not.
      let recent = [];
      for (const deadline = Date.now() + 10000; Date.now() < deadline && recent.length === 0; await page.waitForTimeout(50)) {
        recent = JSON.parse(settingsRow(host.dbFile, "workspaceHistory") || "[]");
      }
      assert.deepEqual(recent.map((e) => [e.path, e.name, e.kind]), [["/usr/lib", "lib", "folder"]]);
      assert.deepEqual(errors, []);
    },
  },
  {
    name: "a narrow window shows the left panel as a drawer at the left edge with quick switches, closed by its backdrop or back",
    async run(s) {
      const host = await s.startHost();
      const { page, errors } = await layoutPage(s, host);
      await page.setViewportSize({ width: 800, height: 600 });
      const panel = page.getByTestId("left-panel");
      await page.locator("[data-testid=left-panel].drawer").waitFor();
      const box = await panel.boundingBox();
      assert.deepEqual([box.x, box.width], [0, 320], "min(85 % of 800, 320) wide at the left edge");
      assert.equal(
        await page.locator(".vk-drawer-backdrop").evaluate((el) => getComputedStyle(el).backgroundColor),
        "rgba(0, 0, 0, 0.55)",
      );

      const head = page.getByTestId("drawer-head");
      assert.deepEqual(await head.locator("[data-switch]").evaluateAll((els) => els.map((e) => e.getAttribute("data-switch"))), [
        "workspaces",
        "search",
        "git",
      ]);
      await head.locator("[data-switch=git]").click();
      assert.equal(await panel.getAttribute("data-panel"), "git");
      assert.equal(await head.locator(".vk-drawer-title").textContent(), "Git");

      await page.mouse.click(700, 300);
      await panel.waitFor({ state: "hidden" });
      await page.getByTestId("header").getByTitle("Open panel").click();
      await panel.waitFor({ state: "visible" });
      await page.goBack();
      await panel.waitFor({ state: "hidden" });
      assert.deepEqual(errors, []);
    },
  },
  {
    name: "on a phone (390×844) every label of the header is whole or a sign, in both modes",
    async run(s) {
      const host = await s.startHost();
      const context = await s.launchBrowser(IPHONE);
      const { page, errors } = await openPage(context, host.url("/"));
      await waitForInterface(page);
      await page.locator("[data-testid=layout][data-ready=true]").waitFor();
      const header = page.getByTestId("header");
      // Each control of the header with text: drawn whole, nothing cut off by an ellipsis.
      const cut = () =>
        header.evaluate((h) =>
          [...h.querySelectorAll("button, [role=button]")]
            .filter((el) => el.getClientRects().length > 0)
            .filter((el) => {
              const r = el.getBoundingClientRect();
              return el.scrollWidth > el.clientWidth + 1 || r.left < -1 || r.right > window.innerWidth + 1;
            })
            .map((el) => el.textContent.trim() || el.getAttribute("aria-label")),
        );
      for (const mode of ["terminal", "agentic"]) {
        await page.locator(`.vk-view-switch [data-mode=${mode}]`).click();
        await page.waitForFunction((m) => document.querySelector(`.vk-view-switch [data-mode=${m}]`)?.getAttribute("aria-pressed") === "true", mode);
        assert.deepEqual(await cut(), [], `${mode}: controls cut`);
        for (const [m, name] of [["agentic", "Agentic"], ["terminal", "Terminal"]]) {
          assert.equal(await page.locator(`.vk-view-switch [data-mode=${m}]`).getAttribute("aria-label"), name);
        }
        assert.match(await page.getByTestId("workspace-button").innerText(), /Local$/);
        await page.screenshot({ path: join(screenshots(s), `phone-header-${mode}.png`) });
      }
      assert.deepEqual(errors, []);
    },
  },
  {
    name: "a tablet (1024×768, touch) starts with its drawer open beside the header and the bottom bar: their controls take a tap, and the panel's head keeps its buttons on one row",
    async run(s) {
      const host = await s.startHost();
      const context = await s.launchBrowser(IPAD);
      const { page, errors } = await openPage(context, host.url("/"));
      await waitForInterface(page);
      await page.locator("[data-testid=layout][data-ready=true]").waitFor();
      const drawer = page.locator("[data-testid=left-panel].drawer");
      await drawer.waitFor();
      assert.equal(await drawer.getAttribute("data-panel"), "workspaces");
      const folder = screenshots(s);

      // What a finger on the middle of a control reaches.
      const reached = (locator) =>
        locator.evaluate((el) => {
          const r = el.getBoundingClientRect();
          const hit = document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2);
          return hit === el || el.contains(hit);
        });
      const header = page.getByTestId("header");
      const bar = page.getByTestId("bottom-bar");
      const controls = {
        Agentic: header.locator(".vk-view-switch button", { hasText: "Agentic" }),
        Terminal: header.locator(".vk-view-switch button", { hasText: "Terminal" }),
        "⌂ Local": page.getByTestId("workspace-button"),
      };
      const tabs = await bar.locator("button").allInnerTexts();
      tabs.forEach((label, i) => (controls[`the bottom bar's ${label.replace(/\s+/g, " ").trim()}`] = bar.locator("button").nth(i)));
      for (const theme of ["dark", "light"]) {
        await page.evaluate((m) => window.__VLKR__.invoke("save_setting", { key: "themeMode", value: m }), theme);
        await page.reload();
        await waitForInterface(page);
        await drawer.waitFor();
        for (const [name, locator] of Object.entries(controls)) assert.ok(await reached(locator), `${name} is not under the drawer (${theme})`);
        await page.screenshot({ path: join(folder, `tablet-drawer-${theme}.png`) });
      }

      // The Workspaces head: its two buttons side by side, inside the panel, apart from each other.
      const head = page.getByTestId("workspaces-panel").locator(".vk-panel-head");
      const add = await head.getByRole("button", { name: "Add Existing" }).boundingBox();
      const create = await head.getByRole("button", { name: "New Workspace" }).boundingBox();
      const panelBox = await drawer.boundingBox();
      assert.ok(Math.abs(add.y - create.y) <= 2, `one row: ${JSON.stringify([add, create])}`);
      assert.ok(add.x + add.width <= create.x, "New Workspace after Add Existing, not over it");
      assert.ok(create.x + create.width <= panelBox.x + panelBox.width, "New Workspace inside the drawer");

      // Settings chosen while the drawer is open: the drawer steps aside, and the view's search
      // and its tabs take a tap.
      await bar.locator("button", { hasText: "Settings" }).first().tap();
      await page.getByTestId("settings-view").waitFor();
      await drawer.waitFor({ state: "hidden" });
      const settings = page.getByTestId("settings-view");
      for (const [name, locator] of [
        ["the settings search", page.getByTestId("settings-search")],
        ["the first settings tab", settings.locator("[data-tab]").first()],
      ]) {
        assert.ok(await reached(locator), `${name} is under the drawer`);
      }
      await page.getByTestId("settings-search").tap();
      await page.keyboard.type("cli");
      assert.equal(await page.getByTestId("settings-search").inputValue(), "cli");

      // A tap on the bottom bar reaches its tab: SSH, then Terminal.
      await bar.locator("button", { hasText: "SSH" }).first().tap();
      await page.getByTestId("view-ssh").waitFor();
      await bar.locator("button", { hasText: "Terminal" }).first().tap();
      await page.locator("[data-testid=centre][data-view=terminal]").waitFor();
      await page.getByTestId("view-ssh").waitFor({ state: "detached" });
      assert.deepEqual(errors, []);
    },
  },
  {
    name: "each mode is drawn in dark and in light (screenshots under the build folder)",
    async run(s) {
      const host = await s.startHost();
      const { page, errors } = await layoutPage(s, host);
      const folder = screenshots(s);
      const modes = [
        ["terminal", "[data-mode=terminal]", "centre"],
        ["agentic", "[data-mode=agentic]", "agent-shell"],
      ];
      for (const scheme of ["dark", "light"]) {
        await page.evaluate((m) => window.__VLKR__.invoke("save_setting", { key: "themeMode", value: m }), scheme);
        await reload(page);
        await page.waitForFunction((m) => document.documentElement.dataset.themeType === m, scheme);
        for (const [mode, button, body] of modes) {
          await page.locator(`.vk-view-switch ${button}`).click();
          await page.getByTestId(body).waitFor({ state: "visible" });
          assert.equal(await page.getByTestId("layout").getAttribute("data-mode"), mode);
          const expected = scheme === "dark" ? "Pitch Black" : "Pure White";
          assert.match(await page.getByTestId("status-theme").textContent(), new RegExp(expected));
          const background = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
          assert.equal(background, scheme === "dark" ? "rgb(0, 0, 0)" : "rgb(255, 255, 255)");
          await page.screenshot({ path: join(folder, `layout-${mode}-${scheme}.png`) });
        }
      }
      assert.deepEqual(errors, []);
    },
  },
];
