// A scripted stand-in for the model APIs (Anthropic Messages, OpenAI chat completions and
// Responses, Gemini), for driving real agent CLIs (Claude Code, OpenCode, Cline, Codex, Gemini CLI)
// offline, in tests and when recording their streams:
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
// streamed gets the same blocks in one message. A request no reply is left for that asks for JSON
// (a Gemini "responseMimeType", as Gemini CLI's model routing does) gets "{}" instead of "OK".
// POST /v1/chat/completions (OpenAI's form, also at /chat/completions) takes only the replies
// whose match is "chat" (any chat request), "chat_tools" (the request offers tools and carries no
// tool result since its last user message) or "chat_tool_result" (it carries one); Messages
// requests never take them. A chat reply may name a "marker": it is taken only when the last user
// message holds that word. Its "tool_use" blocks become tool calls ({"name", "input"}: the
// function's name and arguments, e.g. {"name": "bash", "input": {"command": "ls"}} or
// {"name": "run_commands", "input": {"commands": ["ls"]}}), and its text is the blocks' texts
// joined. A streamed request ("stream": true) gets server-sent `chat.completion.chunk` events
// (the text in "chunks" deltas, each tool call's arguments in one), then "data: [DONE]"; usage
// comes in the last chunk.
// POST /v1/responses (OpenAI's Responses form, also at /responses) takes only the replies whose
// match is "responses", "responses_tools" or "responses_tool_result", and POST
// .../models/M:generateContent or :streamGenerateContent (the Gemini API) only "gemini",
// "gemini_tools" or "gemini_tool_result": the same three senses as the chat route's (a tool result
// is a "function_call_output" item, or a "functionResponse" part, after the last user message), a
// "marker" alike (Codex offers its tools in an "additional_tools" input item). A Responses reply
// streams server-sent events (response.created, each output item added, its text in "chunks"
// deltas and done, then response.completed with usage), its "tool_use" blocks as "function_call"
// items, or as "custom_tool_call" items when the input is a text: Codex's shell runs through its
// free-form "exec" tool, e.g. {"name": "exec", "input": "await tools.exec_command({cmd: \"ls\"})"}.
// A Gemini reply gives each chunk of text as one candidate (server-sent "data:" lines when
// streamed, "alt=sse"; one answer otherwise) and its "tool_use" blocks as "functionCall" parts,
// e.g. {"name": "run_shell_command", "input": {"command": "ls"}}. A reply with "status" (any
// route) fails with that status and {"error": {"message": ...}} instead.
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

// The text of a Responses request's last user message, and whether a function's output follows it.
function responsesTurn(request) {
  const input = typeof request.input === "string" ? [{ role: "user", content: request.input }] : (request.input ?? []);
  let lastUser = -1;
  input.forEach((item, k) => {
    if (item?.role === "user") lastUser = k;
  });
  const text = lastUser < 0 ? "" : chatText(input[lastUser]);
  const toolResult = input
    .slice(lastUser + 1)
    .some((item) => item?.type === "function_call_output" || item?.type === "custom_tool_call_output");
  // Tools come in the request's list, or (Codex's) in an input item of their own.
  const tools = offersTools(request) || input.some((item) => item?.type === "additional_tools");
  return { text, toolResult, tools };
}

// The same of a Gemini request: its last user content that holds text, and a function's response
// after it (a function's response comes back as a user content of its own).
function geminiTurn(request) {
  const contents = request.contents ?? [];
  let lastUser = -1;
  contents.forEach((c, k) => {
    if (c?.role === "user" && (c.parts ?? []).some((p) => typeof p?.text === "string")) lastUser = k;
  });
  const text = lastUser < 0 ? "" : (contents[lastUser].parts ?? []).map((p) => p?.text ?? "").join("\n");
  const toolResult = contents.slice(lastUser + 1).some((c) => (c?.parts ?? []).some((p) => p?.functionResponse));
  return { text, toolResult, tools: offersTools(request) };
}

function offersTools(request) {
  return Array.isArray(request.tools) && request.tools.length > 0;
}

// Whether a Responses or Gemini reply fits: its match names the route, and the same senses as
// a chat reply's.
function routeFits(route, turn, reply) {
  const fits =
    reply.match === route ||
    (reply.match === `${route}_tools` && turn.tools && !turn.toolResult) ||
    (reply.match === `${route}_tool_result` && turn.toolResult);
  return fits && (reply.marker === undefined || turn.text.includes(reply.marker));
}

function replyFor(request) {
  const fits = (reply) =>
    request.__route
      ? routeFits(request.__route, request.__turn, reply)
      : request.__chat
        ? chatFits(request, reply)
        : reply.match === undefined ||
          reply.match === "any" ||
          (reply.match === "tools" &&
            Array.isArray(request.tools) &&
            request.tools.length > 0 &&
            !carriesToolResult(request)) ||
          (reply.match === "tool_result" && carriesToolResult(request));
  const i = replies.findIndex((r, k) => !used.has(k) && fits(r));
  // A request for JSON (Gemini CLI's routing and checks) gets an empty object.
  if (i < 0 && request.generationConfig?.responseMimeType === "application/json") return { blocks: [{ text: "{}" }] };
  if (i < 0) return { blocks: [{ text: "OK" }] };
  used.add(i);
  return replies[i];
}

// The blocks of a reply as one message's content.
function contentOf(reply) {
  return (reply.blocks ?? []).map((b, index) => {
    if (b.thinking !== undefined) return { type: "thinking", thinking: b.thinking, signature: "sig" };
    if (b.tool_use)
      return { type: "tool_use", id: `toolu_${ids}_${index}`, name: b.tool_use.name, input: b.tool_use.input ?? {} };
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
  send("message_delta", {
    delta: { stop_reason: stop, stop_sequence: null },
    usage: { output_tokens: USAGE.output_tokens },
  });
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
        delta: {
          tool_calls: [{ index: call.index, id: call.id, type: "function", function: { name, arguments: "" } }],
        },
        finish_reason: null,
      },
    ]);
    send([
      { index: 0, delta: { tool_calls: [{ index: call.index, function: { arguments: args } }] }, finish_reason: null },
    ]);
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

// OpenAI's Responses stream: each block an output item, its text in deltas, then the usage.
function responsesStream(res, request, reply) {
  res.writeHead(200, { "content-type": "text/event-stream", "cache-control": "no-cache" });
  const id = ++ids;
  let sequence = 0;
  const send = (type, data) =>
    res.write(`event: ${type}\ndata: ${JSON.stringify({ type, sequence_number: sequence++, ...data })}\n\n`);
  const response = {
    id: `resp_${id}`,
    object: "response",
    created_at: Math.floor(Date.now() / 1000),
    model: request.model,
  };
  send("response.created", { response: { ...response, status: "in_progress", output: [] } });
  const output = [];
  (reply.blocks ?? []).forEach((block, index) => {
    if (block.tool_use) {
      // An input that is a text calls a free-form tool (Codex's "exec" takes its script so).
      const custom = typeof block.tool_use.input === "string";
      const item = {
        type: custom ? "custom_tool_call" : "function_call",
        id: `fc_${id}_${index}`,
        call_id: `call_${id}_${index}`,
        name: block.tool_use.name,
        status: "completed",
      };
      if (custom) item.input = block.tool_use.input;
      else item.arguments = JSON.stringify(block.tool_use.input ?? {});
      send("response.output_item.added", { output_index: index, item: { ...item, status: "in_progress" } });
      send("response.output_item.done", { output_index: index, item });
      output.push(item);
      return;
    }
    if (block.text === undefined) return;
    const itemId = `msg_${id}_${index}`;
    const at = { output_index: index, item_id: itemId, content_index: 0 };
    send("response.output_item.added", {
      output_index: index,
      item: { type: "message", id: itemId, role: "assistant", status: "in_progress", content: [] },
    });
    for (const part of chunksOf(block.text, block.chunks ?? 1))
      send("response.output_text.delta", { ...at, delta: part });
    send("response.output_text.done", { ...at, text: block.text });
    const item = {
      type: "message",
      id: itemId,
      role: "assistant",
      status: "completed",
      content: [{ type: "output_text", text: block.text, annotations: [] }],
    };
    send("response.output_item.done", { output_index: index, item });
    output.push(item);
  });
  send("response.completed", {
    response: {
      ...response,
      status: "completed",
      output,
      usage: {
        input_tokens: CHAT_USAGE.prompt_tokens,
        input_tokens_details: { cached_tokens: 0 },
        output_tokens: CHAT_USAGE.completion_tokens,
        output_tokens_details: { reasoning_tokens: 0 },
        total_tokens: CHAT_USAGE.total_tokens,
      },
    },
  });
  res.end();
}

const GEMINI_USAGE = { promptTokenCount: 100, candidatesTokenCount: 10, totalTokenCount: 110 };

// A Gemini reply as its chunks: each piece of text one, the function calls in the last.
function geminiChunks(request, reply) {
  const parts = [];
  for (const block of reply.blocks ?? []) {
    if (block.tool_use) parts.push([{ functionCall: { name: block.tool_use.name, args: block.tool_use.input ?? {} } }]);
    else if (block.text !== undefined)
      for (const part of chunksOf(block.text, block.chunks ?? 1)) parts.push([{ text: part }]);
  }
  if (!parts.length) parts.push([{ text: "" }]);
  return parts.map((p, k) => {
    const candidate = { content: { role: "model", parts: p }, index: 0 };
    const last = k === parts.length - 1;
    if (last) candidate.finishReason = "STOP";
    const chunk = { candidates: [candidate], modelVersion: request.__model, responseId: `gem_${ids}` };
    if (last) chunk.usageMetadata = GEMINI_USAGE;
    return chunk;
  });
}

function geminiAnswer(res, request, reply, streamed) {
  ++ids;
  const chunks = geminiChunks(request, reply);
  if (streamed) {
    res.writeHead(200, { "content-type": "text/event-stream", "cache-control": "no-cache" });
    for (const chunk of chunks) res.write(`data: ${JSON.stringify(chunk)}\r\n\r\n`);
    res.end();
    return;
  }
  const parts = chunks.flatMap((c) => c.candidates[0].content.parts);
  const whole = { ...chunks[chunks.length - 1] };
  whole.candidates = [{ content: { role: "model", parts }, finishReason: "STOP", index: 0 }];
  res.writeHead(200, { "content-type": "application/json" });
  res.end(JSON.stringify(whole));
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
    if (logFile)
      appendFileSync(logFile, JSON.stringify({ method: req.method, url: req.url, headers: req.headers, body }) + "\n");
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
    const gemini = /\/models\/([^/:?]+):(generateContent|streamGenerateContent|countTokens)/.exec(req.url);
    const responses = req.url.startsWith("/v1/responses") || req.url.startsWith("/responses");
    if ((gemini || responses) && req.method === "POST") {
      let request = {};
      try {
        request = JSON.parse(body);
      } catch {
        // answered all the same
      }
      if (gemini && gemini[2] === "countTokens") {
        res.writeHead(200, { "content-type": "application/json" });
        res.end(JSON.stringify({ totalTokens: 42 }));
        return;
      }
      const route = gemini ? "gemini" : "responses";
      const turn = gemini ? geminiTurn(request) : responsesTurn(request);
      const reply = replyFor({ ...request, __route: route, __turn: turn });
      if (reply.hold) await waitFor(reply.hold);
      if (reply.status) return failWith(res, reply);
      if (gemini) geminiAnswer(res, { ...request, __model: gemini[1] }, reply, gemini[2] === "streamGenerateContent");
      else responsesStream(res, request, reply);
      return;
    }
    if (
      (req.url.startsWith("/v1/chat/completions") || req.url.startsWith("/chat/completions")) &&
      req.method === "POST"
    ) {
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
