// The fake control panel of tests/support (a real HTTP server on 127.0.0.1), started once for a
// test file: `base` is its address once the file's tests run, `control` its test-only calls.
import { spawn, type ChildProcess } from "node:child_process";
import { join } from "node:path";
import { afterAll, beforeAll } from "vitest";

export interface FakePanelServer {
  base: string;
  // Answers as the JSON the fake sent (a test knows the shape it asked for).
  control(method: string, path: string, body?: unknown): Promise<any>;
}

export function fakePanelServer(): FakePanelServer {
  let fake: ChildProcess | null = null;
  const server: FakePanelServer = {
    base: "",
    control: (method, path, body) =>
      fetch(server.base + path, { method, body: body === undefined ? undefined : JSON.stringify(body) }).then((r) =>
        r.json(),
      ),
  };
  beforeAll(async () => {
    const child = spawn("python3", [join(__dirname, "../../../tests/support/fake_panel.py")], {
      stdio: ["pipe", "pipe", "inherit"],
    });
    fake = child;
    server.base = await new Promise<string>((resolve, reject) => {
      let out = "";
      child.stdout!.setEncoding("utf8");
      child.stdout!.on("data", (c: string) => {
        out += c;
        const m = /port (\d+)/.exec(out);
        if (m) resolve(`http://127.0.0.1:${m[1]}`);
      });
      child.once("exit", (code) => reject(new Error(`fake panel ended (${code})`)));
    });
  });
  afterAll(() => {
    fake?.stdin!.end();
    fake?.kill("SIGTERM");
  });
  return server;
}
