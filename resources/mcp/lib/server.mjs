// What the application's MCP servers share: JSON-RPC 2.0 over standard input and output, one
// message a line, and read-only access to the application's settings database.
import { createInterface } from 'node:readline';
import { homedir } from 'node:os';
import { join, isAbsolute } from 'node:path';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);

// Standard output carries the protocol alone: anything a library prints goes to standard error.
console.log = (...args) => console.error(...args);
console.info = console.log;
console.debug = console.log;

const PROTOCOL = '2024-11-05';

function send(message) {
  process.stdout.write(`${JSON.stringify(message)}\n`);
}

function reply(id, result) {
  send({ jsonrpc: '2.0', id, result });
}

function replyError(id, code, message) {
  send({ jsonrpc: '2.0', id, error: { code, message } });
}

export function textResult(text, isError = false) {
  const result = { content: [{ type: 'text', text: String(text) }] };
  if (isError) result.isError = true;
  return result;
}

// Each tool: {name, description, inputSchema, handler(args) -> text | {text, isError}}; a thrown
// error becomes an error result with its message.
export function serveTools({ name, version, tools }) {
  const byName = new Map(tools.map((t) => [t.name, t]));
  const rl = createInterface({ input: process.stdin, crlfDelay: Infinity });

  async function handle(msg) {
    const { id, method, params } = msg;
    const isRequest = id !== undefined && id !== null;
    switch (method) {
      case 'initialize':
        return reply(id, {
          protocolVersion: typeof params?.protocolVersion === 'string' ? params.protocolVersion : PROTOCOL,
          capabilities: { tools: {} },
          serverInfo: { name, version },
        });
      case 'ping':
        return isRequest && reply(id, {});
      case 'tools/list':
        return reply(id, {
          tools: tools.map((t) => ({ name: t.name, description: t.description, inputSchema: t.inputSchema })),
        });
      case 'tools/call': {
        const tool = byName.get(params?.name);
        if (!tool) return reply(id, textResult(`Unknown tool: ${params?.name}`, true));
        try {
          const out = await tool.handler(params?.arguments ?? {});
          if (out && typeof out === 'object') return reply(id, textResult(out.text, Boolean(out.isError)));
          return reply(id, textResult(out));
        } catch (err) {
          return reply(id, textResult(err?.message ?? String(err), true));
        }
      }
      default:
        // Notifications (no id) are taken without an answer.
        if (isRequest) replyError(id, -32601, `Method not found: ${method}`);
    }
  }

  rl.on('line', (line) => {
    if (!line.trim()) return;
    let msg;
    try {
      msg = JSON.parse(line);
    } catch {
      return replyError(null, -32700, 'Parse error');
    }
    if (!msg || typeof msg !== 'object' || Array.isArray(msg) || typeof msg.method !== 'string') {
      return replyError(msg?.id ?? null, -32600, 'Invalid Request');
    }
    handle(msg).catch((err) => console.error(`[${name}]`, err?.message ?? err));
  });
  rl.on('close', () => {
    // Calls still running finish; nothing else keeps the process.
    process.stdin.unref?.();
  });
}

// The application folder as the application finds it: $XDG_CONFIG_HOME when absolute, else
// ~/.config, then "Velkor".
export function appDir() {
  const xdg = process.env.XDG_CONFIG_HOME;
  const base = xdg && isAbsolute(xdg) ? xdg : join(homedir(), '.config');
  return join(base, 'Velkor');
}

export function dbPath() {
  const fromEnv = process.env.VELKOR_DB;
  return fromEnv && fromEnv.length > 0 ? fromEnv : join(appDir(), 'velkor.db');
}

// A read-only connection, opened for one use; undefined when the database cannot be opened.
export function openDb() {
  try {
    const Database = require('better-sqlite3');
    return new Database(dbPath(), { readonly: true, fileMustExist: true });
  } catch {
    return undefined;
  }
}

// The value of a setting; '' when there is no such row or the database cannot be read.
export function readSetting(key) {
  return readSettingOrNull(key) ?? '';
}

// As readSetting, but null when the row is absent (some settings mean "on" when unset).
export function readSettingOrNull(key) {
  const db = openDb();
  if (!db) return '';
  try {
    const row = db.prepare('SELECT value FROM settings WHERE key = ? LIMIT 1').get(key);
    return row ? String(row.value) : null;
  } catch {
    return '';
  } finally {
    db.close();
  }
}
