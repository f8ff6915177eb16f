#pragma once
// What the Claude and Codex readers share of the JSON-lines format. Private to the module.
#include <optional>
#include <string_view>
#include <type_traits>

#include "bridge/json.h"

namespace velkor::cli_sessions {

// Calls `f` with every line of `text`: split at line feeds, a carriage return before one
// dropped, no empty last line after a final line feed. An `f` that answers a bool stops the walk
// by answering true.
template <typename F>
void for_each_line(std::string_view text, F&& f) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto nl = text.find('\n', pos);
    std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    if constexpr (std::is_same_v<decltype(f(line)), bool>) {
      if (f(line)) return;
    } else {
      f(line);
    }
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
}

// Where the first whole line of a transcript's cut-off tail begins: after its first line feed, or,
// without one, at its first whole character.
std::size_t whole_line_start(std::string_view tail);

// One line as a JSON object, or nothing: the agents' files are read, never trusted, so a bad
// line is passed over rather than failing the transcript.
std::optional<Json> parse_line_object(std::string_view line);

}  // namespace velkor::cli_sessions
