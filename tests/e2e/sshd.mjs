// The real OpenSSH server of tests/support/sshd_fixture for browser tests, through its program
// (velkor-sshd-fixture, built beside velkor-testhost). Each test gets a server of its own, with a
// throwaway account, torn down by the session's clean-up.
import { spawn } from "node:child_process";
import { existsSync } from "node:fs";
import { dirname, join } from "node:path";

import { bounded } from "./harness.mjs";

// Starts the server; resolves with its description ({port, user, password, keyPassphrase, home,
// keyPlain, keyEncrypted, hostKeyAPub, hostKeyBPub, fingerprintA, fingerprintB, dir}) and the
// calls that change it. A fixture that cannot run here (no root, no sshd) is a failure.
export async function startSshd(session) {
  const program = process.env.VELKOR_SSHD_FIXTURE ?? join(dirname(session.options.testhost), "velkor-sshd-fixture");
  if (!existsSync(program)) throw new Error(`${program} is missing (cmake --build build --target velkor_sshd_fixture_cli)`);
  const child = spawn(program, [], { stdio: ["pipe", "pipe", "pipe"] });
  let stderr = "";
  child.stderr.setEncoding("utf8");
  child.stderr.on("data", (s) => (stderr += s));
  child.stdout.setEncoding("utf8");
  const exited = new Promise((resolve) => child.once("exit", (code, signal) => resolve({ code, signal })));

  let buffered = "";
  const waiting = [];
  const lines = [];
  child.stdout.on("data", (chunk) => {
    buffered += chunk;
    for (let nl = buffered.indexOf("\n"); nl >= 0; nl = buffered.indexOf("\n")) {
      const line = buffered.slice(0, nl);
      buffered = buffered.slice(nl + 1);
      const w = waiting.shift();
      if (w) w(line);
      else lines.push(line);
    }
  });
  const nextLine = () =>
    new Promise((resolve, reject) => {
      if (lines.length) return resolve(lines.shift());
      waiting.push(resolve);
      exited.then(({ code, signal }) => reject(new Error(`the sshd fixture ended (${code ?? signal}): ${stderr}`)));
    });

  session.defer(async () => {
    if (child.exitCode === null && child.signalCode === null) child.stdin.end("quit\n");
    try {
      await bounded(exited, 12000, "sshd fixture exit");
    } catch (err) {
      child.kill("SIGKILL");
      throw err;
    }
  });

  const first = JSON.parse(await bounded(nextLine(), 60000, "sshd fixture set-up"));
  if (first.error) throw new Error(`the sshd fixture could not start: ${first.error}`);

  // One command at a time: answers come back in the order the commands went.
  let queue = Promise.resolve();
  const call = (line) => {
    const run = queue.then(async () => {
      child.stdin.write(`${line}\n`);
      const answer = JSON.parse(await bounded(nextLine(), 20000, `sshd fixture "${line}"`));
      if (answer.error) throw new Error(`sshd fixture "${line}": ${answer.error}`);
      return answer;
    });
    queue = run.catch(() => {});
    return run;
  };

  return {
    ...first,
    killConnections: () => call("kill_connections"),
    stop: () => call("stop"),
    start: (variant = "normal") => call(`start ${variant}`),
    sessions: async () => (await call("sessions")).sessions,
    logins: async () => (await call("logins")).logins,
    agentSocket: async () => (await call("agent")).socket,
  };
}

// Saves a connection to the fixture `sshd` through the page's bridge and answers the saved record:
// a key login with the unencrypted key, or a password login; the page is not reloaded.
export function saveFixtureConnection(page, sshd, { name = "fixture", auth = "key", defaultPath, mcpEnabled = true }) {
  return page.evaluate((c) => window.__VLKR__.invoke("save_ssh_connection", c), {
    name,
    host: "127.0.0.1",
    port: sshd.port,
    username: sshd.user,
    authType: auth,
    keyPath: auth === "key" ? sshd.keyPlain : null,
    passphrase: auth === "password" ? sshd.password : null,
    defaultPath,
    mcpEnabled,
    id: null,
  });
}
