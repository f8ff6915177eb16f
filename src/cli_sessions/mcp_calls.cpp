/*
 * Turns a tool step's name and JSON state into the MCP requests it stands for, and those requests
 * into text. For a call named execute, the source code is scanned for tools[...] calls and their
 * object literals are split into keys and values by tracking quotes and brackets, not by a
 * JavaScript parser. Other names are split into server and method, with the arguments read from
 * the JSON input. Both ways build arguments with make_mcp_arg and stop at the same cap per call.
 * The final text holds the summaries, the requests as JSON after MCPREQ, and the code if there is
 * any.
 */
#include <algorithm>
#include <array>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "cli_sessions/json_view.h"
#include "cli_sessions/records.h"
#include "text/text.h"

namespace velkor::cli_sessions {

namespace {

// Bytes read after a call's opening parenthesis; of a longer argument list only what falls inside
// is parsed.
constexpr std::size_t CODE_WINDOW = 4000;
constexpr std::size_t CALLS_PER_TEXT = 6;
constexpr std::size_t ARGS_PER_CALL = 20;
constexpr std::size_t MAX_KEY_BYTES = 60;
constexpr std::size_t SUMMARY_ARGS = 3;
constexpr std::size_t SUMMARY_VALUE_CHARS = 120;

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
bool is_quote(char c) { return c == '"' || c == '\'' || c == '`'; }
bool is_word(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; }

std::size_t skip_space(std::string_view s, std::size_t i) {
  while (i < s.size() && is_ascii_space(s[i])) ++i;
  return i;
}

std::string value_text(const Json& v) { return v.is_string() ? v.get<std::string>() : compact_sorted(v); }

// The arguments of one call: the entries of the object literal the window starts with.
std::vector<McpArg> js_object_args(std::string_view window) {
  // Entries are split at commas outside quotes and at depth 0: {a: 1, b: [2, 3]} gives "a: 1" and
  // " b: [2, 3]", because the square bracket raises the depth to 1 while the inner comma passes.
  std::vector<McpArg> args;
  std::size_t i = skip_space(window, 0);
  if (i >= window.size() || window[i] != '{') return args;
  ++i;
  std::size_t entry_start = i;
  int depth = 0;
  char quote = 0;
  for (; i < window.size(); ++i) {
    const char c = window[i];
    if (quote) {
      // The character after a backslash is stepped over, so an escaped quote does not end the
      // string.
      if (c == '\\') ++i;
      else if (c == quote) quote = 0;
      continue;
    }
    if (is_quote(c)) {
      quote = c;
    } else if (c == '(' || c == '[' || c == '{') {
      ++depth;
    } else if (c == ')' || c == ']') {
      if (depth > 0) --depth;
    } else if (c == ',' && depth == 0) {
      push_js_entry(window.substr(entry_start, i - entry_start), args);
      entry_start = i + 1;
    } else if (c == '}') {
      if (depth == 0) {
        // At depth 0 this brace closes the literal itself. After a trailing comma the last entry
        // is blank, and push_js_entry drops it for want of a colon.
        push_js_entry(window.substr(entry_start, i - entry_start), args);
        return args;
      }
      --depth;
    }
  }
  // An object cut by the window still gives what it had.
  if (entry_start < window.size()) push_js_entry(window.substr(entry_start), args);
  return args;
}

// Calls written as tools['server'].method({ ... }) in the code of a code-mode call.
std::vector<McpRequest> scan_code_calls(std::string_view code) {
  static constexpr std::string_view OPEN = "tools[";
  std::vector<McpRequest> calls;
  std::size_t pos = 0;
  while (calls.size() < CALLS_PER_TEXT) {
    const auto at = code.find(OPEN, pos);
    if (at == std::string_view::npos) break;
    // Set before the checks below, so that each rejected candidate resumes past its own opening
    // and the loop moves on.
    pos = at + OPEN.size();
    std::size_t i = skip_space(code, pos);
    if (i >= code.size() || (code[i] != '\'' && code[i] != '"')) continue;
    const char q = code[i];
    const auto close = code.find(q, i + 1);
    if (close == std::string_view::npos) continue;
    const std::string_view server = code.substr(i + 1, close - i - 1);
    i = skip_space(code, close + 1);
    if (i >= code.size() || code[i] != ']') continue;
    i = skip_space(code, i + 1);
    if (i >= code.size() || code[i] != '.') continue;
    i = skip_space(code, i + 1);
    const std::size_t method_start = i;
    while (i < code.size() && is_word(code[i])) ++i;
    if (i == method_start) continue;
    const std::string_view method = code.substr(method_start, i - method_start);
    i = skip_space(code, i);
    if (i >= code.size() || code[i] != '(') continue;
    const std::size_t body = i + 1;
    // The arguments stop at the next opening. A call nested in another's arguments therefore cuts
    // the outer one short and is then scanned as a call of its own.
    const auto next = code.find(OPEN, body);
    std::size_t end = next == std::string_view::npos ? code.size() : next;
    if (end - body > CODE_WINDOW) {
      end = body + CODE_WINDOW;
      // Never split a character: back up to the start of the one the limit falls in.
      while (end > body && (static_cast<unsigned char>(code[end]) & 0xC0) == 0x80) --end;
    }
    McpRequest call;
    call.server = std::string(server);
    call.method = std::string(method);
    call.args = js_object_args(code.substr(body, end - body));
    calls.push_back(std::move(call));
    pos = end;
  }
  return calls;
}

}  // namespace

// Resolves \n and \t, drops \r, and lets any other escaped character stand for itself, so an
// escaped quote becomes a plain one. A lone backslash at the very end is kept.
std::string unescape_js_string(std::string_view body) {
  std::string out;
  out.reserve(body.size());
  for (std::size_t i = 0; i < body.size(); ++i) {
    if (body[i] != '\\' || i + 1 == body.size()) {
      out.push_back(body[i]);
      continue;
    }
    const char c = body[++i];
    if (c == 'n') out.push_back('\n');
    else if (c == 't') out.push_back('\t');
    else if (c != 'r') out.push_back(c);
  }
  return out;
}

// Splits at the first colon, so url: 'a:b' keeps a:b whole. Entries with no colon, such as the
// shorthand { path }, are dropped without a sign to the caller, as are those with an empty or
// overlong key or no value.
void push_js_entry(std::string_view entry, std::vector<McpArg>& args) {
  if (args.size() >= ARGS_PER_CALL) return;
  const auto colon = entry.find(':');
  if (colon == std::string_view::npos) return;
  std::string_view key = text::trim(entry.substr(0, colon));
  while (!key.empty() && is_quote(key.front())) key.remove_prefix(1);
  while (!key.empty() && is_quote(key.back())) key.remove_suffix(1);
  if (key.empty() || key.size() > MAX_KEY_BYTES) return;
  std::string_view value = text::trim(entry.substr(colon + 1));
  if (value.empty()) return;
  if (is_quote(value.front())) {
    const char q = value.front();
    value.remove_prefix(1);
    // The closing quote can be missing when the window cut the string; what came before the cut is
    // still used.
    if (!value.empty() && value.back() == q) value.remove_suffix(1);
    args.push_back(make_mcp_arg(key, unescape_js_string(value)));
    return;
  }
  // "key: other:" is a label or a ternary cut by the scan, not a value.
  if (value.back() == ':') return;
  // Unquoted values, such as numbers, variables or nested objects, are kept as their source text.
  args.push_back(make_mcp_arg(key, value));
}

std::vector<McpArg> mcp_args_from_json(const Json& input) {
  // These keys come first, in this order, so they keep their place when the cap cuts the list.
  static constexpr std::array<const char*, 8> FIRST = {"uniqueId", "command", "remotePath", "localPath",
                                                       "repoPath", "path",    "content",    "timeoutMs"};
  std::vector<McpArg> args;
  if (!input.is_object()) return args;
  for (const char* key : FIRST) {
    if (args.size() >= ARGS_PER_CALL) return args;
    if (const auto* v = member(&input, key)) args.push_back(make_mcp_arg(key, value_text(*v)));
  }
  std::vector<std::string> rest;
  for (auto it = input.begin(); it != input.end(); ++it) {
    if (std::find_if(FIRST.begin(), FIRST.end(), [&](const char* k) { return it.key() == k; }) == FIRST.end())
      rest.push_back(it.key());
  }
  // Sorting makes the order of the remaining arguments, and which of them the cap drops,
  // independent of how the object stores its keys.
  std::sort(rest.begin(), rest.end());
  for (const auto& key : rest) {
    if (args.size() >= ARGS_PER_CALL) break;
    args.push_back(make_mcp_arg(key, value_text(input.at(key))));
  }
  return args;
}

// Gives nothing when the step is not recognised as an MCP call. With the mcp__ prefix the first
// "__" after it separates the parts: mcp__files__read_all gives server files and method read_all.
// Without it the first underscore does: my-mcp_read gives my-mcp and read.
std::optional<std::vector<McpRequest>> mcp_requests_from_tool(std::string_view name, const Json* state) {
  const Json* input = member(state, "input");
  if (text::equals_ascii_nocase(name, "execute")) {
    const auto* code = text_member(input, "code");
    if (!code) return std::nullopt;
    auto calls = scan_code_calls(*code);
    if (calls.empty()) return std::nullopt;
    return calls;
  }
  const std::string_view trimmed = text::trim(name);
  McpRequest call;
  static constexpr std::string_view PREFIX = "mcp__";
  if (trimmed.substr(0, PREFIX.size()) == PREFIX) {
    const auto rest = trimmed.substr(PREFIX.size());
    const auto sep = rest.find("__");
    if (sep == std::string_view::npos) return std::nullopt;
    call.server = std::string(rest.substr(0, sep));
    call.method = std::string(rest.substr(sep + 2));
  } else {
    const auto us = trimmed.find('_');
    if (us == std::string_view::npos || us == 0 || us + 1 == trimmed.size()) return std::nullopt;
    // Plain tool names may hold an underscore too: read_file is turned away here because "read"
    // does not contain mcp.
    if (text::lower(trimmed.substr(0, us)).find("mcp") == std::string::npos) return std::nullopt;
    call.server = std::string(trimmed.substr(0, us));
    call.method = std::string(trimmed.substr(us + 1));
  }
  if (input && input->is_object()) call.args = mcp_args_from_json(*input);
  return std::vector<McpRequest>{std::move(call)};
}

// Blank values are passed over without using up one of the shown places. A shown value is
// shortened to its first line and then by characters; the request itself keeps its full arguments.
std::string mcp_call_summary(const McpRequest& request) {
  std::vector<std::string> shown;
  for (const auto& a : request.args) {
    if (shown.size() >= SUMMARY_ARGS) break;
    if (text::trim(a.value).empty()) continue;
    const std::string_view v = a.value;
    const auto first_line = text::trim(v.substr(0, v.find('\n')));
    shown.push_back(fmt::format("{}={}", a.key, first_chars(first_line, SUMMARY_VALUE_CHARS)));
  }
  if (shown.empty()) return fmt::format("{} \u00b7 {}", request.server, request.method);
  return fmt::format("{} \u00b7 {} \u2014 {}", request.server, request.method, fmt::join(shown, ", "));
}

// Two requests without arguments begin the text as "a · x | b · y". Blank code is left out, so the
// text then ends with the JSON.
std::string mcp_request_text(const std::vector<McpRequest>& requests, const std::optional<std::string>& code) {
  std::vector<std::string> summaries;
  summaries.reserve(requests.size());
  for (const auto& r : requests) summaries.push_back(mcp_call_summary(r));
  const std::string json = to_json_text(to_json(requests));
  const std::string joined = fmt::format("{}", fmt::join(summaries, " | "));
  if (code && !text::trim(*code).empty()) return fmt::format("{}\nMCPREQ {}\n{}", joined, json, *code);
  return fmt::format("{}\nMCPREQ {}", joined, json);
}

}  // namespace velkor::cli_sessions
