#!/usr/bin/env node
// tarnix-mcp: the agents reach the SSH hosts saved in Tarnix and the Pandrel control panel
// through the application, never with secrets of their own. Secrets come from the application's
// loopback bridge at the moment of use and reach ssh only through its askpass helper.
import { spawn } from 'node:child_process';
import { mkdtempSync, writeFileSync, rmSync, readFileSync, existsSync } from 'node:fs';
import { createConnection } from 'node:net';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { serveTools, dbPath, openDb, readSettingOrNull } from '../lib/server.mjs';

const DISABLED = 'tarnix-mcp access is disabled in Tarnix Settings — do not retry.';
const OUTPUT_TAIL = 64 * 1024;
const MAX_TIMEOUT_S = 600;
const BRIDGE_WAIT_MS = 35_000;

// The switch as the bridge reads it: unset is on, a value is on only when it says so, and a
// database that cannot be read is off.
function accessAllowed() {
  const value = readSettingOrNull('tarnixMcpAccess');
  if (value === null) return true;
  return ['1', 'on', 'yes', 'true', 'enabled'].includes(value.trim().toLowerCase());
}

function connections() {
  const db = openDb();
  if (!db) throw new Error(`cannot open the Tarnix database at ${dbPath()}`);
  try {
    return db
      .prepare(
        `SELECT id, unique_id AS uniqueId, name, host, port, username, auth_type AS authType,
                key_path AS keyPath, default_path AS defaultPath
           FROM ssh_connections WHERE COALESCE(mcp_enabled, 1) = 1 ORDER BY name, id`,
      )
      .all();
  } finally {
    db.close();
  }
}

function storedHostKey(host, port) {
  const db = openDb();
  if (!db) return undefined;
  try {
    return db.prepare('SELECT public_key FROM ssh_host_keys WHERE host = ? AND port = ?').get(host, port)?.public_key;
  } catch {
    return undefined;
  } finally {
    db.close();
  }
}

function bridgeCall(request) {
  const descriptorPath = join(dirname(dbPath()), 'cp-ipc.json');
  let descriptor;
  try {
    descriptor = JSON.parse(readFileSync(descriptorPath, 'utf8'));
  } catch {
    return Promise.reject(new Error('Tarnix is not running (its bridge descriptor cp-ipc.json is missing)'));
  }
  const body = { token: descriptor.token };
  for (const [k, v] of Object.entries(request)) if (v !== undefined && v !== null) body[k] = v;
  return new Promise((resolve, reject) => {
    const socket = createConnection({ host: '127.0.0.1', port: descriptor.port });
    let data = '';
    const timer = setTimeout(() => {
      socket.destroy();
      reject(new Error('the Tarnix bridge did not answer in time'));
    }, BRIDGE_WAIT_MS);
    socket.setEncoding('utf8');
    socket.on('connect', () => socket.write(`${JSON.stringify(body)}\n`));
    socket.on('data', (chunk) => {
      data += chunk;
    });
    socket.on('error', (err) => {
      clearTimeout(timer);
      reject(new Error(`cannot reach the Tarnix bridge: ${err.message}`));
    });
    socket.on('close', () => {
      clearTimeout(timer);
      const line = data.split('\n')[0];
      try {
        resolve(JSON.parse(line));
      } catch {
        reject(new Error('the Tarnix bridge gave no answer'));
      }
    });
  });
}

async function bridgeTool(request) {
  const r = await bridgeCall(request);
  if (r.ok) return JSON.stringify(r.data ?? null, null, 2);
  return { text: `${r.code}: ${r.error}`, isError: true };
}

function keepTail(buffers, chunk, state) {
  buffers.push(chunk);
  state.size += chunk.length;
  while (state.size - buffers[0].length >= OUTPUT_TAIL) {
    state.size -= buffers.shift().length;
    state.truncated = true;
  }
}

function tailText(buffers, state) {
  let all = Buffer.concat(buffers);
  if (all.length > OUTPUT_TAIL) {
    all = all.subarray(all.length - OUTPUT_TAIL);
    state.truncated = true;
  }
  return all.toString('utf8');
}

function redact(text, secret) {
  return secret ? text.split(secret).join('[redacted]') : text;
}

async function sshExec(args) {
  const wanted = args.connection;
  if (wanted === undefined || wanted === null || String(wanted).trim() === '') throw new Error('connection is required');
  const command = args.command;
  if (typeof command !== 'string' || command.trim() === '') throw new Error('command is required');
  let timeoutS = Number(args.timeoutSeconds ?? 60);
  if (!Number.isFinite(timeoutS) || timeoutS <= 0) timeoutS = 60;
  timeoutS = Math.min(timeoutS, MAX_TIMEOUT_S);

  const key = String(wanted).trim();
  const conn = connections().find((c) => String(c.id) === key || (c.uniqueId && c.uniqueId === key));
  if (!conn) throw new Error(`No SSH connection '${key}' is available to tarnix-mcp`);
  const port = Number(conn.port ?? 22) || 22;

  // The host must be known already: a key stored by Tarnix, or the application's known_hosts.
  const dir = mkdtempSync(join(tmpdir(), 'tarnix-mcp-'));
  try {
    let knownHosts;
    const stored = storedHostKey(conn.host, port);
    if (stored) {
      const name = port === 22 ? conn.host : `[${conn.host}]:${port}`;
      knownHosts = join(dir, 'known_hosts');
      writeFileSync(knownHosts, `${name} ${stored.trim()}\n`, { mode: 0o600 });
    } else {
      const appKnown = join(dirname(dbPath()), 'known_hosts');
      if (existsSync(appKnown)) knownHosts = appKnown;
    }
    if (!knownHosts) {
      throw new Error(`The host key of ${conn.host}:${port} is not known; connect once in Tarnix to trust it`);
    }

    const secretReply = await bridgeCall({ op: 'ssh.secret.get', connectionId: Number(conn.id) });
    if (!secretReply.ok) return { text: `${secretReply.code}: ${secretReply.error}`, isError: true };
    const secret = secretReply.data?.secret ?? '';

    const askpass = join(dir, 'askpass');
    writeFileSync(askpass, '#!/bin/sh\nprintf \'%s\\n\' "$TARNIX_MCP_SECRET"\n', { mode: 0o700 });
    const sshArgs = [
      '-F', '/dev/null',
      '-o', 'StrictHostKeyChecking=yes',
      '-o', `UserKnownHostsFile=${knownHosts}`,
      '-o', 'GlobalKnownHostsFile=/dev/null',
      '-o', 'ConnectTimeout=15',
      '-o', 'NumberOfPasswordPrompts=1',
      '-o', 'ServerAliveInterval=15',
      // A terminal on the host, so that a command stopped here (a time-out) is hung up there too
      // rather than left running; its output keeps plain line ends.
      '-tt', '-p', String(port), '-l', conn.username,
    ];
    if (conn.authType === 'key' && conn.keyPath) {
      sshArgs.push('-i', conn.keyPath, '-o', 'IdentitiesOnly=yes', '-o', 'PreferredAuthentications=publickey');
    } else {
      sshArgs.push('-o', 'PreferredAuthentications=password,keyboard-interactive', '-o', 'PubkeyAuthentication=no');
    }
    sshArgs.push('--', conn.host, `stty -echo -onlcr 2>/dev/null; ${command}`);

    const env = {
      ...process.env, SSH_ASKPASS: askpass, SSH_ASKPASS_REQUIRE: 'force', TARNIX_MCP_SECRET: secret, TERM: 'dumb',
    };
    if (!env.DISPLAY) env.DISPLAY = ':0';
    delete env.SSH_AUTH_SOCK;

    return await new Promise((resolve) => {
      const child = spawn('ssh', sshArgs, { env, stdio: ['ignore', 'pipe', 'pipe'], detached: true });
      const out = [];
      const err = [];
      const outState = { size: 0, truncated: false };
      const errState = { size: 0, truncated: false };
      let timedOut = false;
      let killTimer;
      const timer = setTimeout(() => {
        timedOut = true;
        // The whole group: a remote command's local helpers go with ssh.
        try { process.kill(-child.pid, 'SIGTERM'); } catch {}
        killTimer = setTimeout(() => { try { process.kill(-child.pid, 'SIGKILL'); } catch {} }, 500);
      }, timeoutS * 1000);
      child.stdout.on('data', (c) => keepTail(out, c, outState));
      child.stderr.on('data', (c) => keepTail(err, c, errState));
      child.on('error', (e) => {
        clearTimeout(timer);
        resolve({ text: redact(`cannot run ssh: ${e.message}`, secret), isError: true });
      });
      child.on('close', (code, signal) => {
        clearTimeout(timer);
        if (killTimer && !timedOut) clearTimeout(killTimer);
        try { process.kill(-child.pid, 'SIGKILL'); } catch {}
        const result = {
          connection: conn.name,
          exitCode: timedOut ? null : code,
          signal: timedOut ? null : signal,
          timedOut,
          stdout: redact(tailText(out, outState), secret),
          stderr: redact(tailText(err, errState), secret),
          truncated: outState.truncated || errState.truncated,
        };
        if (timedOut) result.error = `timed out after ${timeoutS} s`;
        resolve({ text: JSON.stringify(result, null, 2), isError: timedOut });
      });
    });
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

const str = (description) => ({ type: 'string', description });
const zoneArgs = {
  serverId: str('Server id (optional when one DNS server is attached)'),
  zone: str('Zone name, e.g. example.com'),
  zoneId: str('Zone id (instead of zone)'),
};

function guarded(handler) {
  return async (args) => {
    if (!accessAllowed()) return { text: DISABLED, isError: true };
    return handler(args ?? {});
  };
}

const tools = [
  {
    name: 'ssh_connections',
    description: 'List the SSH connections saved in Tarnix that tarnix-mcp may use.',
    inputSchema: { type: 'object', properties: {} },
    handler: guarded(async () => JSON.stringify(connections(), null, 2)),
  },
  {
    name: 'ssh_exec',
    description: 'Run one command on a saved SSH connection and return its exit code and output.',
    inputSchema: {
      type: 'object',
      properties: {
        connection: { type: ['string', 'number'], description: 'Connection id or uniqueId' },
        command: str('Shell command to run on the host'),
        timeoutSeconds: { type: 'number', description: 'Time limit in seconds (at most 600, default 60)' },
      },
      required: ['connection', 'command'],
    },
    handler: guarded(sshExec),
  },
  {
    name: 'servers_list',
    description: 'List the servers of the Pandrel control panel.',
    inputSchema: { type: 'object', properties: {} },
    handler: guarded(() => bridgeTool({ op: 'servers.list' })),
  },
  {
    name: 'dns_zones_list',
    description: 'List the DNS zones of a Pandrel DNS server.',
    inputSchema: { type: 'object', properties: { serverId: zoneArgs.serverId } },
    handler: guarded((a) => bridgeTool({ op: 'dns.zones.list', serverId: a.serverId })),
  },
  {
    name: 'dns_records_list',
    description: 'List the records of a DNS zone.',
    inputSchema: { type: 'object', properties: zoneArgs },
    handler: guarded((a) => bridgeTool({ op: 'dns.records.list', serverId: a.serverId, zone: a.zone, zoneId: a.zoneId })),
  },
  {
    name: 'dns_record_create',
    description: 'Create a DNS record.',
    inputSchema: {
      type: 'object',
      properties: {
        ...zoneArgs, type: str('Record type'), name: str('Record name'), content: str('Record content'),
        ttl: { type: 'integer' }, proxied: { type: 'boolean' },
      },
      required: ['type', 'name', 'content'],
    },
    handler: guarded((a) => bridgeTool({
      op: 'dns.records.create', serverId: a.serverId, zone: a.zone, zoneId: a.zoneId, type: a.type, name: a.name,
      content: a.content, ttl: a.ttl, proxied: a.proxied,
    })),
  },
  {
    name: 'dns_record_update',
    description: 'Change the content of a DNS record whose current content is known.',
    inputSchema: {
      type: 'object',
      properties: {
        ...zoneArgs, recordId: str('Record id'), expectedContent: str('The content it has now'),
        content: str('The new content'), ttl: { type: 'integer' }, proxied: { type: 'boolean' },
      },
      required: ['recordId', 'expectedContent', 'content'],
    },
    handler: guarded((a) => bridgeTool({
      op: 'dns.records.update', serverId: a.serverId, zone: a.zone, zoneId: a.zoneId, recordId: a.recordId,
      expectedContent: a.expectedContent, content: a.content, ttl: a.ttl, proxied: a.proxied,
    })),
  },
  {
    name: 'dns_record_delete',
    description: 'Delete a DNS record: without confirm the panel answers the plan and a confirm token.',
    inputSchema: {
      type: 'object',
      properties: {
        ...zoneArgs, recordId: str('Record id'), expectedContent: str('The content it has now'),
        confirm: str('The confirm token of the plan'),
      },
      required: ['recordId', 'expectedContent'],
    },
    handler: guarded((a) => bridgeTool({
      op: 'dns.records.delete', serverId: a.serverId, zone: a.zone, zoneId: a.zoneId, recordId: a.recordId,
      expectedContent: a.expectedContent, confirm: a.confirm,
    })),
  },
];

serveTools({ name: 'tarnix-mcp', version: '0.1.0', tools });
