#include <nlohmann/json.hpp>

#include "cli_sessions/cli_sessions.h"
#include "cli_sessions/json_view.h"
#include "platform/files/files.h"

namespace velkor::cli_sessions {

namespace {
// Cline keeps whole files the agent read inside its messages; past this the session is not read.
constexpr std::size_t MESSAGES_BYTES = 64 * 1024 * 1024;
}  // namespace

std::vector<CliChatMessage> read_cline_transcript(std::string_view session_id) {
  std::vector<CliChatMessage> out;
  const auto file = find_cline_file(session_id);
  if (!file) return out;
  auto text = platform::read_regular_file(*file, MESSAGES_BYTES);
  if (!text || !text::is_utf8(*text)) return out;
  const Json doc = Json::parse(*text, nullptr, /*allow_exceptions=*/false);
  const Json* messages = member(&doc, "messages");
  if (!messages || !messages->is_array()) return out;
  std::optional<std::size_t> last_tool;
  for (const Json& m : *messages) {
    const auto* role_text = text_member(&m, "role");
    const std::string role = role_text ? *role_text : std::string();
    double ts = 0;
    if (const Json* t = member(&m, "ts"); t && t->is_number()) ts = t->get<double>() / 1000.0;
    std::optional<std::string> model;
    if (const auto* id = text_member(object_member(&m, "modelInfo"), "modelId")) model = *id;
    const Json* content = member(&m, "content");
    if (!content || !content->is_array()) continue;
    auto push = [&](std::string r, std::string c, std::optional<std::string> kind) -> CliChatMessage& {
      CliChatMessage msg;
      msg.role = std::move(r);
      msg.content = std::move(c);
      msg.timestamp = ts;
      msg.kind = std::move(kind);
      msg.model = model;
      out.push_back(std::move(msg));
      return out.back();
    };
    for (const Json& block : *content) {
      const auto* type = text_member(&block, "type");
      if (!type) continue;
      if (*type == "text") {
        const auto* t = text_member(&block, "text");
        std::string body = t ? *t : std::string();
        if (role == "user") body = strip_user_input_tag(body);
        const auto trimmed = text::trim(body);
        if (trimmed.empty()) continue;
        if (role == "user") {
          push("user", std::string(trimmed), std::nullopt);
        } else {
          push("assistant", std::string(trimmed), std::string(KIND_ASSISTANT));
        }
      } else if (*type == "thinking") {
        const auto* t = text_member(&block, "thinking");
        const auto trimmed = text::trim(t ? std::string_view(*t) : std::string_view());
        if (!trimmed.empty()) push("assistant", std::string(trimmed), std::string(KIND_THINKING));
      } else if (*type == "tool_use") {
        const auto* name = text_member(&block, "name");
        auto& msg = push("assistant", tool_input_summary(member(&block, "input")), std::string(KIND_TOOL));
        msg.tool = name ? *name : std::string("tool");
        last_tool = out.size() - 1;
      } else if (*type == "tool_result") {
        if (!last_tool) continue;
        auto& target = out[*last_tool];
        const auto* c = text_member(&block, "content");
        if (c && !text::trim(*c).empty()) target.output = truncate_chars(*c, TOOL_OUTPUT_LIMIT);
        const Json* is_error = member(&block, "is_error");
        target.success = is_error && is_error->is_boolean() ? !is_error->get<bool>() : true;
      }
    }
  }
  return out;
}

}  // namespace velkor::cli_sessions
