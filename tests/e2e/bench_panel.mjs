// The control panel's streams in the page, against the fake panel (tests/support):
// - a 200 KB answer as 20,000 "text" chunks of ten characters on the task hub, from the first
//   chunk sent until the last is drawn in the chat, against a bare @microsoft/signalr client in
//   the same page receiving the same chunks undrawn; with the longest main-thread task of each;
// - 10 MB through a "signalr-pty:" tab from the fake's terminal socket, until the widget has
//   parsed the line after it, against the pane's widget class writing the same text directly.
// Each round runs on a fresh host and browser (a bare DevTools pipe, as the terminal benchmarks:
// Playwright would copy every socket message), the two sides one right after the other.
//
//   node bench_panel.mjs <velkor-testhost> <web folder> [runs]
import { readFileSync } from "node:fs";
import { join } from "node:path";

import { Session, bounded } from "./harness.mjs";
import { benchArguments, median } from "./bench_stats.mjs";
import { startFakePanel } from "./fake_panel.mjs";
import { barePanelPage } from "./panel_page.mjs";
import { TOTAL, directWidget, floodDirect, payload } from "./terminal_flood.mjs";

const { runs: RUNS, options } = benchArguments("bench_panel.mjs", 3);
const KEY = "sk-abc123";
const CHUNKS = 20000;
const END = "BENCH-END";

const longTasks = () => {
  window.__longest = 0;
  window.__longObserver?.disconnect();
  window.__longObserver = new PerformanceObserver((list) => {
    for (const e of list.getEntries()) window.__longest = Math.max(window.__longest, e.duration);
  });
  window.__longObserver.observe({ type: "longtask" });
};

async function chatRound(session) {
  const panel = await startFakePanel(session);
  await panel.state({ repos: [{ name: "app", path: "/srv/app" }], providers: [] });
  await panel.routes([
    { method: "GET", path: "/api/v2.0/AiCli/GetCliProxyConfig", body: { isSuccess: true, returnObject: { providers: [] } } },
    { method: "GET", path: "/api/v2/AIAgent/GetConversations", body: { isSuccess: true, returnObject: [] } },
    { method: "POST", path: "/api/v2/AIAgent/CreateConversation", body: { isSuccess: true, returnObject: { id: "b1", agentType: "claude", providerId: "p", modelId: "m" } } },
    { method: "POST", path: "/api/v2/AIAgent/SendMessage", held: true, body: { isSuccess: true, returnObject: { text: "" } } },
  ]);
  const { page, wait } = await barePanelPage(session, panel, KEY);
  await page.evaluate(() => document.querySelector(".vk-chat-prompt").focus());
  await page.type("stream please");
  await page.pressEnter();
  await wait(async () => (await panel.log()).some((e) => e.path === "/api/v2/AIAgent/SendMessage"), "the held answer");

  // The bare client, from the package's browser build.
  const umd = readFileSync(join(options.webDir, "node_modules/@microsoft/signalr/dist/browser/signalr.min.js"), "utf8");
  await page.send("Runtime.evaluate", { expression: umd });
  await page.evaluate(
    async ({ url, key, n }) => {
      const hub = new window.signalR.HubConnectionBuilder().withUrl(`${url}/taskhub`, { accessTokenFactory: () => key, transport: 1 }).build();
      let count = 0;
      window.__bareDone = new Promise((resolve) => hub.on("StreamChunk", () => ++count === n && resolve(performance.now())));
      await hub.start();
      await hub.invoke("JoinTaskGroup", "bare");
    },
    { url: panel.plain, key: KEY, n: CHUNKS },
  );
  // Ten characters each: eight digits and a blank pair, every eighth ending its paragraph.
  const chunks = (last) =>
    Array.from({ length: CHUNKS }, (_, i) => [{ type: "text", data: i === CHUNKS - 1 ? last : `${String(i % 1e8).padStart(8, "0")}${i % 8 === 7 ? "\n\n" : "  "}` }]);

  await page.evaluate(longTasks);
  const bareStart = await page.evaluate(() => performance.now());
  await panel.hubs.pushBatch("task", "StreamChunk", chunks("BENCH-END!"), "bare", 100);
  const bareEnd = await page.evaluate(() => window.__bareDone);
  const bareLongest = await page.evaluate(() => window.__longest);

  await page.evaluate((marker) => {
    window.__chatDone = new Promise((resolve) => {
      const list = document.querySelector("[data-testid=chat-messages]");
      const look = () => (list.textContent.includes(marker) ? resolve(performance.now()) : requestAnimationFrame(look));
      requestAnimationFrame(look);
    });
  }, "BENCH-END!");
  await page.evaluate(longTasks);
  const chatStart = await page.evaluate(() => performance.now());
  await panel.hubs.pushBatch("task", "StreamChunk", chunks("BENCH-END!"), "agent-b1", 100);
  const chatEnd = await bounded(page.evaluate(() => window.__chatDone), 120000, "the chat's last chunk");
  const chatLongest = await page.evaluate(() => window.__longest);
  return { chat: chatEnd - chatStart, bare: bareEnd - bareStart, chatLongest, bareLongest };
}

async function ptyRound(session) {
  const panel = await startFakePanel(session);
  await panel.state({ repos: [], providers: [] });
  await panel.routes([
    { method: "GET", path: "/api/v2.0/AiCli/GetCliProxyConfig", body: { isSuccess: true, returnObject: { providers: [] } } },
    { method: "GET", path: "/api/v2/AIAgent/GetConversations", body: { isSuccess: true, returnObject: [] } },
  ]);
  const { page } = await barePanelPage(session, panel, KEY);
  await panel.hubs.push("terminal", "TerminalReady", ["/pty/ws", "/bin/bash", "", "~", null]);
  const id = await page.waitForFunction(() => {
    const el = document.querySelector(".vk-tab-body:not([hidden]) [data-terminal-id^='signalr-']");
    const id = el?.getAttribute("data-terminal-id");
    return id && window.__VLKR_TERMINALS__?.has(id) ? id : null;
  });
  await page.waitForFunction((id) => {
    const b = window.__VLKR_TERMINALS__.get(id).buffer.active;
    for (let y = 0; y < b.length; y++) if (b.getLine(y).translateToString(true).startsWith("Connected (session:")) return true;
    return false;
  }, id);
  await page.evaluate(
    ({ id, END }) => {
      const t = window.__VLKR_TERMINALS__.get(id);
      window.__ptyDone = new Promise((resolve) => {
        const sub = t.onWriteParsed(() => {
          const b = t.buffer.active;
          for (let y = Math.max(0, b.baseY + b.cursorY - 3); y <= b.baseY + b.cursorY; y++) {
            if (b.getLine(y)?.translateToString(true) === END) {
              sub.dispose();
              resolve(performance.now());
            }
          }
        });
      });
    },
    { id, END },
  );
  const paneSession = id.slice("signalr-".length);
  const start = await page.evaluate(() => performance.now());
  await panel.hubs.ptyFlood(TOTAL, 64 * 1024, END, paneSession);
  const end = await bounded(page.evaluate(() => window.__ptyDone), 120000, "the flood's end");
  await directWidget({ text: payload(), page, id });
  const direct = await floodDirect(page);
  // The floor: the same flood into a bare socket of the page that only looks for its end.
  const url = `${panel.plain.replace("http", "ws")}/pty/ws?api_key=${KEY}`;
  const bare = await page.evaluate(
    (url) =>
      new Promise((resolve) => {
        const ws = new WebSocket(url);
        ws.onopen = () => ws.send(JSON.stringify({ type: "start", command: "bare", args: "", cols: 80, rows: 24 }));
        ws.onmessage = (e) => {
          const f = JSON.parse(e.data);
          if (f.type === "started") resolve(f.sessionId);
          else if (f.type === "output" && f.data.includes("BENCH-END")) window.__bareSocketDone(performance.now());
        };
      }),
    url,
  );
  const socketDone = page.evaluate(() => new Promise((resolve) => (window.__bareSocketDone = resolve)));
  const socketStart = await page.evaluate(() => performance.now());
  await panel.hubs.ptyFlood(TOTAL, 64 * 1024, END, bare);
  const socketEnd = await bounded(socketDone, 120000, "the bare socket's end");
  return { pane: end - start, direct, socket: socketEnd - socketStart };
}

// The page reports tasks of 50 ms and more only.
const long = (ms) => (ms > 0 ? `${ms.toFixed(0)} ms` : "none of 50 ms or more");
const chat = [];
const pty = [];
for (let i = 0; i < RUNS; i++) {
  for (const [round, into] of [
    [chatRound, chat],
    [ptyRound, pty],
  ]) {
    const session = new Session(options);
    try {
      into.push(await bounded(round(session), 180000, round.name));
    } finally {
      await session.close();
    }
  }
  const c = chat.at(-1);
  const p = pty.at(-1);
  console.log(
    `round ${i + 1}: chat ${c.chat.toFixed(0)} ms against bare ${c.bare.toFixed(0)} ms (ratio ${(c.chat / c.bare).toFixed(2)}), longest task ${long(c.chatLongest)} (bare ${long(c.bareLongest)}); ` +
      `pty ${p.pane.toFixed(0)} ms against direct ${p.direct.toFixed(0)} ms (ratio ${(p.pane / p.direct).toFixed(2)}), the socket alone ${p.socket.toFixed(0)} ms`,
  );
}
const m = (xs, f) => median(xs.map(f));
console.log(
  `panel chat, 20,000 text chunks: median ${m(chat, (c) => c.chat).toFixed(0)} ms against a bare client's ${m(chat, (c) => c.bare).toFixed(0)} ms, ratio ${m(chat, (c) => c.chat / c.bare).toFixed(2)}, longest task ${long(m(chat, (c) => c.chatLongest))}`,
);
console.log(
  `panel terminal, 10 MB: median ${m(pty, (p) => p.pane).toFixed(0)} ms against xterm.js direct ${m(pty, (p) => p.direct).toFixed(0)} ms, ratio ${m(pty, (p) => p.pane / p.direct).toFixed(2)}; the socket alone ${m(pty, (p) => p.socket).toFixed(0)} ms`,
);
