// What the application's MCP servers share: JSON-RPC 2.0 over standard input and output, one
// message a line, and read-only access to the application's settings database.
import { homedir } from 'node:os';
import { join, isAbsolute } from 'node:path';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);

// Standard output carries the protocol alone: anything a library prints goes to standard error.
console.log = (...args) => console.error(...args);
console.info = console.log;
console.debug = console.log;

const PROTOCOL = '2024-11-05';

// A request is one line of at most this many bytes: a longer one is answered with an error and
// passed over up to its line end, never kept.
export const MAX_LINE_BYTES = 4 * 1024 * 1024;
// Requests are read only while the client takes the answers: past this many bytes written and
// not yet taken by the client, or this many calls still running, reading waits.
export const MAX_UNREAD_OUTPUT_BYTES = 8 * 1024 * 1024;
export const MAX_CALLS_RUNNING = 64;
// Reading waits too while the calls running came in this many bytes of request lines: what a call
// holds grows with its request (parsed, it takes several times its text), so 64 calls of long
// lines would hold gigabytes. One call runs whatever its size.
export const MAX_RUNNING_REQUEST_BYTES = 8 * 1024 * 1024;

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
  let running = 0;
  let runningBytes = 0;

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

  function onLine(line, bytes) {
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
    running += 1;
    runningBytes += bytes;
    handle(msg)
      .catch((err) => console.error(`[${name}]`, err?.message ?? err))
      .finally(() => {
        running -= 1;
        runningBytes -= bytes;
        resume();
      });
  }

  const blocked = () =>
    process.stdout.writableLength > MAX_UNREAD_OUTPUT_BYTES ||
    running >= MAX_CALLS_RUNNING ||
    runningBytes >= MAX_RUNNING_REQUEST_BYTES;

  // Lines are cut from the raw bytes: the line being read is copied into one buffer that doubles
  // as it fills (a line sent a byte at a time costs its bytes, not a record per piece), its size,
  // and whether the line passed the bound (the rest of it is then dropped as it comes).
  let line = Buffer.alloc(0);
  let size = 0;
  let overlong = false;
  let held = null; // {chunk, offset}: the bytes not read yet while reading waits
  const input = process.stdin;

  function take(piece) {
    if (overlong) return;
    if (size + piece.length > MAX_LINE_BYTES) {
      overlong = true;
      line = Buffer.alloc(0);
      size = 0;
      replyError(null, -32600, `Invalid Request: a request line is longer than ${MAX_LINE_BYTES} bytes`);
      return;
    }
    if (size + piece.length > line.length) {
      const grown = Buffer.allocUnsafe(Math.min(MAX_LINE_BYTES, Math.max(2 * line.length, size + piece.length, 256)));
      line.copy(grown, 0, 0, size);
      line = grown;
    }
    piece.copy(line, size);
    size += piece.length;
  }

  function endLine() {
    const wasOverlong = overlong;
    const bytes = size;
    const text = wasOverlong ? '' : line.toString('utf8', 0, size);
    // A long line's buffer goes with it; a short one's is kept for the next.
    if (line.length > 64 * 1024) line = Buffer.alloc(0);
    size = 0;
    overlong = false;
    if (!wasOverlong) onLine(text.endsWith('\r') ? text.slice(0, -1) : text, bytes);
  }

  function feed(chunk, offset) {
    let start = offset;
    while (start < chunk.length) {
      if (blocked()) {
        held = { chunk, offset: start };
        input.pause();
        return;
      }
      const nl = chunk.indexOf(10, start);
      if (nl === -1) {
        take(chunk.subarray(start));
        return;
      }
      take(chunk.subarray(start, nl));
      endLine();
      start = nl + 1;
    }
  }

  function resume() {
    if (!held || blocked()) return;
    const { chunk, offset } = held;
    held = null;
    feed(chunk, offset);
    if (!held) input.resume();
  }

  process.stdout.on('drain', resume);
  input.on('data', (chunk) => feed(chunk, 0));
  input.on('end', () => {
    // A last request without its line end is still one.
    if (size > 0 && !overlong) endLine();
    // Calls still running finish; nothing else keeps the process.
    input.unref?.();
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
