#pragma once
// The models an agent offers on this machine, and how much of them is left: the lists that need
// no process or network, OpenCode's catalogue with the context limits it is given, and
// Antigravity's usage report.
//   - models.cpp: the model lists that need no process or network;
//   - opencode_models.cpp: OpenCode's model catalogue and the context limits it is given;
//   - quota.cpp: Antigravity's usage report.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/json.h"
#include "bridge/result.h"
#include "cli_sessions/records.h"

namespace velkor::cli_sessions {

// ---- Model lists ------------------------------------------------------------------------------

// One model a distinct non-empty value of Claude Code's `env` model variables.
std::vector<LocalCliModel> parse_claude_settings(const Json& settings);
// The models of ~/.claude/settings.json, else three built-in ones.
std::vector<LocalCliModel> claude_local_models();
std::vector<LocalCliModel> copilot_local_models();
// The lines of `agy models`: an id, a tab or two blanks, a name.
std::vector<LocalCliModel> parse_agy_models(std::string_view text);
std::vector<LocalCliModel> fallback_agy_models();
// The Cline service's recommended models, de-duplicated in order; a reply not of that shape is a
// decoding error, one without models "No Cline models returned".
Result<std::vector<LocalCliModel>> parse_cline_models(std::string_view body);
// The models Cline itself lists when its service cannot be asked or answers none.
std::vector<LocalCliModel> fallback_cline_models();
// A file as one JSON value, or nothing.
std::optional<Json> read_json_file(const std::filesystem::path& path);

// ---- Engine quota -----------------------------------------------------------------------------

// Antigravity's usage report (`agy --print /usage --output-format json`) read at `now_seconds`.
std::optional<EngineQuotaResult> parse_antigravity_usage_json(std::string_view text, std::uint64_t now_seconds);

// ---- OpenCode and Ollama models ----------------------------------------------------------------

struct OpencodeModelSource {
  // The "opencode" executable (engine resolution).
  std::function<Result<std::filesystem::path>(std::string_view)> resolve;
  std::chrono::milliseconds timeout{15'000};
};
std::vector<LocalCliModel> opencode_local_models(const OpencodeModelSource& source);
std::vector<LocalCliModel> parse_opencode_models_verbose(std::string_view text);
std::vector<LocalCliModel> parse_opencode_models_plain(std::string_view text);
std::vector<LocalCliModel> parse_opencode_config(const Json& config);
void apply_opencode_context_limits(std::vector<LocalCliModel>& models, std::string_view cache_text);
void apply_ollama_context_limits(std::vector<LocalCliModel>& models, std::string_view config_text);
std::string pretty_model_id(std::string_view id);

}  // namespace velkor::cli_sessions
