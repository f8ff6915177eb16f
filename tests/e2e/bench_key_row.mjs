// A key row tap on a phone (from the lift of the finger, when the key acts) until the bytes it
// sent are echoed into the terminal, against the same bytes sent by `ssh_send_input` over the
// page's own WebSocket until their echo arrives as "ssh-output", in the same session, taking
// turns. The program is `cat -v` in raw mode on the
// sshd fixture's account without tmux. The medians and their ratio are printed.
//
//   node bench_key_row.mjs <velkor-testhost> <web folder> [runs]
import { Session } from "./harness.mjs";
import { benchArguments, median } from "./bench_stats.mjs";
import { phoneTerminal, run, waitForText } from "./phone.mjs";

const { runs: RUNS, options } = benchArguments("bench_key_row.mjs", 30);
const ECHO = "^[[C";

const session = new Session(options);
try {
  const { page, id, cdp } = await phoneTerminal(session);
  // The session id, from the first output event the page gets.
  await page.evaluate(async () => {
    window.__sshEchoes = 0;
    window.__sshEchoAt = 0;
    await window.__VLKR__.listen("ssh-output", (e) => {
      window.__sshSession ??= e.payload.session_id;
      const n = e.payload.data.split("^[[C").length - 1;
      if (n > 0) {
        window.__sshEchoes += n;
        window.__sshEchoAt = performance.now();
      }
    });
  });
  await run(page, id, "clear; stty raw -echo; cat -v");
  await page.waitForFunction(() => window.__sshSession !== undefined);
  await page.waitForTimeout(500);
  // The tap's start and the drawn echo, both in the page's own time.
  await page.evaluate((id) => {
    const term = window.__VLKR_TERMINALS__.get(id);
    const count = () => {
      const b = term.buffer.active;
      // Lines the widget wrapped are one line of the program's: an echo may sit across the wrap.
      let text = "";
      for (let i = 0; i < b.length; i++) {
        const line = b.getLine(i);
        text += (line.isWrapped ? "" : "\n") + line.translateToString(!b.getLine(i + 1)?.isWrapped);
      }
      return text.split("^[[C").length - 1;
    };
    window.__drawn = count();
    term.onWriteParsed(() => {
      const n = count();
      if (n > window.__drawn) {
        window.__drawn = n;
        window.__drawnAt = performance.now();
      }
    });
    // A key acts when the finger lifts; the time between CDP's press and lift is the driver's
    // round trip, not the page's.
    document.addEventListener("pointerup", () => (window.__tapAt = performance.now()), { capture: true });
  }, id);
  const key = await page.locator('[data-testid="mobile-key-bar"] [data-key="Right"]').boundingBox();
  const point = { x: key.x + key.width / 2, y: key.y + key.height / 2 };

  const taps = [];
  const sends = [];
  // Every round draws two echoes, the tap's and the baseline's: a round starts once both are drawn.
  const first = await page.evaluate(() => window.__drawn);
  for (let i = 0; i < RUNS; i++) {
    const drawn = first + 2 * i;
    await page.waitForFunction((n) => window.__drawn >= n, drawn, { timeout: 30000 });
    await cdp.send("Input.dispatchTouchEvent", { type: "touchStart", touchPoints: [point] });
    await cdp.send("Input.dispatchTouchEvent", { type: "touchEnd", touchPoints: [] });
    await page.waitForFunction((n) => window.__drawn > n, drawn, { timeout: 30000 });
    taps.push(await page.evaluate(() => window.__drawnAt - window.__tapAt));

    sends.push(
      await page.evaluate(async () => {
        const before = window.__sshEchoes;
        const t0 = performance.now();
        await window.__VLKR__.invoke("ssh_send_input", { sessionId: window.__sshSession, data: "\x1b[C" });
        const give = t0 + 30000;
        while (window.__sshEchoes === before && performance.now() < give) await new Promise((r) => setTimeout(r, 0));
        if (window.__sshEchoes === before) throw new Error("no echo of ssh_send_input");
        return window.__sshEchoAt - t0;
      }),
    );
  }
  await waitForText(page, id, ECHO);
  console.log(`key row tap to its echo drawn, against ssh_send_input to its ssh-output, ${RUNS} runs`);
  console.log(`tap median ${median(taps).toFixed(2)} ms, ssh_send_input median ${median(sends).toFixed(2)} ms, ratio ${(median(taps) / median(sends)).toFixed(2)}`);
  console.log(`tap runs ${taps.map((t) => t.toFixed(1)).join(" ")}`);
  console.log(`send runs ${sends.map((t) => t.toFixed(1)).join(" ")}`);
} finally {
  await session.close();
}
