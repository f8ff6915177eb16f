#pragma once
// What every agent-output fuzz target asserts of the steps it got: they are written and read
// back as the same steps, and only of the kinds their parser may produce.
#include <algorithm>
#include <initializer_list>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli_sessions/cli_sessions.h"
#include "text/text.h"

namespace velkor::fuzz {

using Kinds = std::vector<std::string_view>;

inline void check_steps(const std::vector<cli_sessions::CliContinueStep>& steps, const Kinds& kinds) {
  for (const auto& s : steps) {
    if (std::find(kinds.begin(), kinds.end(), s.kind) == kinds.end()) __builtin_trap();
  }
  const auto text = cli_sessions::to_json_text(cli_sessions::to_json(steps));
  const auto back = cli_sessions::steps_from_text(text);
  if (!back) __builtin_trap();
  bool utf8 = true;
  for (const auto& s : steps) {
    for (const auto* t : {&s.kind, &s.content}) utf8 = utf8 && text::is_utf8(*t);
    for (const auto* t : {&s.tool, &s.output, &s.id}) utf8 = utf8 && (!*t || text::is_utf8(**t));
  }
  // Bytes that are not UTF-8 are written as U+FFFD: then the text, not the steps, comes back.
  if (utf8 ? *back != steps : cli_sessions::to_json_text(cli_sessions::to_json(*back)) != text) __builtin_trap();
}

// The kinds of the OpenCode-family parser, with the result of a call made on an earlier line.
inline const Kinds kOpencodeKinds = {"assistant", "thinking", "text_delta", "thinking_delta", "tool",
                                     "usage",     "todo",     "ask",        "tool_result"};

}  // namespace velkor::fuzz
