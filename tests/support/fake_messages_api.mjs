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
// POST /v1/chat/completions (OpenAI's form) takes only the replies whose match is "chat" (which
// Messages requests never take); its text is the blocks' texts joined. A reply with "status"
// (either route) fails with that status and {"error": {"message": ...}} instead.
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

function replyFor(request) {
  const fits = (match) =>
    request.__chat
      ? match === "chat"
      : match === undefined ||
        match === "any" ||
        (match === "tools" && Array.isArray(request.tools) && request.tools.length > 0 && !carriesToolResult(request)) ||
        (match === "tool_result" && carriesToolResult(request));
  const i = replies.findIndex((r, k) => !used.has(k) && fits(r.match));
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
    if (req.url.startsWith("/v1/chat/completions") && req.method === "POST") {
      let request = {};
      try {
        request = JSON.parse(body);
      } catch {
        // answered all the same
      }
      const reply = replyFor({ ...request, __chat: true });
      if (reply.hold) await waitFor(reply.hold);
      if (reply.status) return failWith(res, reply);
      const text = (reply.blocks ?? []).map((b) => b.text ?? "").join("");
      res.writeHead(200, { "content-type": "application/json" });
      res.end(
        JSON.stringify({
          id: `chatcmpl_${++ids}`,
          object: "chat.completion",
          model: request.model,
          choices: [{ index: 0, message: { role: "assistant", content: text }, finish_reason: "stop" }],
          usage: { prompt_tokens: 100, completion_tokens: 10, total_tokens: 110 },
        }),
      );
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
