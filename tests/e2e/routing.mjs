// The page's socket to the test host, routed through the test: every command is counted, the
// answers of chosen commands are held until the test lets them go, and native dialogs are
// answered here (the test host itself would press Cancel): message dialogs by the chosen button,
// their texts kept; file pickers (open, save) from `answers`, a queue the test fills, null (a
// cancelled picker) when it is empty, each call kept in `asked`. `rewrite` maps a command to a
// function of its arguments whose result the host gets instead (a stand-in's address, say).
import { chmodSync, existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";

import { tempDir } from "./harness.mjs";

export async function routeCommands(page, { dialogAnswer = "OK", rewrite = {} } = {}) {
  const calls = [];
  const held = new Set();
  const heldReplies = new Map();
  const heldIds = new Map();
  const dialogs = [];
  const answers = [];
  const asked = [];
  const state = { dialogAnswer };
  // Commands answered here instead of by the host (`answerWith`).
  const canned = new Map();
  const sockets = [];
  await page.routeWebSocket(
    (url) => url.pathname === "/ipc",
    (ws) => {
      const server = ws.connectToServer();
      sockets.push(ws);
      ws.onMessage((m) => {
        if (typeof m === "string") {
          let msg = null;
          try {
            msg = JSON.parse(m);
          } catch {
            msg = null;
          }
          if (msg?.t === "invoke") {
            calls.push({ cmd: msg.cmd, args: msg.args, id: msg.id });
            if (msg.cmd === "plugin:dialog|message") {
              dialogs.push(msg.args.message);
              const label = state.dialogAnswer === "OK" ? (msg.args.okLabel ?? "OK") : (msg.args.cancelLabel ?? "Cancel");
              ws.send(JSON.stringify({ t: "reply", id: msg.id, ok: true, value: label }));
              return;
            }
            if (typeof msg.cmd === "string" && msg.cmd.startsWith("plugin:dialog|")) {
              asked.push({ cmd: msg.cmd, args: msg.args });
              ws.send(JSON.stringify({ t: "reply", id: msg.id, ok: true, value: answers.length ? answers.shift() : null }));
              return;
            }
            if (canned.has(msg.cmd)) {
              ws.send(JSON.stringify({ t: "reply", id: msg.id, ok: true, value: canned.get(msg.cmd) }));
              return;
            }
            if (held.has(msg.cmd)) heldIds.set(msg.id, msg.cmd);
            if (Object.hasOwn(rewrite, msg.cmd)) {
              server.send(JSON.stringify({ ...msg, args: rewrite[msg.cmd](msg.args) }));
              return;
            }
          }
        }
        server.send(m);
      });
      server.onMessage((m) => {
        if (typeof m === "string" && heldIds.size > 0) {
          try {
            const msg = JSON.parse(m);
            if (msg.t === "reply" && heldIds.has(msg.id)) {
              heldReplies.set(msg.id, { ws, text: m });
              return;
            }
          } catch {
            // not a reply
          }
        }
        ws.send(m);
      });
    },
  );
  return {
    calls,
    dialogs,
    answers,
    asked,
    count: (cmd) => calls.filter((c) => c.cmd === cmd).length,
    of: (cmd) => calls.filter((c) => c.cmd === cmd),
    // Answers of `cmd` from now on wait for release().
    hold: (cmd) => held.add(cmd),
    unhold: (cmd) => held.delete(cmd),
    // Resolves once the answer to the given call has come from the host and is held.
    async heldAnswer(call, timeout = 20000) {
      const deadline = Date.now() + timeout;
      while (!heldReplies.has(call.id)) {
        if (Date.now() > deadline) throw new Error(`no answer to ${call.cmd} came from the host`);
        await new Promise((r) => setTimeout(r, 50));
      }
    },
    release(call) {
      const r = heldReplies.get(call.id);
      if (!r) throw new Error(`no held answer for ${call.cmd} #${call.id}`);
      heldReplies.delete(call.id);
      heldIds.delete(call.id);
      r.ws.send(r.text);
    },
    answerDialogs(label) {
      state.dialogAnswer = label;
    },
    // Calls of `cmd` from now on are answered with `value` and never reach the host.
    answerWith(cmd, value) {
      canned.set(cmd, value);
    },
  };
}

// Small stand-ins for programs that cannot run here (the desktop's opener, agent CLIs): each
// logs its arguments and working folder, one JSON line a call, and exits 0. `dir` places them in
// a folder of the caller's (an SSH account's bin, which its login shell puts on its PATH).
export function fakePrograms(s, names, { dir = tempDir("velkor-e2e-bin-") } = {}) {
  mkdirSync(dir, { recursive: true });
  const log = join(dir, "calls.log");
  writeFileSync(log, "");
  for (const name of names) {
    const file = join(dir, name);
    writeFileSync(
      file,
      `#!/usr/bin/env python3\nimport json, os, sys\nwith open(${JSON.stringify(log)}, "a") as f:\n    f.write(json.dumps({"program": ${JSON.stringify(name)}, "argv": sys.argv[1:], "cwd": os.getcwd()}) + "\\n")\n`,
    );
    chmodSync(file, 0o755);
  }
  s.defer(() => rmSync(dir, { recursive: true, force: true }));
  return {
    dir,
    path: `${dir}:${process.env.PATH}`,
    calls: () =>
      existsSync(log)
        ? readFileSync(log, "utf8")
            .split("\n")
            .filter((l) => l)
            .map((l) => JSON.parse(l))
        : [],
  };
}

export async function waitFor(test, what, timeout = 20000, interval = 100) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const v = await test();
    if (v) return v;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, interval));
  }
}

// The desktop's opener for the account's browser sign-in: a stand-in `xdg-open` that plays the
// user's browser. It GETs the authorization URL without following it and launches the test host
// again with the Location link, as the desktop's handler of "tarnix:" links would; a second
// launch hands the link to the running instance. `control({action: "keep"})` only keeps the
// link (`lastLink()`), `control({state: "x"})` swaps the link's state for another.
export function browserOpener(s, testhost) {
  const dir = tempDir("velkor-e2e-opener-");
  const file = join(dir, "xdg-open");
  writeFileSync(join(dir, "control.json"), "{}");
  writeFileSync(
    file,
    `#!/usr/bin/env python3
import json, subprocess, sys, urllib.error, urllib.parse, urllib.request
D = ${JSON.stringify(dir)}
url = sys.argv[1]
ctl = json.load(open(D + "/control.json"))
with open(D + "/calls.log", "a") as f:
    f.write(json.dumps({"argv": sys.argv[1:]}) + "\\n")
class Stay(urllib.request.HTTPRedirectHandler):
    def redirect_request(self, *args, **kwargs):
        return None
try:
    answer = urllib.request.build_opener(urllib.request.ProxyHandler({}), Stay).open(url, timeout=10)
    link = answer.headers.get("Location")
except urllib.error.HTTPError as e:
    link = e.headers.get("Location")
if link and ctl.get("state"):
    head, _, query = link.partition("?")
    q = urllib.parse.parse_qs(query)
    q["state"] = [ctl["state"]]
    link = head + "?" + urllib.parse.urlencode({k: v[0] for k, v in q.items()})
open(D + "/last-link", "w").write(link or "")
if link and ctl.get("action", "launch") == "launch":
    subprocess.Popen([${JSON.stringify(testhost)}, link], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                     stderr=subprocess.DEVNULL, start_new_session=True)
`,
  );
  chmodSync(file, 0o755);
  s.defer(() => rmSync(dir, { recursive: true, force: true }));
  return {
    dir,
    path: `${dir}:${process.env.PATH}`,
    control: (c) => writeFileSync(join(dir, "control.json"), JSON.stringify(c)),
    lastLink: () => (existsSync(join(dir, "last-link")) ? readFileSync(join(dir, "last-link"), "utf8") : ""),
    calls: () =>
      existsSync(join(dir, "calls.log"))
        ? readFileSync(join(dir, "calls.log"), "utf8")
            .split("\n")
            .filter(Boolean)
            .map((l) => JSON.parse(l))
        : [],
  };
}
