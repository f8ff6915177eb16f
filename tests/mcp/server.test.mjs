// What the MCP servers of the resources share, over their standard input and output: a request
// line has a bound, requests are read only as fast as the client takes the answers and while the
// calls running hold a bounded heap, and a line costs about its bytes however it is cut.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..');
const servers = {
  'pandrel-mcp': join(root, 'resources', 'mcp', 'pandrel-mcp.mjs'),
  'tarnix-mcp': join(root, 'resources', 'mcp', 'tarnix-mcp', 'index.mjs'),
};
const MiB = 1024 * 1024;

function start(script, env = {}) {
  const child = spawn(process.execPath, [script], {
    env: { PATH: process.env.PATH, VELKOR_DB: '/nonexistent/velkor.db', PANDREL_URL: 'http://127.0.0.1:9', PANDREL_API_KEY: 'k', ...env },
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

// Until what the client wrote has stopped moving into the server (or all of it went).
async function untilReadingStops(s) {
  let last = -1;
  let still = 0;
  while (still < 10 && s.child.stdin.writableLength > 0) {
    await new Promise((r) => setTimeout(r, 100));
    still = s.child.stdin.writableLength === last ? still + 1 : 0;
    last = s.child.stdin.writableLength;
  }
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
    await untilReadingStops(s);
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

// A panel that takes connections and never answers: every call to it stays pending.
async function silentPanel() {
  const sockets = new Set();
  const server = createServer((socket) => {
    sockets.add(socket);
    socket.on('error', () => {});
    socket.on('close', () => sockets.delete(socket));
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return {
    url: `http://127.0.0.1:${server.address().port}`,
    // Ends every connection: each pending call then fails and is answered.
    hangUp: () => sockets.forEach((s) => s.destroy()),
    close: () => new Promise((r) => server.close(r)),
  };
}


test('calls that never end hold a bounded heap, however long their requests; each is answered once they end', { timeout: 120_000 }, async () => {
  const panel = await silentPanel();
  const s = start(servers['pandrel-mcp'], { PANDREL_URL: panel.url });
  try {
    await s.write(request(0, 'ping'));
    await s.until(1);
    // 64 calls whose arguments take several times their text once parsed.
    const count = 64;
    const rows = `[${'0,'.repeat(MiB / 2 - 8)}0]`;
    let all = '';
    for (let id = 1; id <= count; id++) {
      all += `{"jsonrpc":"2.0","id":${id},"method":"tools/call","params":{"name":"pandrel_call","arguments":{"serviceGroup":"Common","tool":"t","args":{"rows":${rows}}}}}\n`;
    }
    s.child.stdin.write(all);
    await untilReadingStops(s);
    const held = s.peakMiB();
    console.log(`[ figures ] ${count} pending calls of ${(all.length / count / MiB).toFixed(2)} MiB each: the server held at most ${held.toFixed(0)} MiB`);
    assert.ok(held < 150, `the server held ${held} MiB for calls still pending`);
    // The panel hangs up: every call fails, is answered, and the next are read.
    const ending = setInterval(panel.hangUp, 50);
    try {
      await s.until(1 + count);
    } finally {
      clearInterval(ending);
    }
    assert.deepEqual(s.answers.slice(1).map((a) => a.id).sort((a, b) => a - b), [...Array(count).keys()].map((i) => i + 1));
    assert.ok(s.answers.slice(1).every((a) => a.result.isError === true));
  } finally {
    s.stop();
    await panel.close();
  }
});

for (const [name, script] of Object.entries(servers)) {
  test(`${name}: a line sent a byte at a time costs about its bytes`, { timeout: 120_000 }, async () => {
    const s = start(script);
    try {
      await s.write(request(1, 'ping'));
      await s.until(1);
      const before = s.peakMiB();
      // A request of 1 MiB, each byte in a write of its own, the server given the time to read it.
      const text = request(2, 'ping', { pad: 'p'.repeat(MiB) });
      for (let i = 0; i < text.length; i++) {
        s.child.stdin.write(text[i]);
        if (i % 4 === 0) await new Promise((r) => setImmediate(r));
      }
      await s.until(2);
      assert.deepEqual(s.answers[1], { jsonrpc: '2.0', id: 2, result: {} });
      const grew = s.peakMiB() - before;
      console.log(`[ figures ] ${name}: a 1 MiB line a byte at a time raised the server's peak by ${grew.toFixed(1)} MiB`);
      assert.ok(grew < 20, `the line's pieces cost ${grew} MiB`);
    } finally {
      s.stop();
    }
  });
}
