// The editor on real files: the modified mark, Ctrl+S, undo across a tab switch, repeated jumps to
// a line, and what images and archives show.
import assert from "node:assert/strict";
import { readFileSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { deflateSync } from "node:zlib";

import { openPage, tempDir, waitForInterface } from "./harness.mjs";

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

async function editorPage(s) {
  const root = tempDir("velkor-e2e-editor-");
  s.defer(() => rmSync(root, { recursive: true, force: true }));
  const host = await s.startHost({ env: { HOME: root } });
  const context = await s.launchBrowser();
  const { page, errors } = await openPage(context, host.url("/"));
  await page.setViewportSize({ width: 1280, height: 800 });
  await waitForInterface(page);
  await page.evaluate((root) => window.__VLKR__.invoke("save_setting", { key: "lastCwd", value: root }), root);
  await page.reload();
  await waitForInterface(page);
  await page.locator("[data-testid=layout][data-ready=true]").waitFor();
  return { host, root, page, errors };
}

const tab = (page, name) => page.locator(".vk-editor-tab", { has: page.locator(".vk-editor-tab-name", { hasText: name }) });
const marked = (page, name) => tab(page, name).locator("[data-testid=modified-mark]").count();
const cursorLine = (page) => page.locator(".cm-activeLineGutter").first().textContent();
const editorText = (page) => page.evaluate(() => [...document.querySelectorAll(".cm-content .cm-line")].map((l) => l.textContent).join("\n"));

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
    name: "a PNG opens nothing, an SVG shows as an image, an archive shows the placeholder",
    async run(s) {
      const { root, page, errors } = await editorPage(s);
      writeFileSync(join(root, "pic.png"), png());
      writeFileSync(join(root, "icon.svg"), '<svg xmlns="http://www.w3.org/2000/svg" width="40" height="30"><rect width="40" height="30" fill="red"/></svg>');
      writeFileSync(join(root, "empty.zip"), "");
      await page.evaluate((p) => window.__VLKR_EDITOR__.editFile(p), join(root, "pic.png"));
      await page.waitForTimeout(500);
      assert.notEqual(await page.getByTestId("centre").getAttribute("data-view"), "editor");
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
