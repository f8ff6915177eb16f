// The user's tool policy, read afresh before every turn.
#include <nlohmann/json.hpp>

#include "cli_sessions/runs.h"
#include "text/text.h"
#include "tool_registry/tool_registry.h"

namespace velkor::cli_sessions {

namespace {

void read_list(const Json& obj, const char* key, std::vector<std::string>& out) {
  const auto it = obj.find(key);
  if (it == obj.end() || !it->is_array()) return;
  for (const auto& e : *it) {
    if (!e.is_string()) continue;
    const auto name = text::trim(e.get_ref<const std::string&>());
    if (!name.empty()) out.emplace_back(name);
  }
}

void read_flag(const Json& obj, const char* key, bool& out) {
  const auto it = obj.find(key);
  if (it != obj.end() && it->is_boolean()) out = it->get<bool>();
}

}  // namespace

ToolPolicy tool_policy_from_text(const std::optional<std::string>& text) {
  ToolPolicy policy;
  if (!text || text::trim(*text).empty()) return policy;
  const Json v = Json::parse(*text, nullptr, false);
  if (v.is_discarded() || !v.is_object()) return policy;
  read_list(v, "allowTools", policy.allow_tools);
  read_list(v, "denyTools", policy.deny_tools);
  read_flag(v, "subagent", policy.subagent);
  read_flag(v, "askQuestion", policy.ask_question);
  return policy;
}

ToolPolicy load_tool_policy() {
  // The parsers name tools through the registry, which holds the user's corrections since the
  // start; what another writer stored in the setting since then goes in first.
  tool_registry::refresh_from_app_store();
  return tool_policy_from_text(read_app_setting("agentToolPolicy"));
}

}  // namespace velkor::cli_sessions
