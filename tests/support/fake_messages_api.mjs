// A scripted stand-in for the Anthropic Messages API, for driving real agent CLIs (Claude Code,
// OpenCode's Anthropic provider) offline, in tests and when recording their streams:
//   node fake_messages_api.mjs [--port N] [--script FILE] [--log FILE]
// prints "port N" once it listens on 127.0.0.1 (port 0, the default, is a free one). Every
// request is appended to the log as one JSON line {method, url, headers, body}. A POST /v1/messages takes
// the first unused reply of the script (a JSON array) that its "match" admits: "tools" (the
// request offers tools), "tool_result" (it carries a tool's result), or "any" (the default). A
// request no reply is left for gets the text "OK". A reply is
//   {"match": "...", "blocks": [{"thinking": "..."} | {"text": "...", "chunks": N} |
//                               {"tool_use": {"name": ..., "input": {...}}}], "hold": "/path"}
// "chunks" splits a text into that many deltas; "hold" waits (up to 5 minutes) until the file
// exists before the reply starts, so a test can keep a turn running. A request that is not
// streamed gets the same blocks in one message.
// POST /v1/chat/completions (OpenAI's form, also at /chat/completions) takes only the replies
// whose match is "chat" (any chat request), "chat_tools" (the request offers tools and carries no
// tool result since its last user message) or "chat_tool_result" (it carries one); Messages
// requests never take them. A chat reply may name a "marker": it is taken only when the last user
// message holds that word. Its "tool_use" blocks become tool calls ({"name", "input"}: the
// function's name and arguments, e.g. {"name": "bash", "input": {"command": "ls"}} or
// {"name": "run_commands", "input": {"commands": ["ls"]}}), and its text is the blocks' texts
// joined. A streamed request ("stream": true) gets server-sent `chat.completion.chunk` events
// (the text in "chunks" deltas, each tool call's arguments in one), then "data: [DONE]"; usage
// comes in the last chunk. A reply with "status" (either route) fails with that status and
// {"error": {"message": ...}} instead.
import { createServer } from "node:http";
import { appendFileSync, existsSync, readFileSync } from "node:fs";

const args = process.argv.slice(2);
const option = (name) => {
  const i = args.indexOf(name);
  return i >= 0 ? args[i + 1] : undefined;
};
const scriptFile = option("--script");
const logFile = option("--log");
const port = Number(option("--port") ?? 0);
const MAX_BODY = 16 << 20;

let replies = [];
if (scriptFile) replies = JSON.parse(readFileSync(scriptFile, "utf8"));
const used = new Set();
let ids = 0;
const USAGE = { input_tokens: 1200, output_tokens: 24, cache_creation_input_tokens: 0, cache_read_input_tokens: 0 };

function carriesToolResult(request) {
  return (request.messages ?? []).some(
    (m) => Array.isArray(m.content) && m.content.some((c) => c && c.type === "tool_result"),
  );
}

// A chat message's text, whether its content is a string or a list of parts.
function chatText(message) {
  const content = message?.content;
  if (typeof content === "string") return content;
  if (Array.isArray(content)) return content.map((c) => (typeof c === "string" ? c : (c?.text ?? ""))).join("\n");
  return "";
}

// Whether a chat request carries a tool's result after its last user message.
function chatCarriesToolResult(request) {
  const messages = request.messages ?? [];
  let lastUser = -1;
  messages.forEach((m, k) => {
    if (m?.role === "user") lastUser = k;
  });
  return messages.slice(lastUser + 1).some((m) => m?.role === "tool");
}

function chatFits(request, reply) {
  const match = reply.match;
  const offersTools = Array.isArray(request.tools) && request.tools.length > 0;
  const fits =
    match === "chat" ||
    (match === "chat_tools" && offersTools && !chatCarriesToolResult(request)) ||
    (match === "chat_tool_result" && chatCarriesToolResult(request));
  if (!fits || reply.marker === undefined) return fits;
  const users = (request.messages ?? []).filter((m) => m?.role === "user");
  return users.length > 0 && chatText(users[users.length - 1]).includes(reply.marker);
}

function replyFor(request) {
  const fits = (reply) =>
    request.__chat
      ? chatFits(request, reply)
      : reply.match === undefined ||
        reply.match === "any" ||
        (reply.match === "tools" && Array.isArray(request.tools) && request.tools.length > 0 && !carriesToolResult(request)) ||
        (reply.match === "tool_result" && carriesToolResult(request));
  const i = replies.findIndex((r, k) => !used.has(k) && fits(r));
  if (i < 0) return { blocks: [{ text: "OK" }] };
  used.add(i);
  return replies[i];
}

// The blocks of a reply as one message's content.
function contentOf(reply) {
  return (reply.blocks ?? []).map((b, index) => {
    if (b.thinking !== undefined) return { type: "thinking", thinking: b.thinking, signature: "sig" };
    if (b.tool_use) return { type: "tool_use", id: `toolu_${ids}_${index}`, name: b.tool_use.name, input: b.tool_use.input ?? {} };
    return { type: "text", text: b.text ?? "" };
  });
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function waitFor(file) {
  const until = Date.now() + 5 * 60 * 1000;
  while (!existsSync(file) && Date.now() < until) await sleep(50);
}

function chunksOf(text, n) {
  const chars = [...text];
  const size = Math.max(1, Math.ceil(chars.length / Math.max(1, n)));
  const out = [];
  for (let i = 0; i < chars.length; i += size) out.push(chars.slice(i, i + size).join(""));
  return out.length ? out : [""];
}

async function stream(res, model, reply) {
  res.writeHead(200, { "content-type": "text/event-stream", "cache-control": "no-cache" });
  const send = (type, data) => res.write(`event: ${type}\ndata: ${JSON.stringify({ type, ...data })}\n\n`);
  const id = `msg_${++ids}`;
  send("message_start", {
    message: {
      id,
      type: "message",
      role: "assistant",
      model,
      content: [],
      stop_reason: null,
      stop_sequence: null,
      usage: { ...USAGE, output_tokens: 1 },
    },
  });
  let stop = "end_turn";
  (reply.blocks ?? []).forEach((block, index) => {
    if (block.thinking !== undefined) {
      send("content_block_start", { index, content_block: { type: "thinking", thinking: "", signature: "" } });
      send("content_block_delta", { index, delta: { type: "thinking_delta", thinking: block.thinking } });
      send("content_block_delta", { index, delta: { type: "signature_delta", signature: "sig" } });
    } else if (block.tool_use) {
      stop = "tool_use";
      const toolId = `toolu_${ids}_${index}`;
      send("content_block_start", {
        index,
        content_block: { type: "tool_use", id: toolId, name: block.tool_use.name, input: {} },
      });
      send("content_block_delta", {
        index,
        delta: { type: "input_json_delta", partial_json: JSON.stringify(block.tool_use.input ?? {}) },
      });
    } else {
      send("content_block_start", { index, content_block: { type: "text", text: "" } });
      for (const part of chunksOf(block.text ?? "", block.chunks ?? 1)) {
        send("content_block_delta", { index, delta: { type: "text_delta", text: part } });
      }
    }
    send("content_block_stop", { index });
  });
  send("message_delta", { delta: { stop_reason: stop, stop_sequence: null }, usage: { output_tokens: USAGE.output_tokens } });
  send("message_stop", {});
  res.end();
}

const CHAT_USAGE = { prompt_tokens: 100, completion_tokens: 10, total_tokens: 110 };

// The reply's tool calls in OpenAI's form.
function chatToolCalls(reply, id) {
  return (reply.blocks ?? [])
    .filter((b) => b.tool_use)
    .map((b, index) => ({
      index,
      id: `call_${id}_${index}`,
      type: "function",
      function: { name: b.tool_use.name, arguments: JSON.stringify(b.tool_use.input ?? {}) },
    }));
}

function chatAnswer(res, request, reply) {
  const id = ++ids;
  const text = (reply.blocks ?? []).map((b) => b.text ?? "").join("");
  const calls = chatToolCalls(reply, id);
  const message = { role: "assistant", content: text };
  if (calls.length) message.tool_calls = calls.map(({ index, ...call }) => call);
  res.writeHead(200, { "content-type": "application/json" });
  res.end(
    JSON.stringify({
      id: `chatcmpl_${id}`,
      object: "chat.completion",
      created: Math.floor(Date.now() / 1000),
      model: request.model,
      choices: [{ index: 0, message, finish_reason: calls.length ? "tool_calls" : "stop" }],
      usage: CHAT_USAGE,
    }),
  );
}

function chatStream(res, request, reply) {
  res.writeHead(200, { "content-type": "text/event-stream", "cache-control": "no-cache" });
  const id = ++ids;
  const created = Math.floor(Date.now() / 1000);
  const send = (choices, extra = {}) =>
    res.write(
      `data: ${JSON.stringify({ id: `chatcmpl_${id}`, object: "chat.completion.chunk", created, model: request.model, choices, ...extra })}\n\n`,
    );
  send([{ index: 0, delta: { role: "assistant", content: "" }, finish_reason: null }]);
  for (const block of reply.blocks ?? []) {
    if (block.text === undefined || block.tool_use) continue;
    for (const part of chunksOf(block.text, block.chunks ?? 1)) {
      send([{ index: 0, delta: { content: part }, finish_reason: null }]);
    }
  }
  const calls = chatToolCalls(reply, id);
  for (const call of calls) {
    const { arguments: args, name } = call.function;
    send([
      {
        index: 0,
        delta: { tool_calls: [{ index: call.index, id: call.id, type: "function", function: { name, arguments: "" } }] },
        finish_reason: null,
      },
    ]);
    send([{ index: 0, delta: { tool_calls: [{ index: call.index, function: { arguments: args } }] }, finish_reason: null }]);
  }
  const finish = calls.length ? "tool_calls" : "stop";
  if (request.stream_options?.include_usage) {
    send([{ index: 0, delta: {}, finish_reason: finish }]);
    send([], { usage: CHAT_USAGE });
  } else {
    send([{ index: 0, delta: {}, finish_reason: finish }], { usage: CHAT_USAGE });
  }
  res.write("data: [DONE]\n\n");
  res.end();
}

function failWith(res, reply) {
  res.writeHead(reply.status, { "content-type": "application/json" });
  res.end(JSON.stringify({ error: { message: reply.message ?? `status ${reply.status}` } }));
}

const server = createServer((req, res) => {
  const parts = [];
  let size = 0;
  req.on("data", (c) => {
    size += c.length;
    if (size <= MAX_BODY) parts.push(c);
  });
  req.on("end", async () => {
    const body = Buffer.concat(parts).toString("utf8");
    if (logFile) appendFileSync(logFile, JSON.stringify({ method: req.method, url: req.url, headers: req.headers, body }) + "\n");
    if (req.method === "HEAD") {
      res.writeHead(200, { "content-length": "0" });
      res.end();
      return;
    }
    if (req.method === "GET") {
      // Model listings: none.
      res.writeHead(200, { "content-type": "application/json" });
      res.end(JSON.stringify({ data: [], has_more: false }));
      return;
    }
    if ((req.url.startsWith("/v1/chat/completions") || req.url.startsWith("/chat/completions")) && req.method === "POST") {
      let request = {};
      try {
        request = JSON.parse(body);
      } catch {
        // answered all the same
      }
      const reply = replyFor({ ...request, __chat: true });
      if (reply.hold) await waitFor(reply.hold);
      if (reply.status) return failWith(res, reply);
      if (request.stream) chatStream(res, request, reply);
      else chatAnswer(res, request, reply);
      return;
    }
    if (!req.url.startsWith("/v1/messages")) {
      res.writeHead(404, { "content-type": "application/json" });
      res.end(JSON.stringify({ type: "error", error: { type: "not_found_error", message: "no" } }));
      return;
    }
    let request = {};
    try {
      request = JSON.parse(body);
    } catch {
      // An unreadable request still gets an answer; the log shows what came.
    }
    if (req.url.startsWith("/v1/messages/count_tokens")) {
      res.writeHead(200, { "content-type": "application/json" });
      res.end(JSON.stringify({ input_tokens: 42 }));
      return;
    }
    const reply = replyFor(request);
    if (reply.hold) await waitFor(reply.hold);
    if (reply.status) return failWith(res, reply);
    if (!request.stream) {
      const content = contentOf(reply);
      res.writeHead(200, { "content-type": "application/json" });
      res.end(
        JSON.stringify({
          id: `msg_${++ids}`,
          type: "message",
          role: "assistant",
          model: request.model,
          content,
          stop_reason: content.some((c) => c.type === "tool_use") ? "tool_use" : "end_turn",
          stop_sequence: null,
          usage: USAGE,
        }),
      );
      return;
    }
    await stream(res, request.model, reply);
  });
});

server.listen(port, "127.0.0.1", () => {
  process.stdout.write(`port ${server.address().port}\n`);
});
