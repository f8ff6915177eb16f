// The control panel's conversations in the agent sidebar, against the fake panel (tests/support):
// - opening one from the sidebar: a click on a row of 2,000 conversations until the last of its
//   2,000 messages is drawn, against the same GetConversation read through the core's
//   http_request alone from the same page (the floor: the request and its JSON); and an empty
//   one, until its row is marked active (what the list and the selection cost without a transcript);
// - a 200 KB answer streamed as 20,000 "text" chunks while the sidebar lists 2,000 panel
//   conversations, against the same stream with none listed: what the list costs the stream.
// Each round runs on a fresh host and browser (a bare DevTools pipe, as the panel benchmark).
//
//   node bench_panel_sidebar.mjs <velkor-testhost> <web folder> [runs]
import { Session, bounded } from "./harness.mjs";
import { benchArguments, median } from "./bench_stats.mjs";
import { startFakePanel } from "./fake_panel.mjs";
import { barePanelPage } from "./panel_page.mjs";

const { runs: RUNS, options } = benchArguments("bench_panel_sidebar.mjs", 3);
const KEY = "sk-abc123";
const CONVERSATIONS = 2000;
const MESSAGES = 2000;
const CHUNKS = 20000;

const conversations = (n) => {
  const at = new Date().toISOString();
  return Array.from({ length: n }, (_, i) => ({
    id: `c${i}`,
    title: `Conversation ${i}`,
    agentType: "claude",
    providerId: "p",
    modelId: "m",
    updatedAt: at,
    messages:
      i === 0
        ? Array.from({ length: MESSAGES }, (_, j) => ({
            id: `m${j}`,
            role: j % 2 ? "assistant" : "user",
            content: j === MESSAGES - 1 ? "BENCH-LAST" : `message ${j} `.padEnd(100, "x"),
            timestamp: j,
            status: "completed",
          }))
        : [],
  }));
};

const loadRoutes = (extra = []) => [
  ...extra,
  { method: "GET", path: "/api/v2.0/AiCli/GetCliProxyConfig", body: { isSuccess: true, returnObject: { providers: [] } } },
];

async function openRound(session) {
  const panel = await startFakePanel(session);
  await panel.state({ repos: [{ name: "app", path: "/srv/app" }], providers: [], agentConversations: conversations(CONVERSATIONS) });
  await panel.routes(loadRoutes());
  const { page } = await barePanelPage(session, panel, KEY);
  await page.waitForFunction((n) => document.querySelectorAll("[data-testid=agent-sidebar] [data-session-id^='pdl:']").length === n, CONVERSATIONS, 60000);
  // A click until the row is marked active and, for c0, its last message drawn.
  const openOne = (id) =>
    page.evaluate(
      (id) =>
        new Promise((resolve) => {
          const start = performance.now();
          const row = document.querySelector(`[data-testid=agent-sidebar] [data-session-id='${id}']`);
          row.click();
          const shown = () => row.isConnected && row.getAttribute("aria-current") === "true" && (id !== "pdl:c0" || document.querySelector("[data-testid=chat-messages]")?.textContent.includes("BENCH-LAST"));
          const look = () => (shown() ? resolve(performance.now() - start) : requestAnimationFrame(look));
          requestAnimationFrame(look);
        }),
      id,
    );
  const empty = await openOne("pdl:c1");
  const open = await openOne("pdl:c0");
  const floor = await page.evaluate(
    async ({ url, key }) => {
      const start = performance.now();
      const answer = await window.__VLKR__.invoke("http_request", {
        request: { url: `${url}/api/v2/AIAgent/GetConversation?id=c0`, method: "GET", headers: { "X-API-Key": key }, body: null, skip_tls_verify: false },
      });
      JSON.parse(answer.body);
      return performance.now() - start;
    },
    { url: panel.plain, key: KEY },
  );
  return { open, floor, empty };
}

// The time from the first chunk sent until the last is drawn, with `listed` conversations in the sidebar.
async function streamRound(session, listed) {
  const panel = await startFakePanel(session);
  await panel.state({ repos: [{ name: "app", path: "/srv/app" }], providers: [], agentConversations: conversations(listed) });
  await panel.routes(
    loadRoutes([
      { method: "POST", path: "/api/v2/AIAgent/CreateConversation", body: { isSuccess: true, returnObject: { id: "b1", agentType: "claude", providerId: "p", modelId: "m" } } },
      { method: "POST", path: "/api/v2/AIAgent/SendMessage", held: true, body: { isSuccess: true, returnObject: { text: "" } } },
    ]),
  );
  const { page, wait } = await barePanelPage(session, panel, KEY);
  await page.waitForFunction((n) => document.querySelectorAll("[data-testid=agent-sidebar] [data-session-id^='pdl:']").length >= n, listed, 60000);
  await page.evaluate(() => document.querySelector(".vk-chat-prompt").focus());
  await page.type("stream please");
  await page.pressEnter();
  await wait(async () => (await panel.log()).some((e) => e.path === "/api/v2/AIAgent/SendMessage"), "the held answer");
  await page.evaluate(() => {
    window.__chatDone = new Promise((resolve) => {
      const list = document.querySelector("[data-testid=chat-messages]");
      const look = () => (list.textContent.includes("BENCH-END!") ? resolve(performance.now()) : requestAnimationFrame(look));
      requestAnimationFrame(look);
    });
  });
  const chunks = Array.from({ length: CHUNKS }, (_, i) => [{ type: "text", data: i === CHUNKS - 1 ? "BENCH-END!" : `${String(i).padStart(8, "0")}${i % 8 === 7 ? "\n\n" : "  "}` }]);
  const start = await page.evaluate(() => performance.now());
  await panel.hubs.pushBatch("task", "StreamChunk", chunks, "agent-b1", 100);
  const end = await bounded(page.evaluate(() => window.__chatDone), 120000, "the last chunk");
  return end - start;
}

const opens = [];
const streams = [];
for (let i = 0; i < RUNS; i++) {
  const round = async (fn) => {
    const session = new Session(options);
    try {
      return await bounded(fn(session), 240000, "a round");
    } finally {
      await session.close();
    }
  };
  const o = await round(openRound);
  const none = await round((s) => streamRound(s, 0));
  const many = await round((s) => streamRound(s, CONVERSATIONS));
  opens.push(o);
  streams.push({ none, many });
  console.log(
    `round ${i + 1}: open ${o.open.toFixed(0)} ms against the read alone ${o.floor.toFixed(0)} ms (ratio ${(o.open / o.floor).toFixed(2)}), an empty one ${o.empty.toFixed(0)} ms; ` +
      `stream ${many.toFixed(0)} ms with ${CONVERSATIONS} listed against ${none.toFixed(0)} ms with none (ratio ${(many / none).toFixed(2)})`,
  );
}
const m = (xs, f) => median(xs.map(f));
console.log(
  `panel conversation of ${MESSAGES} messages opened from ${CONVERSATIONS} in the sidebar: median ${m(opens, (o) => o.open).toFixed(0)} ms against the read alone ${m(opens, (o) => o.floor).toFixed(0)} ms, ratio ${m(opens, (o) => o.open / o.floor).toFixed(2)}; an empty conversation ${m(opens, (o) => o.empty).toFixed(0)} ms`,
);
console.log(
  `20,000 text chunks with ${CONVERSATIONS} panel conversations listed: median ${m(streams, (x) => x.many).toFixed(0)} ms against ${m(streams, (x) => x.none).toFixed(0)} ms with none, ratio ${m(streams, (x) => x.many / x.none).toFixed(2)}`,
);
