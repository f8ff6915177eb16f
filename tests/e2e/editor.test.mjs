// The editor on real files: the modified mark, Ctrl+S, undo across a tab switch, repeated jumps to
// a line, what images and archives show, the questions before unsaved text is dropped or a file
// changed on disk is written over, and the explorer's drawer giving way to the opened file.
import assert from "node:assert/strict";
import { mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { deflateSync } from "node:zlib";

import { tempDir, waitForInterface } from "./harness.mjs";
import { routeCommands } from "./routing.mjs";

// A valid 1×1 PNG: not UTF-8, so the core will not read it as text.
function png() {
  const crcTable = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (buf) => {
    let c = 0xffffffff;
    for (const b of buf) c = crcTable[(c ^ b) & 255] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const chunk = (type, data) => {
    const len = Buffer.alloc(4);
    len.writeUInt32BE(data.length);
    const body = Buffer.concat([Buffer.from(type, "ascii"), data]);
    const sum = Buffer.alloc(4);
    sum.writeUInt32BE(crc(body));
    return Buffer.concat([len, body, sum]);
  };
  const ihdr = Buffer.from([0, 0, 0, 1, 0, 0, 0, 1, 8, 2, 0, 0, 0]);
  return Buffer.concat([
    Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]),
    chunk("IHDR", ihdr),
    chunk("IDAT", deflateSync(Buffer.from([0, 255, 0, 0]))),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}

async function editorPage(s, { route = false, width = 1280, height = 800, mobile = false } = {}) {
  const root = tempDir("velkor-e2e-editor-");
  s.defer(() => rmSync(root, { recursive: true, force: true }));
  const host = await s.startHost({ env: { HOME: root } });
  const context = await s.launchBrowser(mobile ? { viewport: { width, height }, isMobile: true, hasTouch: true } : undefined);
  const page = await context.newPage();
  const errors = [];
  page.on("console", (m) => {
    if (m.type() === "error") errors.push(`console: ${m.text()}`);
  });
  page.on("pageerror", (e) => errors.push(`pageerror: ${e.message}`));
  // The page's commands, counted, when the test needs to see what it asked of the host.
  const routed = route ? await routeCommands(page) : null;
  await page.goto(host.url("/"));
  await page.setViewportSize({ width, height });
  await waitForInterface(page);
  await page.evaluate((root) => window.__VLKR__.invoke("save_setting", { key: "lastCwd", value: root }), root);
  await page.reload();
  await waitForInterface(page);
  await page.locator("[data-testid=layout][data-ready=true]").waitFor();
  return { host, root, page, errors, routed };
}

const tab = (page, name) => page.locator(".vk-editor-tab", { has: page.locator(".vk-editor-tab-name", { hasText: name }) });
const marked = (page, name) => tab(page, name).locator("[data-testid=modified-mark]").count();
const cursorLine = (page) => page.locator(".cm-activeLineGutter").first().textContent();
const editorText = (page) => page.evaluate(() => [...document.querySelectorAll(".cm-content .cm-line")].map((l) => l.textContent).join("\n"));


const question = (page) => page.getByTestId("question-dialog");
const toastText = (page) => page.locator(".vk-toast").textContent();
// The host's close or quit reaches the page as this event (the GTK host sends it from its
// window's close button and its menu's Quit); the page answers by closing or quitting itself.
const hostAsksToClose = (page, quit) =>
  page.evaluate((quit) => window.__VLKR__.invoke("plugin:event|emit", { event: "close-requested", payload: { quit } }), quit);

async function openFromExplorer(page, root, name) {
  if (!(await page.getByTestId("explorer-panel").isVisible())) await page.locator("[data-testid=activity-bar] [data-panel=explorer]").click();
  const item = page.locator(`li[role=treeitem]:has(> .vk-tree-row[data-path="${root}"])`);
  if ((await item.getAttribute("aria-expanded")) !== "true") await page.locator(`.vk-tree-row[data-path="${root}"]`).click();
  await page.locator(`.vk-tree-row[data-path="${join(root, name)}"]`).click();
}

async function until(test, what, timeout = 10000) {
  const deadline = Date.now() + timeout;
  for (;;) {
    if (await test()) return;
    if (Date.now() > deadline) throw new Error(`${what}: not within ${timeout} ms`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

export const tests = [
  {
    name: "typing marks the tab, Ctrl+S writes, undo back to the saved text clears the mark, also after a tab switch",
    async run(s) {
      const { root, page, errors } = await editorPage(s);
      const a = join(root, "a.txt");
      writeFileSync(a, "hello\n");
      writeFileSync(join(root, "b.ts"), "const b = 1;\n");
      await page.locator("[data-testid=activity-bar] [data-panel=explorer]").click();
      await page.locator(`.vk-tree-row[data-path="${root}"]`).click();
      await page.locator(`.vk-tree-row[data-path="${a}"]`).click();
      await tab(page, "a.txt").waitFor();
      assert.equal(await page.getByTestId("centre").getAttribute("data-view"), "editor");
      await until(() => page.evaluate(() => document.activeElement?.classList.contains("cm-content")), "the editor has the keyboard");

      await page.keyboard.type("X");
      assert.equal(await marked(page, "a.txt"), 1);
      assert.equal(await tab(page, "a.txt").locator("[data-testid=modified-mark]").textContent(), "●");
      // The mark in the theme's warning colour, the text on the terminal's colours at 13 px.
      const colours = await page.evaluate(() => {
        const root = getComputedStyle(document.documentElement);
        const probe = (value) => {
          const el = document.createElement("span");
          el.style.color = value;
          document.body.append(el);
          const c = getComputedStyle(el).color;
          el.remove();
          return c;
        };
        const editor = getComputedStyle(document.querySelector(".cm-editor"));
        return {
          mark: getComputedStyle(document.querySelector("[data-testid=modified-mark]")).color,
          warning: probe(root.getPropertyValue("--warning").trim()),
          background: editor.backgroundColor,
          terminal: probe(root.getPropertyValue("--terminal-background").trim()),
          size: editor.fontSize,
        };
      });
      assert.equal(colours.mark, colours.warning);
      assert.equal(colours.background.replace("rgba", "rgb").replace(/, 1\)$/, ")"), colours.terminal);
      assert.equal(colours.size, "13px");
      await page.keyboard.press("Control+s");
      await until(() => readFileSync(a, "utf8") === "Xhello\n", "the file written");
      await until(async () => (await marked(page, "a.txt")) === 0, "the mark cleared by the save");

      // Typing within half a second of earlier typing joins its undo step.
      await page.waitForTimeout(600);
      await page.keyboard.type("YZ");
      assert.equal(await marked(page, "a.txt"), 1);
      await page.keyboard.press("Control+z");
      await until(async () => (await marked(page, "a.txt")) === 0, "the mark cleared by undo");
      assert.equal(await editorText(page), "Xhello\n");

      // Another file in front and back again: the history of a.txt is still there.
      await page.waitForTimeout(600);
      await page.keyboard.type("Q");
      await page.locator(`.vk-tree-row[data-path="${join(root, "b.ts")}"]`).click();
      await tab(page, "b.ts").waitFor();
      await page.keyboard.type("// ");
      assert.equal(await marked(page, "b.ts"), 1);
      await tab(page, "a.txt").click();
      await until(() => page.evaluate(() => document.activeElement?.classList.contains("cm-content")), "the editor has the keyboard again");
      assert.equal(await marked(page, "a.txt"), 1);
      await page.keyboard.press("Control+z");
      await until(async () => (await marked(page, "a.txt")) === 0, "undo after the switch");
      assert.equal(await editorText(page), "Xhello\n");
      assert.equal(await marked(page, "b.ts"), 1);
      // TypeScript is highlighted by the theme's colours.
      await tab(page, "b.ts").click();
      const keyword = page.locator(".cm-line span", { hasText: "const" }).first();
      assert.notEqual(await keyword.evaluate((el) => getComputedStyle(el).color), await page.locator(".cm-content").evaluate((el) => getComputedStyle(el).color));
      assert.equal(readFileSync(join(root, "b.ts"), "utf8"), "const b = 1;\n");
      assert.deepEqual(errors, []);
    },
  },
  {
    name: "a jump to line 40 twice moves the cursor both times",
    async run(s) {
      const { root, page, errors } = await editorPage(s);
      const file = join(root, "long.txt");
      writeFileSync(file, Array.from({ length: 100 }, (_, i) => `line ${i + 1}`).join("\n"));
      await page.evaluate((p) => window.__VLKR_EDITOR__.openAtLine(p, 40), file);
      await until(async () => (await page.locator(".cm-activeLineGutter").count()) > 0 && (await cursorLine(page)) === "40", "first jump");
      await page.keyboard.press("Control+Home");
      await until(async () => (await cursorLine(page)) === "1", "cursor moved away");
      await page.evaluate((p) => window.__VLKR_EDITOR__.openAtLine(p, 40), file);
      await until(async () => (await cursorLine(page)) === "40", "second jump");
      // Past the end: the last line.
      await page.evaluate((p) => window.__VLKR_EDITOR__.openAtLine(p, 500), file);
      await until(async () => (await cursorLine(page)) === "100", "clamped jump");
      assert.equal(await page.locator(".vk-editor-tab").count(), 1);
      assert.deepEqual(errors, []);
    },
  },
  {
    name: "closing an edited tab with its × or quitting asks first; Cancel keeps the text, Save writes it, Don't Save drops it",
    async run(s) {
      const { root, page, errors, routed } = await editorPage(s, { route: true });
      const a = join(root, "a.txt");
      writeFileSync(a, "hello\n");
      writeFileSync(join(root, "b.txt"), "bee\n");
      writeFileSync(join(root, "c.txt"), "sea\n");
      await openFromExplorer(page, root, "a.txt");
      await tab(page, "a.txt").waitFor();
      await until(() => page.evaluate(() => document.activeElement?.classList.contains("cm-content")), "the editor has the keyboard");
      await page.keyboard.type("X");
      assert.equal(await marked(page, "a.txt"), 1);

      // The tab's ×: asked by name, Save has the keyboard, Cancel keeps everything.
      await tab(page, "a.txt").locator(".vk-editor-tab-close").click();
      await question(page).waitFor();
      assert.equal(await question(page).getAttribute("aria-label"), "Save changes to a.txt?");
      assert.deepEqual(await question(page).locator("[data-choice]").allTextContents(), ["Save", "Don't Save", "Cancel"]);
      assert.equal(await page.evaluate(() => document.activeElement?.getAttribute("data-choice")), "save");
      await question(page).getByRole("button", { name: "Cancel" }).click();
      await question(page).waitFor({ state: "detached" });
      assert.equal(await marked(page, "a.txt"), 1);
      assert.equal(await editorText(page), "Xhello\n");
      assert.equal(readFileSync(a, "utf8"), "hello\n");

      // Quit from the host: asked once, Escape is Cancel, nothing quits and the text stays.
      await hostAsksToClose(page, true);
      await question(page).waitFor();
      assert.equal(await question(page).getAttribute("aria-label"), "Save changes to a.txt?");
      await page.keyboard.press("Escape");
      await question(page).waitFor({ state: "detached" });
      assert.equal(routed.count("plugin:process|exit"), 0);
      assert.equal(await editorText(page), "Xhello\n");
      assert.equal(await marked(page, "a.txt"), 1);

      // Two edited files: one question counts them; Save writes both, then the page quits.
      await openFromExplorer(page, root, "b.txt");
      await tab(page, "b.txt").waitFor();
      await until(() => page.evaluate(() => document.activeElement?.classList.contains("cm-content")), "b.txt has the keyboard");
      await page.keyboard.type("Y");
      await hostAsksToClose(page, true);
      await question(page).waitFor();
      assert.equal(await question(page).getAttribute("aria-label"), "Save changes to 2 files?");
      await page.keyboard.press("Enter");
      await until(() => routed.count("plugin:process|exit") === 1, "the quit once both are saved");
      assert.equal(readFileSync(a, "utf8"), "Xhello\n");
      assert.equal(readFileSync(join(root, "b.txt"), "utf8"), "Ybee\n");

      // Don't Save on the ×: the tab goes, the file keeps what was saved.
      await tab(page, "a.txt").click();
      await until(() => page.evaluate(() => document.activeElement?.classList.contains("cm-content")), "a.txt has the keyboard");
      await page.keyboard.type("Z");
      await tab(page, "a.txt").locator(".vk-editor-tab-close").click();
      await question(page).getByRole("button", { name: "Don't Save" }).click();
      await tab(page, "a.txt").waitFor({ state: "detached" });
      assert.equal(readFileSync(a, "utf8"), "Xhello\n");
      // The keyboard goes to the file now in front.
      await until(() => page.evaluate(() => document.activeElement?.classList.contains("cm-content")), "b.txt has the keyboard after the close");
      assert.equal(await editorText(page), "Ybee\n");
      // A clean tab closes without a question.
      await tab(page, "b.txt").locator(".vk-editor-tab-close").click();
      await tab(page, "b.txt").waitFor({ state: "detached" });
      assert.equal(await question(page).count(), 0);

      // The browser's tab close meets the browser's own question while text is unsaved.
      await openFromExplorer(page, root, "c.txt");
      await tab(page, "c.txt").waitFor();
      await until(() => page.evaluate(() => document.activeElement?.classList.contains("cm-content")), "c.txt has the keyboard");
      await page.keyboard.type("W");
      const asked = new Promise((resolve) => page.once("dialog", (d) => (resolve(d.type()), void d.dismiss())));
      await page.close({ runBeforeUnload: true });
      assert.equal(await asked, "beforeunload");
      assert.equal(page.isClosed(), false);
      assert.equal(await editorText(page), "Wsea\n");
      assert.deepEqual(errors, []);
    },
  },
  {
    name: "Ctrl+S over a file changed on disk since it was opened asks; a failed save shows its error and keeps the mark",
    async run(s) {
      const { root, page, errors } = await editorPage(s);
      const a = join(root, "a.txt");
      writeFileSync(a, "hello\n");
      await openFromExplorer(page, root, "a.txt");
      await tab(page, "a.txt").waitFor();
      await until(() => page.evaluate(() => document.activeElement?.classList.contains("cm-content")), "the editor has the keyboard");
      await page.keyboard.type("X");
      // Another program writes the file: same size, within the same second.
      writeFileSync(a, "HELLO\n");
      await page.keyboard.press("Control+s");
      await question(page).waitFor();
      assert.equal(await question(page).getAttribute("aria-label"), "a.txt has changed on disk");
      assert.deepEqual(await question(page).locator("[data-choice]").allTextContents(), ["Overwrite", "Reload", "Cancel"]);
      // Cancel has the keyboard: the safe answer for a stray Enter.
      await page.keyboard.press("Enter");
      await question(page).waitFor({ state: "detached" });
      assert.equal(readFileSync(a, "utf8"), "HELLO\n");
      assert.equal(await marked(page, "a.txt"), 1);
      assert.equal(await editorText(page), "Xhello\n");

      await page.keyboard.press("Control+s");
      await question(page).getByRole("button", { name: "Overwrite" }).click();
      await until(() => readFileSync(a, "utf8") === "Xhello\n", "the user's text written");
      await until(async () => (await marked(page, "a.txt")) === 0, "the mark cleared");
      // The keyboard is back in the text; its own write is no outside change, so the next save
      // asks nothing.
      await until(() => page.evaluate(() => document.activeElement?.classList.contains("cm-content")), "the keyboard back");
      await page.keyboard.type("Y");
      await page.keyboard.press("Control+s");
      await until(() => readFileSync(a, "utf8") === "XYhello\n", "saved without a question");
      assert.equal(await question(page).count(), 0);

      // Reload takes the disk's text.
      await page.keyboard.type("Q");
      writeFileSync(a, "theirs, longer\n");
      await page.keyboard.press("Control+s");
      await question(page).getByRole("button", { name: "Reload" }).click();
      await until(async () => (await editorText(page)) === "theirs, longer\n", "the disk's text in the tab");
      assert.equal(await marked(page, "a.txt"), 0);

      // The folder gives way to a file: the save fails, says so, and the text stays marked.
      mkdirSync(join(root, "sub"));
      writeFileSync(join(root, "sub", "c.txt"), "sea\n");
      await page.evaluate((p) => window.__VLKR_EDITOR__.editFile(p), join(root, "sub", "c.txt"));
      await tab(page, "c.txt").waitFor();
      await until(() => page.evaluate(() => document.activeElement?.classList.contains("cm-content")), "c.txt has the keyboard");
      await page.keyboard.type("Z");
      rmSync(join(root, "sub"), { recursive: true });
      writeFileSync(join(root, "sub"), "a file now");
      await page.keyboard.press("Control+s");
      await page.locator(".vk-toast-error").waitFor();
      assert.equal(await toastText(page), "Could not save c.txt: Not a directory (os error 20)");
      assert.equal(await marked(page, "c.txt"), 1);
      assert.equal(await editorText(page), "Zsea\n");
      assert.deepEqual(errors, []);
    },
  },
  {
    name: "a PNG and a binary clicked in the explorer show the preview and the placeholder; a file that cannot be read says why",
    async run(s) {
      const { root, page, errors } = await editorPage(s);
      writeFileSync(join(root, "pic.png"), png());
      // No extension that says binary: its bytes do.
      writeFileSync(join(root, "program"), Buffer.from([0x7f, 0x45, 0x4c, 0x46, 0x02, 0x01, 0x00, 0xff, 0xfe]));
      writeFileSync(join(root, "secret.txt"), "s");
      await openFromExplorer(page, root, "pic.png");
      const img = page.getByTestId("image-preview").locator("img");
      await img.waitFor();
      await until(() => img.evaluate((el) => el.complete && el.naturalWidth === 1), "the picture decoded");
      assert.equal(await page.getByTestId("centre").getAttribute("data-view"), "editor");
      await tab(page, "pic.png").waitFor();

      await page.locator(`.vk-tree-row[data-path="${join(root, "program")}"]`).click();
      const placeholder = page.getByTestId("binary-placeholder");
      await placeholder.getByText("Binary files cannot be edited").waitFor();
      await placeholder.getByText("program").waitFor();
      assert.equal(await page.locator(".vk-editor-tab").count(), 2);
      assert.equal(await page.locator(".vk-toast").count(), 0);

      // A file that is gone by the time it is clicked: a toast with the reason, no tab.
      rmSync(join(root, "secret.txt"));
      await page.locator(`.vk-tree-row[data-path="${join(root, "secret.txt")}"]`).click();
      await page.locator(".vk-toast-error").waitFor();
      assert.equal(await toastText(page), "Could not open secret.txt: No such file or directory (os error 2)");
      assert.equal(await page.locator(".vk-editor-tab").count(), 2);
      assert.deepEqual(errors, []);
    },
  },
  {
    name: "at 390 px a file tapped in the explorer drawer opens in front: the drawer closes",
    async run(s) {
      const { root, page, errors } = await editorPage(s, { width: 390, height: 844, mobile: true });
      writeFileSync(join(root, "notes.md"), "# notes\n");
      await page.keyboard.press("Control+Shift+P");
      await page.keyboard.type("Explorer");
      await page.keyboard.press("Enter");
      const drawer = page.locator("[data-testid=left-panel].drawer");
      await drawer.waitFor();
      await drawer.locator(`.vk-tree-row[data-path="${root}"]`).tap();
      await drawer.locator(`.vk-tree-row[data-path="${join(root, "notes.md")}"]`).tap();
      await tab(page, "notes.md").waitFor();
      await drawer.waitFor({ state: "hidden" });
      assert.equal(await page.locator(".vk-drawer-backdrop").count(), 0);
      assert.equal(await page.getByTestId("centre").getAttribute("data-view"), "editor");
      // What is in front is the file, and nothing covers it.
      const box = await page.locator(".cm-content").boundingBox();
      const topmost = await page.evaluate(({ x, y }) => document.elementFromPoint(x, y)?.closest(".cm-editor") !== null, {
        x: box.x + 20,
        y: box.y + 5,
      });
      assert.equal(topmost, true);
      assert.deepEqual(errors, []);
    },
  },
  {
    name: "while a file is read the editor shows its progress mark in front, and the text once it is in",
    async run(s) {
      const { root, page, errors, routed } = await editorPage(s, { route: true });
      writeFileSync(join(root, "big.txt"), "first line\n".repeat(1000));
      routed.hold("read_file");
      await openFromExplorer(page, root, "big.txt");
      const mark = page.getByTestId("editor-loading");
      await mark.waitFor();
      assert.equal(await mark.textContent(), "Loading big.txt…");
      assert.equal(await page.getByTestId("centre").getAttribute("data-view"), "editor");
      const call = routed.of("read_file").at(-1);
      await routed.heldAnswer(call);
      routed.release(call);
      await tab(page, "big.txt").waitFor();
      await mark.waitFor({ state: "detached" });
      await until(async () => (await page.locator(".cm-line").first().textContent()) === "first line", "the first line drawn");
      assert.deepEqual(errors, []);
    },
  },
  {
    name: "a PNG and an SVG show as images, an archive shows the placeholder",
    async run(s) {
      const { root, page, errors } = await editorPage(s);
      writeFileSync(join(root, "pic.png"), png());
      writeFileSync(join(root, "icon.svg"), '<svg xmlns="http://www.w3.org/2000/svg" width="40" height="30"><rect width="40" height="30" fill="red"/></svg>');
      writeFileSync(join(root, "empty.zip"), "");
      await page.evaluate((p) => window.__VLKR_EDITOR__.editFile(p), join(root, "pic.png"));
      const png1 = page.getByTestId("image-preview").locator("img");
      await png1.waitFor();
      await until(() => png1.evaluate((el) => el.complete && el.naturalWidth === 1), "the PNG decoded");
      assert.equal(await page.getByTestId("centre").getAttribute("data-view"), "editor");
      await tab(page, "pic.png").click({ button: "right" });
      await page.getByRole("menuitem", { name: "Close", exact: true }).click();
      assert.equal(await page.locator(".vk-editor-tab").count(), 0);

      await page.evaluate((p) => window.__VLKR_EDITOR__.editFile(p), join(root, "icon.svg"));
      const img = page.getByTestId("image-preview").locator("img");
      await img.waitFor();
      await until(() => img.evaluate((el) => el.complete && el.naturalWidth === 40), "the picture decoded");
      await page.getByTestId("image-preview").getByText(join(root, "icon.svg")).waitFor();

      await page.evaluate((p) => window.__VLKR_EDITOR__.editFile(p), join(root, "empty.zip"));
      const placeholder = page.getByTestId("binary-placeholder");
      await placeholder.getByText("Binary files cannot be edited").waitFor();
      await placeholder.getByRole("button", { name: "Open in Default App" }).waitFor();
      assert.equal(await page.locator(".vk-editor-tab").count(), 2);
      // Right-click on a tab: close the others.
      await tab(page, "empty.zip").click({ button: "right" });
      await page.getByRole("menuitem", { name: "Close Others" }).click();
      assert.equal(await page.locator(".vk-editor-tab").count(), 1);
      assert.deepEqual(errors, []);
    },
  },
];
