// The text a failed turn answers with, from what the agent wrote to standard error.
#include <algorithm>
#include <vector>

#include "cli_sessions/records.h"
#include "cli_sessions/runs.h"
#include "text/text.h"

namespace velkor::cli_sessions {

namespace {

// The text without terminal escapes: CSI sequences (colours, cursor moves), OSC sequences (titles,
// links) to their BEL or ST, and the other escapes to their final byte; carriage returns go too.
std::string without_escapes(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    const char c = in[i];
    if (c == '\r') continue;
    if (c != '\x1b') {
      out += c;
      continue;
    }
    if (i + 1 >= in.size()) break;
    const char kind = in[++i];
    if (kind == '[') {
      // Parameters and intermediates up to the final byte (0x40 to 0x7E).
      while (i + 1 < in.size() && !(in[i + 1] >= 0x40 && in[i + 1] <= 0x7e)) ++i;
      ++i;
    } else if (kind == ']') {
      while (i + 1 < in.size() && in[i + 1] != '\a' && !(in[i + 1] == '\x1b' && i + 2 < in.size() && in[i + 2] == '\\'))
        ++i;
      if (i + 1 < in.size()) i += in[i + 1] == '\a' ? 1 : 2;
    } else if (kind >= 0x20 && kind <= 0x2f) {
      // Intermediates (a character set's choice, "(B") up to the final byte.
      while (i + 1 < in.size() && in[i + 1] >= 0x20 && in[i + 1] <= 0x2f) ++i;
      ++i;
    }
  }
  return out;
}

bool starts(std::string_view line, std::string_view head) { return text::trim(line).starts_with(head); }

// Codex's lines of every run: the note that it reads its input, and the header of the session
// (its version line to the second rule under it).
std::vector<std::string_view> without_codex_banner(const std::vector<std::string_view>& lines) {
  std::vector<std::string_view> errors;
  for (auto l : lines) {
    if (starts(l, "ERROR:") && std::find(errors.begin(), errors.end(), l) == errors.end()) errors.push_back(l);
  }
  if (!errors.empty()) return errors;
  std::vector<std::string_view> out;
  int rules = -1;  // -1: outside the header; else the rules of it met so far
  for (auto l : lines) {
    if (rules < 0 && starts(l, "OpenAI Codex v")) {
      rules = 0;
      continue;
    }
    if (rules >= 0) {
      if (text::trim(l) == "--------" && ++rules == 2) rules = -1;
      continue;
    }
    if (text::trim(l) == "Reading additional input from stdin...") continue;
    out.push_back(l);
  }
  return out;
}

}  // namespace

std::string agent_failure_text(std::string_view agent, std::string_view err) {
  const std::string plain = without_escapes(err);
  std::vector<std::string_view> lines;
  for (std::size_t pos = 0; pos < plain.size();) {
    const auto nl = std::min(plain.find('\n', pos), plain.size());
    const std::string_view l = std::string_view(plain).substr(pos, nl - pos);
    if (!text::trim(l).empty()) lines.push_back(l);
    pos = nl + 1;
  }
  const Agent who = agent_of(agent);
  if (who.is(AgentKind::Codex)) lines = without_codex_banner(lines);
  if (who.is(AgentKind::Gemini)) {
    // The notes on the approval mode come with every turn, trusted folder or not.
    std::erase_if(lines, [](std::string_view l) {
      return starts(l, "YOLO mode is enabled.") || starts(l, "Approval mode overridden to ");
    });
  }
  std::string joined;
  for (auto l : lines) {
    if (!joined.empty()) joined += '\n';
    joined += l;
  }
  return std::string(text::trim(joined));
}

}  // namespace velkor::cli_sessions
