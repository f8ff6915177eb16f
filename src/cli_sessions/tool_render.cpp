/*
 * Turns the JSON that agents store about a tool call into short text to show: a one-line summary
 * of the input, a diff for an edit, the output, and a tool name. Each function tries its sources
 * in a fixed order and takes the first that yields something, so the order of the checks decides
 * the result. A diff comes from recorded hunks or metadata where those exist and is otherwise
 * built from the call's old and new text. The functions keep no state of their own between calls.
 */
#include <array>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "cli_sessions/json_view.h"
#include "cli_sessions/records.h"
#include "text/text.h"
#include "tool_registry/tool_registry.h"

namespace velkor::cli_sessions {

namespace {

constexpr std::size_t DIFF_LINES = 500;
constexpr std::size_t ARG_VALUE_CHARS = 2000;
constexpr std::size_t SCALAR_CHARS = 80;

bool blank(std::string_view s) { return text::trim(s).empty(); }

// `s` without the Unicode white space at its end.
std::string_view trim_end(std::string_view s) {
  // The trimmed view lies inside `s`, so its offset plus its length is where the kept text ends:
  // for " a " that is 1 + 1 = 2, which leaves " a".
  const auto t = text::trim(s);
  if (t.empty()) return s.substr(0, 0);
  return s.substr(0, static_cast<std::size_t>(t.data() - s.data()) + t.size());
}

// A member's text when it is a non-blank text, else nothing.
const std::string* nonblank_text(const Json* obj, const char* key) {
  const auto* s = text_member(obj, key);
  return s && !blank(*s) ? s : nullptr;
}

// Splits at line feeds and stops after DIFF_LINES lines. A final line feed adds no empty line, and
// empty text gives no lines at all. A carriage return is dropped only before a line feed, so
// "a\r\nb\r" gives "a" and "b\r".
std::vector<std::string_view> diff_lines(std::string_view s) {
  std::vector<std::string_view> lines;
  std::size_t pos = 0;
  while (pos < s.size() && lines.size() < DIFF_LINES) {
    const auto nl = s.find('\n', pos);
    std::string_view line = s.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  return lines;
}

}  // namespace

McpArg make_mcp_arg(std::string_view key, std::string_view value) {
  McpArg a;
  a.key = std::string(key);
  a.value = std::string(first_chars(value, ARG_VALUE_CHARS));
  // Judged on the shortened value. One line of exactly 80 characters is still a scalar; 81
  // characters, or a line feed anywhere, make it text.
  const bool long_text = a.value.find('\n') != std::string::npos || char_count(a.value) > SCALAR_CHARS;
  a.kind = long_text ? "text" : "scalar";
  return a;
}

// Picks the most telling part of a tool's input. A string is used as it is, an object is searched
// for known keys, and other values fall back to compact JSON. Null, blank or empty input gives an
// empty summary.
std::string tool_input_summary(const Json* input) {
  if (!input) return {};
  if (input->is_string()) {
    const auto& s = input->get_ref<const std::string&>();
    return blank(s) ? std::string() : truncate(s, SUMMARY_LIMIT);
  }
  if (input->is_object()) {
    // The order is the priority: an object with both "description" and "command" is summed up by
    // its command. A blank or non-text value is passed over for the next key.
    static constexpr std::array<const char*, 17> KEYS = {
        "command", "cmd",   "code", "file_path", "filePath",    "path",   "localPath", "remotePath", "repoPath",
        "pattern", "query", "url",  "sub",       "description", "prompt", "uniqueId",  "title"};
    for (const char* key : KEYS)
      if (const auto* s = nonblank_text(input, key)) return truncate(*s, SUMMARY_LIMIT);
    // A list of commands run one after another (Cline's run_commands) reads as a shell line.
    if (const Json* commands = member(input, "commands"); commands && commands->is_array()) {
      std::string line;
      for (const auto& c : *commands) {
        // Skipped entries leave no separator behind: ["cd a", " ", "ls"] becomes "cd a; ls".
        if (!c.is_string() || blank(c.get_ref<const std::string&>())) continue;
        if (!line.empty()) line += "; ";
        line += text::trim(c.get_ref<const std::string&>());
      }
      if (!line.empty()) return truncate(line, SUMMARY_LIMIT);
    }
  }
  if (input->is_null() || (input->is_array() && input->empty()) || (input->is_object() && input->empty())) return {};
  const std::string compact = compact_sorted(*input);
  if (blank(compact) || compact == "{}" || compact == "[]") return {};
  return truncate(compact, SUMMARY_LIMIT);
}

// Builds a one-hunk diff from an edit's or a write's arguments. It needs a path under one of three
// spellings, and gives nothing when there is no text on either side or when an edit changes
// nothing.
std::optional<std::string> synth_diff_from_input(const Json& input) {
  const std::string* path = nullptr;
  for (const char* key : {"filePath", "file_path", "path"})
    if ((path = text_member(&input, key))) break;
  if (!path) return std::nullopt;

  std::string_view old_text;
  bool creates = true;
  for (const char* key : {"oldString", "old_string"}) {
    if (const auto* v = member(&input, key)) {
      // The key's presence alone marks an edit of an existing file. A null or other non-text value
      // still counts, with the old text taken as empty.
      creates = false;
      if (v->is_string()) old_text = v->get_ref<const std::string&>();
      break;
    }
  }
  std::string_view new_text;
  for (const char* key : {"newString", "new_string", "content"}) {
    if (const auto* s = text_member(&input, key)) {
      new_text = *s;
      break;
    }
  }
  if (!creates && old_text == new_text) return std::nullopt;
  // Both sides are capped before the header is written, so the counts in it match the lines that
  // follow even when a text was cut at 500.
  const auto old_lines = diff_lines(old_text);
  const auto new_lines = diff_lines(new_text);
  if (old_lines.empty() && new_lines.empty()) return std::nullopt;

  std::string out;
  if (creates) {
    out = fmt::format("--- /dev/null\n+++ b/{}\n@@ -0,0 +1,{} @@\n", *path, new_lines.size());
  } else {
    // The edit's place in the file is unknown, so the hunk always claims line 1.
    out = fmt::format("--- a/{0}\n+++ b/{0}\n@@ -{1},{2} +1,{3} @@\n", *path, old_lines.empty() ? 0 : 1,
                      old_lines.size(), new_lines.size());
    for (const auto l : old_lines) out.append("-").append(l).append("\n");
  }
  for (const auto l : new_lines) out.append("+").append(l).append("\n");
  return out;
}

// Renders the hunks an edit's result recorded. When none can be rendered, a result of type
// "create" with its content is shown as a new file instead.
std::optional<std::string> edit_result_patch(const Json* result) {
  if (!result || !result->is_object()) return std::nullopt;
  const auto* path = nonblank_text(result, "filePath");
  if (!path) return std::nullopt;
  const Json* hunks = member(result, "structuredPatch");
  if (hunks && hunks->is_array() && !hunks->empty()) {
    const auto number = [](const Json& hunk, const char* key) {
      const Json* v = member(&hunk, key);
      // A missing, negative or non-integer position becomes 0, so one odd field does not lose the
      // hunk.
      return v && v->is_number_unsigned() ? v->get<std::uint64_t>() : std::uint64_t{0};
    };
    std::string out = fmt::format("--- a/{0}\n+++ b/{0}\n", *path);
    // Stays false when every hunk lacks a list of lines; the two file headers alone are then not
    // returned as a patch.
    bool any = false;
    for (const auto& hunk : *hunks) {
      const Json* lines = member(&hunk, "lines");
      if (!lines || !lines->is_array()) continue;
      out += fmt::format("@@ -{},{} +{},{} @@\n", number(hunk, "oldStart"), number(hunk, "oldLines"),
                         number(hunk, "newStart"), number(hunk, "newLines"));
      for (const auto& line : *lines) {
        if (line.is_string()) out.append(line.get_ref<const std::string&>()).append("\n");
      }
      any = true;
    }
    if (any) return truncate_chars(out, TOOL_OUTPUT_LIMIT);
  }
  const auto* type = text_member(result, "type");
  const auto* content = text_member(result, "content");
  if (type && *type == "create" && content) {
    if (auto diff = synth_diff_from_input(Json{{"file_path", *path}, {"content", *content}}))
      return truncate_chars(*diff, TOOL_OUTPUT_LIMIT);
  }
  return std::nullopt;
}

std::optional<std::string> tool_output_text(const Json* state, std::string_view tool_name) {
  if (!state) return std::nullopt;
  const auto cut = [](std::string_view s) { return truncate_chars(s, TOOL_OUTPUT_LIMIT); };
  const std::string lowered = text::lower(tool_name);
  // A substring match on the lowered name, so MultiEdit and apply_patch both count.
  const bool edit_like = lowered.find("edit") != std::string::npos || lowered.find("write") != std::string::npos ||
                         lowered.find("patch") != std::string::npos || lowered.find("apply") != std::string::npos;
  const Json* metadata = object_member(state, "metadata");
  if (edit_like && metadata) {
    // For edits a recorded diff goes ahead of the output, which would otherwise hide the change
    // itself.
    if (const auto* d = nonblank_text(metadata, "diff")) return cut(*d);
    if (const auto* p = nonblank_text(object_member(metadata, "filediff"), "patch")) return cut(*p);
  }
  if (const auto* o = nonblank_text(state, "output")) return cut(*o);
  if (metadata) {
    if (const auto* o = nonblank_text(metadata, "output")) return cut(*o);
    // Reached by tools whose names do not look like edits; an edit with a non-blank diff here has
    // already returned above.
    if (const auto* d = nonblank_text(metadata, "diff")) return cut(*d);
  }
  // A diff built from the input is used only after the recorded diffs and outputs turned out blank
  // or absent.
  if (edit_like) {
    if (const auto* input = member(state, "input")) {
      if (auto diff = synth_diff_from_input(*input)) return cut(*diff);
    }
  }
  if (const auto* content = member(state, "content"); content && content->is_array()) {
    std::string joined;
    for (const auto& part : *content) {
      const auto* type = text_member(&part, "type");
      const auto* t = text_member(&part, "text");
      if (!type || *type != "text" || !t) continue;
      // Only the end is trimmed, so the first line keeps its indentation. Parts "a\n", "  " and
      // "b" join as "a\nb".
      const auto kept = trim_end(*t);
      if (kept.empty()) continue;
      if (!joined.empty()) joined += '\n';
      joined += kept;
    }
    if (!joined.empty()) return cut(joined);
  }
  return std::nullopt;
}

// An unknown name comes back exactly as given, outer spaces included. A blank one is looked up as
// "tool".
std::string tool_label(std::string_view name) {
  const std::string_view looked_up = blank(name) ? std::string_view("tool") : name;
  // Stored transcripts name tools as OpenCode does, whichever agent wrote them.
  auto match = tool_registry::canonicalize("opencode", looked_up);
  if (match.kind == tool_registry::MatchKind::Unknown) return std::string(looked_up);
  return match.canonical;
}

// Unlike tool_label, this looks the name up under the given agent and trims it first, so an
// unknown name comes back trimmed. A blank name gives "tool" without a lookup.
std::string registry_tool_name(std::string_view agent, std::string_view raw) {
  const auto name = text::trim(raw);
  if (name.empty()) return "tool";
  auto match = tool_registry::canonicalize(agent, name);
  return match.kind == tool_registry::MatchKind::Unknown ? std::string(name) : std::move(match.canonical);
}

}  // namespace velkor::cli_sessions
