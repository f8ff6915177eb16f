// The client installer (resources/mcp/clients/setup.mjs) run as the application runs it, in a
// temporary home: what each apply writes, what it keeps, and when it writes nothing.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, writeFileSync, readFileSync, readdirSync, statSync, chmodSync, symlinkSync, lstatSync, rmSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..');
const setup = join(root, 'resources', 'mcp', 'clients', 'setup.mjs');
const script = join(root, 'resources', 'mcp', 'tarnix-mcp', 'index.mjs');
const NODE = '/opt/node/bin/node';

function home() {
  const dir = mkdtempSync(join(tmpdir(), 'velkor-setup-test-'));
  return dir;
}

function run(h, ...args) {
  const out = execFileSync(process.execPath, [setup, ...args, '--node', NODE], {
    env: { PATH: process.env.PATH, HOME: h, XDG_CONFIG_HOME: join(h, '.config'), CODEX_HOME: join(h, '.codex') },
    encoding: 'utf8',
  });
  return args.includes('--json') ? JSON.parse(out) : out;
}

const files = {
  claude: (h) => join(h, '.claude.json'),
  gemini: (h) => join(h, '.gemini', 'settings.json'),
  cursor: (h) => join(h, '.cursor', 'mcp.json'),
  opencode: (h) => join(h, '.config', 'opencode', 'opencode.json'),
  codex: (h) => join(h, '.codex', 'config.toml'),
};

function put(file, text, mode = 0o644) {
  mkdirSync(dirname(file), { recursive: true });
  writeFileSync(file, text);
  chmodSync(file, mode);
}

test('each client gets the entry in its own shape, other members kept', () => {
  const db = (h) => join(h, '.config', 'Velkor', 'velkor.db');
  const cases = [
    { id: 'claude', before: '{"numStartups":2,"mcpServers":{"x":{"command":"y"}}}',
      check: (d, h) => {
        assert.equal(d.numStartups, 2);
        assert.deepEqual(d.mcpServers.x, { command: 'y' });
        assert.deepEqual(d.mcpServers['tarnix-mcp'], { type: 'stdio', command: NODE, args: [script], env: { VELKOR_DB: db(h) } });
      } },
    { id: 'gemini', before: '{"theme":"Dark"}',
      check: (d, h) => {
        assert.equal(d.theme, 'Dark');
        assert.deepEqual(d.mcpServers['tarnix-mcp'], { command: NODE, args: [script], env: { VELKOR_DB: db(h) } });
      } },
    { id: 'cursor', before: undefined,
      check: (d) => assert.deepEqual(Object.keys(d.mcpServers), ['tarnix-mcp']) },
    { id: 'opencode', before: '{"$schema":"mine","mcp":{"servers":{"o":{}}}}',
      check: (d, h) => {
        assert.equal(d.$schema, 'mine');
        assert.deepEqual(d.mcp.servers.o, {});
        assert.deepEqual(d.mcp.servers['tarnix-mcp'],
          { type: 'local', command: [NODE, script], environment: { VELKOR_DB: db(h) }, enabled: true });
      } },
  ];
  for (const c of cases) {
    const h = home();
    const file = files[c.id](h);
    if (c.before !== undefined) put(file, c.before);
    const r = run(h, 'apply', c.id, '--json');
    assert.equal(r.ok, true, c.id);
    assert.equal(r.results[0].files[0].action, c.before === undefined ? 'created' : 'updated', c.id);
    c.check(JSON.parse(readFileSync(file, 'utf8')), h);
    const bytes = readFileSync(file, 'utf8');
    assert.equal(run(h, 'apply', c.id, '--json').results[0].files[0].action, 'unchanged', c.id);
    assert.equal(readFileSync(file, 'utf8'), bytes, c.id);
    const status = run(h, 'status', '--json');
    const row = status.clients.find((x) => x.id === c.id);
    assert.equal(row.registered, true, c.id);
    assert.deepEqual(row.servers, { 'tarnix-mcp': true });
    assert.deepEqual(status.servers, [{ id: 'tarnix-mcp' }]);
    rmSync(h, { recursive: true, force: true });
  }
});

test('codex: only this server\'s tables are rewritten', () => {
  const h = home();
  const file = files.codex(h);
  const before = [
    '# top comment',
    'model = "o3"',
    '',
    '[mcp_servers."tarnix-mcp"]',
    'command = "stale"',
    '',
    '[mcp_servers.tarnix-mcp.env]',
    'OLD = "1"',
    '',
    '# about docs',
    '[mcp_servers.docs] # inline',
    'command = "docs"',
    '',
  ].join('\n');
  put(file, before);
  assert.equal(run(h, 'apply', 'codex', '--json').results[0].files[0].action, 'updated');
  const after = readFileSync(file, 'utf8');
  assert.ok(after.startsWith('# top comment\nmodel = "o3"\n\n[mcp_servers.tarnix-mcp]\n'), after);
  assert.ok(after.includes(`command = ${JSON.stringify(NODE)}\nargs = [${JSON.stringify(script)}]\n`), after);
  assert.ok(after.includes('\n# about docs\n[mcp_servers.docs] # inline\ncommand = "docs"\n'), after);
  assert.ok(!after.includes('stale') && !after.includes('OLD'), after);
  assert.equal(run(h, 'apply', 'codex', '--json').results[0].files[0].action, 'unchanged');
  assert.equal(readFileSync(file, 'utf8'), after);
  rmSync(h, { recursive: true, force: true });
});

test('a file that cannot be read as it should be, or an unknown client, writes nothing', () => {
  const cases = [
    { id: 'claude', text: '{"a":', error: /is not valid JSON/ },
    { id: 'gemini', text: '[1,2]', error: /is not a JSON object/ },
    { id: 'cursor', text: '{"mcpServers":[]}', error: /"mcpServers" is not an object/ },
    { id: 'opencode', text: '{"mcp":"x"}', error: /`mcp` is not an object/ },
  ];
  for (const c of cases) {
    const h = home();
    const file = files[c.id](h);
    put(file, c.text);
    const r = run(h, 'apply', c.id, '--json');
    assert.equal(r.ok, false, c.id);
    assert.match(r.results[0].errors[0], c.error, c.id);
    assert.equal(readFileSync(file, 'utf8'), c.text, c.id);
    assert.deepEqual(readdirSync(dirname(file)).filter((n) => n !== '.claude.json' && n.startsWith('.')), [], c.id);
    const row = run(h, 'status', '--json').clients.find((x) => x.id === c.id);
    assert.equal(row.canApply, false, c.id);
    assert.equal(row.registered, false, c.id);
    rmSync(h, { recursive: true, force: true });
  }
  const h = home();
  const r = run(h, 'apply', 'nano', '--json');
  assert.deepEqual(r, { ok: false, results: [{ id: 'nano', label: 'nano', files: [], errors: ['Unknown client: nano'] }] });
  assert.deepEqual(readdirSync(h), []);
  rmSync(h, { recursive: true, force: true });
});

test('the mode is kept, a link is written through, and nothing is left beside the file', () => {
  const h = home();
  const real = join(h, 'dotfiles', 'claude.json');
  put(real, '{"secret":"k"}', 0o600);
  symlinkSync(real, files.claude(h));
  assert.equal(run(h, 'apply', 'claude', '--json').ok, true);
  assert.ok(lstatSync(files.claude(h)).isSymbolicLink());
  assert.equal(statSync(real).mode & 0o777, 0o600);
  assert.equal(JSON.parse(readFileSync(real, 'utf8')).secret, 'k');
  assert.deepEqual(readdirSync(dirname(real)), ['claude.json']);
  // A new file is the user's alone.
  assert.equal(run(h, 'apply', 'cursor', '--json').ok, true);
  assert.equal(statSync(files.cursor(h)).mode & 0o777, 0o600);
  rmSync(h, { recursive: true, force: true });
});

test('the prompt names the client, its file and the entry', () => {
  const h = home();
  const text = run(h, 'prompt', 'codex');
  assert.match(text, /"tarnix-mcp" with Codex/);
  assert.ok(text.includes(files.codex(h)));
  assert.ok(text.includes(JSON.stringify(NODE)) && text.includes(script));
  assert.ok(!existsSync(files.codex(h)));
  rmSync(h, { recursive: true, force: true });
});
