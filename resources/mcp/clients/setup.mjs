#!/usr/bin/env node
// Registers tarnix-mcp with the agent CLIs on this machine, each in its own user configuration:
//   setup.mjs status [--json] --node <node>
//   setup.mjs apply <client> [--json] --node <node>
//   setup.mjs prompt <client> --node <node>
// A configuration is merged, never replaced: other servers and settings stay, the file is
// written beside itself and renamed over, and it keeps its mode. A file that cannot be read
// as what it should be is left alone.
import { existsSync, readFileSync, writeFileSync, renameSync, statSync, chmodSync, mkdirSync, rmSync, realpathSync, lstatSync } from 'node:fs';
import { homedir } from 'node:os';
import { dirname, join, resolve, delimiter } from 'node:path';
import { fileURLToPath } from 'node:url';
import { randomBytes } from 'node:crypto';
import { dbPath } from '../lib/server.mjs';

const SERVER = 'tarnix-mcp';
const here = dirname(fileURLToPath(import.meta.url));
const script = resolve(here, '..', SERVER, 'index.mjs');

function parseArgs(argv) {
  const out = { positional: [], json: false, node: 'node' };
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    if (a === '--json') out.json = true;
    else if (a === '--node') out.node = argv[++i] ?? 'node';
    else out.positional.push(a);
  }
  return out;
}

const home = () => process.env.HOME || homedir();
const xdgConfig = () => process.env.XDG_CONFIG_HOME || join(home(), '.config');

function onPath(binary) {
  const dirs = [
    join(home(), '.local', 'bin'), join(home(), '.opencode', 'bin'), join(home(), '.npm-global', 'bin'),
    join(home(), 'bin'), ...(process.env.PATH ?? '').split(delimiter),
  ];
  return dirs.some((d) => d && existsSync(join(d, binary)));
}

// The entry every client gets, in each client's own shape.
function entry(node) {
  return { command: node, args: [script], env: { VELKOR_DB: dbPath() } };
}

const jsonClient = (id, label, file, docs, binary, shape) => ({
  id, label, docs, binary, kind: 'json', file,
  read: (doc) => doc?.mcpServers?.[SERVER],
  write: (doc, node) => {
    if (doc.mcpServers !== undefined && (typeof doc.mcpServers !== 'object' || doc.mcpServers === null || Array.isArray(doc.mcpServers))) {
      throw new Error(`${file()}: "mcpServers" is not an object`);
    }
    doc.mcpServers = { ...(doc.mcpServers ?? {}), [SERVER]: shape(entry(node)) };
    return doc;
  },
  want: (node) => shape(entry(node)),
});

const clients = [
  jsonClient('claude', 'Claude Code', () => join(home(), '.claude.json'), 'https://docs.anthropic.com/en/docs/claude-code/mcp',
    'claude', (e) => ({ type: 'stdio', ...e })),
  {
    id: 'codex', label: 'Codex', docs: 'https://github.com/openai/codex/blob/main/docs/config.md', binary: 'codex',
    kind: 'toml', file: () => join(process.env.CODEX_HOME || join(home(), '.codex'), 'config.toml'),
  },
  jsonClient('gemini', 'Gemini CLI', () => join(home(), '.gemini', 'settings.json'),
    'https://github.com/google-gemini/gemini-cli/blob/main/docs/tools/mcp-server.md', 'gemini', (e) => e),
  jsonClient('cursor', 'Cursor', () => join(home(), '.cursor', 'mcp.json'), 'https://docs.cursor.com/context/mcp',
    'agent', (e) => e),
  {
    id: 'opencode', label: 'OpenCode', docs: 'https://opencode.ai/docs/mcp-servers/', binary: 'opencode', kind: 'json',
    file: () => join(xdgConfig(), 'opencode', 'opencode.json'),
    read: (doc) => doc?.mcp?.servers?.[SERVER],
    write: (doc, node) => {
      const e = entry(node);
      const isObj = (v) => typeof v === 'object' && v !== null && !Array.isArray(v);
      if (doc.mcp !== undefined && !isObj(doc.mcp)) throw new Error('opencode config `mcp` is not an object');
      if (doc.mcp?.servers !== undefined && !isObj(doc.mcp.servers)) throw new Error('opencode config `mcp.servers` is not an object');
      if (doc.$schema === undefined) doc.$schema = 'https://opencode.ai/config.json';
      doc.mcp = { ...(doc.mcp ?? {}) };
      doc.mcp.servers = { ...(doc.mcp.servers ?? {}), [SERVER]: opencodeShape(e) };
      return doc;
    },
    want: (node) => opencodeShape(entry(node)),
  },
];

function opencodeShape(e) {
  return { type: 'local', command: [e.command, ...e.args], environment: e.env, enabled: true };
}

// ---- TOML: only the tables of this server are rewritten; every other byte stays. ----

const tomlString = (s) => JSON.stringify(String(s));
const HEADER = /^\s*\[\s*mcp_servers\s*\.\s*(?:"tarnix-mcp"|'tarnix-mcp'|tarnix-mcp)\s*(?:\.[^\]]*)?\]\s*(?:#.*)?$/;
const ANY_HEADER = /^\s*\[/;

function tomlBlock(node) {
  const e = entry(node);
  return [
    `[mcp_servers.${SERVER}]`,
    `command = ${tomlString(e.command)}`,
    `args = [${e.args.map(tomlString).join(', ')}]`,
    '',
    `[mcp_servers.${SERVER}.env]`,
    ...Object.entries(e.env).map(([k, v]) => `${k} = ${tomlString(v)}`),
  ].join('\n');
}

// The file's lines without this server's tables, and where the first of them stood.
function tomlWithout(text) {
  const lines = text.split('\n');
  const kept = [];
  let skipping = false;
  let at = -1;
  // Comments and blank lines after this server's keys may belong to the table that follows.
  let pending = [];
  for (const line of lines) {
    if (HEADER.test(line)) {
      if (at < 0) at = kept.length;
      skipping = true;
      pending = [];
      continue;
    }
    if (skipping && ANY_HEADER.test(line)) {
      skipping = false;
      kept.push(...pending);
      pending = [];
    }
    if (!skipping) kept.push(line);
    else if (/^\s*(#.*)?$/.test(line)) pending.push(line);
    else pending = [];
  }
  kept.push(...pending);
  return { kept, at };
}

// This server's tables as their meaningful lines (no blank or comment-only line), in order.
const meaningful = (lines) => lines.filter((l) => !/^\s*(#.*)?$/.test(l)).map((l) => l.trim());

function tomlBlockText(text) {
  const mine = [];
  let inside = false;
  for (const line of text.split('\n')) {
    if (HEADER.test(line)) inside = true;
    else if (inside && ANY_HEADER.test(line)) inside = false;
    if (inside) mine.push(line);
  }
  return meaningful(mine).join('\n');
}

function tomlMerged(text, node) {
  const block = tomlBlock(node);
  const { kept, at } = tomlWithout(text);
  if (at >= 0) {
    const before = kept.slice(0, at);
    const after = kept.slice(at);
    while (before.length && before[before.length - 1].trim() === '') before.pop();
    const head = before.length ? `${before.join('\n')}\n\n` : '';
    const tail = after.join('\n').replace(/^\n+/, '');
    return `${head}${block}\n${tail ? `\n${tail}` : ''}`.replace(/\n*$/, '\n');
  }
  const body = text.replace(/\n*$/, '');
  return `${body ? `${body}\n\n` : ''}${block}\n`;
}

// ---- Reading and writing ----

function load(client) {
  const file = client.file();
  if (!existsSync(file)) return { file, exists: false, text: '', doc: {} };
  let text;
  try {
    text = readFileSync(file, 'utf8');
  } catch (err) {
    return { file, exists: true, error: `cannot read ${file}: ${err.message}` };
  }
  if (client.kind === 'json') {
    if (text.trim() === '') return { file, exists: true, text, doc: {} };
    try {
      const doc = JSON.parse(text);
      if (typeof doc !== 'object' || doc === null || Array.isArray(doc)) {
        return { file, exists: true, error: `${file} is not a JSON object` };
      }
      return { file, exists: true, text, doc };
    } catch (err) {
      return { file, exists: true, error: `${file} is not valid JSON: ${err.message}` };
    }
  }
  return { file, exists: true, text };
}

function registered(client, loaded, node) {
  if (loaded.error || !loaded.exists) return false;
  if (client.kind === 'toml') {
    return tomlBlockText(loaded.text) === meaningful(tomlBlock(node).split('\n')).join('\n');
  }
  return JSON.stringify(client.read(loaded.doc)) === JSON.stringify(client.want(node));
}

// Written beside the target and renamed over it; a link is written through, the mode kept.
function replaceFile(file, text) {
  let target = file;
  try {
    if (lstatSync(file).isSymbolicLink()) target = realpathSync(file);
  } catch {}
  mkdirSync(dirname(target), { recursive: true });
  let mode = 0o600;
  try {
    mode = statSync(target).mode & 0o7777;
  } catch {}
  const temp = join(dirname(target), `.${target.split('/').pop()}.tarnix-${randomBytes(4).toString('hex')}`);
  try {
    writeFileSync(temp, text, { mode });
    chmodSync(temp, mode);
    renameSync(temp, target);
  } catch (err) {
    rmSync(temp, { force: true });
    throw err;
  }
}

// Why an apply would fail, found without writing: the file as read, then the merge itself.
function problem(client, loaded, node) {
  if (loaded.error) return loaded.error;
  if (client.kind !== 'json') return undefined;
  try {
    client.write(structuredClone(loaded.doc), node);
    return undefined;
  } catch (err) {
    return err.message;
  }
}

function status(node) {
  const rows = clients.map((c) => {
    const loaded = load(c);
    const trouble = problem(c, loaded, node);
    const isRegistered = registered(c, loaded, node);
    const installed = onPath(c.binary) || loaded.exists || existsSync(dirname(loaded.file));
    return {
      id: c.id,
      label: c.label,
      configPath: loaded.file,
      hint: trouble ?? loaded.file,
      installed,
      registered: isRegistered,
      registeredCount: isRegistered ? 1 : 0,
      totalServers: 1,
      canApply: !trouble,
      docs: c.docs,
      servers: { [SERVER]: isRegistered },
    };
  });
  return { clients: rows, servers: [{ id: SERVER }] };
}

function apply(id, node) {
  const client = clients.find((c) => c.id === id);
  if (!client) {
    return { ok: false, results: [{ id, label: id, files: [], errors: [`Unknown client: ${id}`] }] };
  }
  const loaded = load(client);
  const result = { id: client.id, label: client.label, files: [], errors: [] };
  if (loaded.error) {
    result.errors.push(loaded.error);
    return { ok: false, results: [result] };
  }
  // Already there as it would be written: the file is not touched, whatever its formatting
  // (the CLIs rewrite their own files in their own way).
  if (loaded.exists && registered(client, loaded, node)) {
    result.files.push({ path: loaded.file, action: 'unchanged' });
    return { ok: true, results: [result] };
  }
  let next;
  try {
    next = client.kind === 'toml'
      ? tomlMerged(loaded.text, node)
      : `${JSON.stringify(client.write(loaded.doc, node), null, 2)}\n`;
  } catch (err) {
    result.errors.push(err.message);
    return { ok: false, results: [result] };
  }
  if (loaded.exists && next === loaded.text) {
    result.files.push({ path: loaded.file, action: 'unchanged' });
    return { ok: true, results: [result] };
  }
  try {
    replaceFile(loaded.file, next);
  } catch (err) {
    result.errors.push(`cannot write ${loaded.file}: ${err.message}`);
    return { ok: false, results: [result] };
  }
  result.files.push({ path: loaded.file, action: loaded.exists ? 'updated' : 'created' });
  return { ok: true, results: [result] };
}

function prompt(id, node) {
  const client = clients.find((c) => c.id === id);
  if (!client) return `Unknown client: ${id}`;
  const e = entry(node);
  return [
    `Register the local MCP server "${SERVER}" with ${client.label}.`,
    `Its configuration file is ${client.file()}; keep everything else in it as it is.`,
    `The server runs over stdio: command ${JSON.stringify(e.command)}, arguments ${JSON.stringify(e.args)},`,
    `environment VELKOR_DB=${JSON.stringify(e.env.VELKOR_DB)}.`,
    `Documentation: ${client.docs}`,
  ].join('\n');
}

const args = parseArgs(process.argv.slice(2));
const [verb, id] = args.positional;
if (verb === 'status') {
  const s = status(args.node);
  process.stdout.write(args.json ? JSON.stringify(s) : s.clients.map((c) => `${c.label}: ${c.registered ? 'registered' : 'not registered'}`).join('\n'));
} else if (verb === 'apply' && id !== undefined) {
  const r = apply(id, args.node);
  process.stdout.write(args.json ? JSON.stringify(r) : r.ok ? `${r.results[0].label}: ${r.results[0].files[0]?.action}` : r.results[0].errors[0]);
} else if (verb === 'prompt' && id !== undefined) {
  process.stdout.write(prompt(id, args.node));
} else {
  process.stderr.write('usage: setup.mjs status|apply <client>|prompt <client> [--json] --node <node>\n');
  process.exitCode = 2;
}
