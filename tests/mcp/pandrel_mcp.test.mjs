// pandrel-mcp over its standard input and output against a stand-in panel on 127.0.0.1, with its
// configuration from the environment or from a settings database.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createServer } from 'node:http';
import { createInterface } from 'node:readline';
import { mkdtempSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..');
const script = join(root, 'resources', 'mcp', 'pandrel-mcp.mjs');
const Database = createRequire(join(root, 'resources', 'mcp', 'package.json'))('better-sqlite3');

// The panel: every request logged; the answer chosen by the path.
async function panel() {
  const log = [];
  const server = createServer((req, res) => {
    let body = '';
    req.on('data', (c) => (body += c));
    req.on('end', () => {
      log.push({ method: req.method, url: req.url, key: req.headers['x-api-key'], type: req.headers['content-type'], body });
      const ok = !req.url.includes('Broken');
      res.setHeader('Content-Type', 'application/json');
      res.end(JSON.stringify(ok ? { isSuccess: true, returnObject: [{ name: 'domain_search' }] } : { isSuccess: false, message: 'no' }));
    });
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return { log, url: `http://127.0.0.1:${server.address().port}`, close: () => server.close() };
}

function start(env) {
  const child = spawn(process.execPath, [script], { env: { PATH: process.env.PATH, ...env }, stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = createInterface({ input: child.stdout });
  const waiting = [];
  lines.on('line', (l) => waiting.shift()?.(JSON.parse(l)));
  let id = 0;
  const call = (method, params) =>
    new Promise((resolve) => {
      waiting.push(resolve);
      child.stdin.write(`${JSON.stringify({ jsonrpc: '2.0', id: ++id, method, params })}\n`);
    });
  const tool = async (name, args) => (await call('tools/call', { name, arguments: args })).result;
  return { call, tool, stop: () => child.kill() };
}

test('tools, requests and answers', async () => {
  const p = await panel();
  const s = start({ PANDREL_URL: `${p.url}//`, PANDREL_API_KEY: 'k1', VELKOR_DB: '/nonexistent/velkor.db' });
  try {
    const init = await s.call('initialize', {});
    assert.deepEqual(init.result.serverInfo, { name: 'pandrel-mcp', version: '0.1.0' });
    const list = await s.call('tools/list', {});
    assert.deepEqual(list.result.tools.map((t) => t.name), ['pandrel_tools', 'pandrel_call']);

    const cases = [
      { name: 'pandrel_tools', args: { serviceGroup: '' }, error: false,
        want: { method: 'GET', url: '/api/v2/McpTools/Tools?serviceGroup=Common', key: 'k1', body: '' } },
      { name: 'pandrel_tools', args: { serviceGroup: 'Domain Services&x' }, error: false,
        want: { method: 'GET', url: '/api/v2/McpTools/Tools?serviceGroup=Domain%20Services%26x', key: 'k1', body: '' } },
      { name: 'pandrel_call', args: { serviceGroup: '', tool: 'last_10_orders' }, error: false,
        want: { method: 'POST', url: '/api/v2/McpTools/Call', key: 'k1', type: 'application/json',
                body: '{"serviceGroup":"Common","tool":"last_10_orders","args":{}}' } },
      { name: 'pandrel_tools', args: { serviceGroup: 'Broken' }, error: true,
        want: { method: 'GET', url: '/api/v2/McpTools/Tools?serviceGroup=Broken', key: 'k1', body: '' } },
    ];
    for (const c of cases) {
      p.log.length = 0;
      const r = await s.tool(c.name, c.args);
      assert.equal(Boolean(r.isError), c.error, c.name);
      JSON.parse(r.content[0].text);
      assert.ok(r.content[0].text.includes('\n  "'), 'pretty JSON');
      const { type, ...rest } = p.log[0];
      assert.deepEqual(c.want.type ? { ...rest, type } : rest, c.want);
    }
    assert.equal((await s.tool('nope', {})).content[0].text, 'Unknown tool: nope');
  } finally {
    s.stop();
    p.close();
  }
});

test('configuration from the settings database, or none', async () => {
  const p = await panel();
  const dir = mkdtempSync(join(tmpdir(), 'velkor-pandrel-'));
  const dbFile = join(dir, 'velkor.db');
  const db = new Database(dbFile);
  db.exec('CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT NOT NULL)');
  db.prepare('INSERT INTO settings VALUES (?, ?)').run('panDrelUrl', `${p.url}/`);
  db.prepare('INSERT INTO settings VALUES (?, ?)').run('panDrelApiKey', 'from-settings');
  db.close();
  const saved = start({ VELKOR_DB: dbFile });
  const none = start({ VELKOR_DB: join(dir, 'missing.db') });
  try {
    const r = await saved.tool('pandrel_call', { serviceGroup: 'Common', tool: 't', args: { n: 1 } });
    assert.equal(Boolean(r.isError), false);
    assert.equal(p.log[0].key, 'from-settings');
    assert.equal(p.log[0].body, '{"serviceGroup":"Common","tool":"t","args":{"n":1}}');
    assert.equal((await none.tool('pandrel_tools', { serviceGroup: 'Common' })).content[0].text,
      'Pandrel is not configured (set PANDREL_URL/PANDREL_API_KEY or add Pandrel URL+API key in Velkor settings)');
    assert.equal((await none.tool('pandrel_call', { serviceGroup: 'Common', tool: 't' })).content[0].text,
      'Pandrel is not configured');
  } finally {
    saved.stop();
    none.stop();
    p.close();
    rmSync(dir, { recursive: true, force: true });
  }
});
