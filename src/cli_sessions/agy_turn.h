#pragma once
// What an Antigravity turn adds to a local turn, at the points where the turn calls it
// (local_turn.cpp). Private to this module.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli_sessions/runs.h"

namespace velkor::cli_sessions::agy_turn {

// The state one Antigravity turn keeps.
struct State {
  std::optional<std::string> last_status;
  bool thinking_open = false;
};

// Where the index is, and what every write of it records besides the steps.
struct IndexWrite {
  std::filesystem::path index;
  std::string_view folder;
  std::string_view message;
  const std::optional<std::string>& model;
  bool auto_approve;
  const std::optional<std::string>& project;
};

// A1: the session's stored auto-approval; off without a session or an entry holding one.
bool auto_approve_from_index(const std::filesystem::path& index, const std::optional<std::string>& session_id);
// A3 and A8: the entry of `session_id` written with the steps so far.
void record(const IndexWrite& w, std::string_view session_id, const std::vector<CliContinueStep>& steps);
// A4: the line's turn status, and the thinking indicator's start.
void on_line(State& s, const AppHandle* app, std::string_view request_id, std::string_view line);
// A5: the indicator's end once the line gave an answer or a tool.
void after_parse(State& s, const AppHandle* app, std::string_view request_id,
                 const std::vector<CliContinueStep>& steps);
// A7: thinking from the agent's own transcript, joined and unwrapped text, the outcome step, and
// the index entry.
void finish(State& s, const IndexWrite& w, const std::optional<std::string>& session_id,
            std::vector<CliContinueStep>& steps);

}  // namespace velkor::cli_sessions::agy_turn
