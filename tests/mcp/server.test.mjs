// What the MCP servers of the resources share, over their standard input and output: a request
// line has a bound, and requests are read only as fast as the client takes the answers.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..');
const servers = {
  'pandrel-mcp': join(root, 'resources', 'mcp', 'pandrel-mcp.mjs'),
  'tarnix-mcp': join(root, 'resources', 'mcp', 'tarnix-mcp', 'index.mjs'),
};
const MiB = 1024 * 1024;

function start(script) {
  const child = spawn(process.execPath, [script], {
    env: { PATH: process.env.PATH, VELKOR_DB: '/nonexistent/velkor.db', PANDREL_URL: 'http://127.0.0.1:9', PANDREL_API_KEY: 'k' },
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  let text = '';
  const answers = [];
  const waiting = [];
  const settle = () => {
    for (let i = waiting.length - 1; i >= 0; i--) {
      if (answers.length >= waiting[i].n) waiting.splice(i, 1)[0].resolve();
    }
  };
  child.stdout.setEncoding('utf8');
  child.stdout.on('data', (c) => {
    text += c;
    let nl;
    while ((nl = text.indexOf('\n')) >= 0) {
      answers.push(JSON.parse(text.slice(0, nl)));
      text = text.slice(nl + 1);
    }
    settle();
  });
  const until = (n) => new Promise((r) => { waiting.push({ n, resolve: r }); settle(); });
  // The most memory the server has held, from the kernel's own count.
  const peakMiB = () => Number(/VmHWM:\s+(\d+) kB/.exec(readFileSync(`/proc/${child.pid}/status`, 'utf8'))[1]) / 1024;
  const write = (s) => new Promise((r) => child.stdin.write(s, r));
  return { child, answers, until, peakMiB, write, stop: () => child.kill('SIGKILL') };
}

const request = (id, method, params = {}) => `${JSON.stringify({ jsonrpc: '2.0', id, method, params })}\n`;

for (const [name, script] of Object.entries(servers)) {
  test(`${name}: a request line past the bound is an error, its bytes are passed over, the next line is read`, { timeout: 120_000 }, async () => {
    const s = start(script);
    try {
      await s.write(request(1, 'ping'));
      await s.until(1);
      // 64 MiB with no line end: the error comes once the bound is passed, while the line goes on.
      const block = Buffer.alloc(MiB, 'x');
      for (let i = 0; i < 64; i++) await s.write(block);
      await s.until(2);
      assert.deepEqual(s.answers[1], {
        jsonrpc: '2.0', id: null,
        error: { code: -32600, message: 'Invalid Request: a request line is longer than 4194304 bytes' },
      });
      // The line's end, then a well-formed request: answered as if the long line never was.
      await s.write(`\r\n${request(2, 'tools/list').trim()}\r\n`);
      await s.until(3);
      assert.equal(s.answers[2].id, 2);
      assert.ok(Array.isArray(s.answers[2].result.tools));
      // A line just under the bound is still a request (here one that is not JSON).
      await s.write(`${'y'.repeat(4 * MiB - 1)}\n${request(3, 'ping')}`);
      await s.until(5);
      assert.deepEqual(s.answers.slice(3), [
        { jsonrpc: '2.0', id: null, error: { code: -32700, message: 'Parse error' } },
        { jsonrpc: '2.0', id: 3, result: {} },
      ]);
      assert.equal(s.answers.length, 5);
      assert.ok(s.peakMiB() < 200, `the server held ${s.peakMiB()} MiB`);
    } finally {
      s.stop();
    }
  });
}

test('a client that does not read its answers stops the reading of its requests; nothing is lost once it reads', { timeout: 120_000 }, async () => {
  const s = start(servers['pandrel-mcp']);
  try {
    s.child.stdout.pause();
    const count = 200_000;
    let all = '';
    for (let id = 1; id <= count; id++) all += request(id, 'tools/list');
    s.child.stdin.write(all);
    // The server takes requests while its answers find room, then waits: what it was sent
    // stays unread on this side. (Without the bound it read them all and kept every answer.)
    let last = -1;
    let still = 0;
    while (still < 10 && s.child.stdin.writableLength > 0) {
      await new Promise((r) => setTimeout(r, 100));
      still = s.child.stdin.writableLength === last ? still + 1 : 0;
      last = s.child.stdin.writableLength;
    }
    assert.ok(s.child.stdin.writableLength > 0, 'every request was read though no answer was taken');
    const held = s.peakMiB();
    assert.ok(held < 200, `the server held ${held} MiB for answers nobody read`);
    s.child.stdout.resume();
    await s.until(count);
    assert.equal(s.answers.length, count);
    s.answers.forEach((a, i) => assert.equal(a.id, i + 1));
  } finally {
    s.stop();
  }
});
