// The fake control panel and control plane (tests/support/fake_panel.py) for the browser suite:
// plain HTTP and HTTPS with a certificate made for the test, state, scripted answers and the log.
import { spawn, execFileSync } from "node:child_process";
import { join, dirname } from "node:path";
import { fileURLToPath } from "node:url";
import { rmSync } from "node:fs";

import { bounded, tempDir } from "./harness.mjs";

const SCRIPT = join(dirname(fileURLToPath(import.meta.url)), "..", "support", "fake_panel.py");

export async function startFakePanel(s) {
  const dir = tempDir("velkor-e2e-panel-");
  const cert = join(dir, "cert.pem");
  const key = join(dir, "key.pem");
  execFileSync("openssl", ["req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert, "-days", "1", "-subj", "/CN=127.0.0.1"], {
    stdio: "ignore",
    timeout: 30000,
  });
  const child = spawn("python3", [SCRIPT, "--tls", cert, key], { stdio: ["pipe", "pipe", "inherit"] });
  s.defer(() => {
    child.stdin.end();
    child.kill("SIGTERM");
    rmSync(dir, { recursive: true, force: true });
  });
  const line = await bounded(
    new Promise((resolve, reject) => {
      let out = "";
      child.stdout.setEncoding("utf8");
      child.stdout.on("data", (c) => {
        out += c;
        if (out.includes("\n")) resolve(out.split("\n")[0]);
      });
      child.once("exit", (code) => reject(new Error(`the fake panel ended (${code})`)));
    }),
    15000,
    "fake panel start",
  );
  const [, plainPort, , tlsPort] = line.split(" ");
  const plain = `http://127.0.0.1:${plainPort}`;
  const control = async (method, path, body) => {
    const r = await fetch(plain + path, { method, body: body === undefined ? undefined : JSON.stringify(body) });
    if (!r.ok) throw new Error(`fake panel control ${path}: ${r.status}`);
    return r.json();
  };
  return {
    plain,
    tls: `https://127.0.0.1:${tlsPort}`,
    routes: (list) => control("PUT", "/__fake/routes", list),
    state: (patch) => (patch === undefined ? control("GET", "/__fake/state") : control("PUT", "/__fake/state", patch)),
    release: () => control("POST", "/__fake/release"),
    log: () => control("GET", "/__fake/log"),
    clearLog: () => control("DELETE", "/__fake/log"),
    // The hubs and the terminal socket.
    hubs: {
      push: (hub, target, args, group) => control("POST", "/__fake/hub/push", { hub, target, arguments: args, group }),
      pushBatch: (hub, target, batch, group, perMessage) => control("POST", "/__fake/hub/push", { hub, target, batch, group, per_message: perMessage }),
      ptyFlood: (size, chunk, end, session) => control("POST", "/__fake/pty/flood", { size, chunk, end, session }),
      drop: (hub) => control("POST", "/__fake/hub/drop", { hub }),
      log: () => control("GET", "/__fake/hub/log"),
      clearLog: () => control("DELETE", "/__fake/hub/log"),
      ptySend: (frame) => control("POST", "/__fake/pty/send", { frame }),
      ptyDrop: () => control("POST", "/__fake/pty/drop"),
      ptyOpen: async () => (await control("GET", "/__fake/pty/open")).open,
    },
  };
}

// Every value of a header in a logged request, read from the raw lines (a header sent twice
// shows twice).
export function headerLines(entry, name) {
  const prefix = name.toLowerCase() + ":";
  return entry.lines.filter((l) => l.toLowerCase().startsWith(prefix)).map((l) => l.slice(prefix.length).trim());
}
