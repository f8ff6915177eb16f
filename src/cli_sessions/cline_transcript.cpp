/*
 * Rebuilds a Cline conversation as one list of chat messages. The chat continues a conversation by
 * starting new sessions, so the chain of linked sessions is read oldest first, each appending to
 * the same list. Text, thinking and tool calls become messages of their own, while a tool result
 * is written back into the message of its call. A session whose file cannot be found or read adds
 * nothing, and the others are still shown.
 */
#include <map>

#include <nlohmann/json.hpp>

#include "cli_sessions/cline_result.h"
#include "cli_sessions/history.h"
#include "cli_sessions/json_view.h"
#include "cli_sessions/records.h"
#include "platform/files/files.h"
#include "text/text.h"

namespace velkor::cli_sessions {

namespace {
// Cline keeps whole files the agent read inside its messages; past this the session is not read.
constexpr std::size_t MESSAGES_BYTES = 64 * 1024 * 1024;
// This and NEW_MESSAGE must match, byte for byte, the text put in front of a continued prompt;
// otherwise the earlier conversation shows up twice.
constexpr std::string_view PREFACE = "[Previous conversation — continue it, do not restart from scratch]";
constexpr std::string_view NEW_MESSAGE = "\n\n[New message]\n";

// Accepts non-negative integers only: 12 gives 12, while -1, 12.5 and a text give nothing, so an
// unusable figure is absent rather than zero.
std::optional<std::uint64_t> count(const Json* obj, const char* key) {
  const Json* v = member(obj, key);
  if (!v || !v->is_number()) return std::nullopt;
  if (v->is_number_unsigned()) return v->get<std::uint64_t>();
  if (v->is_number_integer()) {
    const auto n = v->get<std::int64_t>();
    return n < 0 ? std::nullopt : std::optional<std::uint64_t>(static_cast<std::uint64_t>(n));
  }
  return std::nullopt;
}

// The figures Cline keeps on an answer.
std::optional<MessageStats> answer_stats(const Json* metrics, const std::optional<std::string>& model) {
  if (!metrics || !metrics->is_object()) return std::nullopt;
  MessageStats s;
  s.tokens_in = count(metrics, "inputTokens");
  s.tokens_out = count(metrics, "outputTokens");
  s.cache_read = count(metrics, "cacheReadTokens");
  s.cache_write = count(metrics, "cacheWriteTokens");
  // Cache figures or a cost alone do not make stats; at least one of the input and output counts
  // must be there.
  if (!s.tokens_in && !s.tokens_out) return std::nullopt;
  if (const Json* cost = member(metrics, "cost"); cost && cost->is_number()) s.cost = cost->get<double>();
  s.agent = "cline";
  s.model = model;
  return s;
}

// One session's messages; `continuation` drops the conversation so far that the chat put in
// front of its first prompt, since the sessions before it hold that conversation.
void read_session(std::string_view session_id, bool continuation, std::vector<CliChatMessage>& out) {
  const auto file = find_cline_file(session_id);
  if (!file) return;
  auto text = platform::read_regular_file(*file, MESSAGES_BYTES);
  if (!text || !text::is_utf8(*text)) return;
  const Json doc = Json::parse(*text, nullptr, /*allow_exceptions=*/false);
  const Json* messages = member(&doc, "messages");
  if (!messages || !messages->is_array()) return;
  // Positions in the list, not pointers, because the list may move its messages as it grows. Both
  // lookups start empty for each session, so a result cannot land on a call of an earlier one.
  std::optional<std::size_t> last_tool;
  std::map<std::string, std::size_t, std::less<>> tool_by_id;
  bool first_user = true;
  for (const Json& m : *messages) {
    const auto* role_text = text_member(&m, "role");
    const std::string role = role_text ? *role_text : std::string();
    double ts = 0;
    // Cline's times are in milliseconds and the messages' in seconds: 1700000000500 becomes
    // 1700000000.5. Without a number the time stays 0.
    if (const Json* t = member(&m, "ts"); t && t->is_number()) ts = t->get<double>() / 1000.0;
    std::optional<std::string> model;
    const Json* model_info = object_member(&m, "modelInfo");
    if (const auto* id = text_member(model_info, "id")) model = *id;
    else if (const auto* id = text_member(model_info, "modelId")) model = *id;
    const Json* content = member(&m, "content");
    if (!content || !content->is_array()) continue;
    const std::size_t first_pushed = out.size();
    // The returned reference holds only until the next push, which may reallocate the list.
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
        if (role == "user") {
          body = strip_user_input_tag(body);
          // Only the first user text of a continuing session is cut. The preface, the old
          // conversation and the marker go, and what follows the marker is kept; without a marker
          // the text stays whole.
          if (continuation && first_user && body.starts_with(PREFACE)) {
            if (const auto at = body.find(NEW_MESSAGE); at != std::string::npos)
              body = body.substr(at + NEW_MESSAGE.size());
          }
          first_user = false;
        }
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
        msg.tool = registry_tool_name("cline", name ? std::string_view(*name) : std::string_view());
        last_tool = out.size() - 1;
        // If an id comes up again, the later call takes it over, and results that follow go to
        // that one.
        if (const auto* id = text_member(&block, "id")) tool_by_id[*id] = *last_tool;
      } else if (*type == "tool_result") {
        // A result names its call; two calls of one answer get their results one by one.
        std::optional<std::size_t> target = last_tool;
        // Without an id, or with one not seen in this session, the result goes to the latest call;
        // with no call before it, it is dropped.
        if (const auto* id = text_member(&block, "tool_use_id")) {
          if (const auto it = tool_by_id.find(*id); it != tool_by_id.end()) target = it->second;
        }
        if (!target) continue;
        auto& msg = out[*target];
        const auto result = cline_tool_result(member(&block, "content"));
        // A blank result leaves the output unset, but the success flag below is still written.
        if (!text::trim(result.text).empty()) msg.output = truncate_chars(result.text, TOOL_OUTPUT_LIMIT);
        const Json* is_error = member(&block, "is_error");
        // Both sources must agree on success: is_error false with one failed entry in the content
        // still gives a failed call. Without a boolean is_error, the content alone decides.
        msg.success = is_error && is_error->is_boolean() ? !is_error->get<bool>() && result.success : result.success;
      }
    }
    // The figures cover the whole answer, so they go once, on its last message: after a thinking
    // and a text block, the text carries them. The size check keeps an answer that pushed nothing
    // from marking an earlier message.
    if (out.size() > first_pushed && role != "user") {
      if (auto stats = answer_stats(member(&m, "metrics"), model)) out.back().stats = std::move(stats);
    }
  }
}

}  // namespace

std::vector<CliChatMessage> read_cline_transcript(std::string_view session_id) {
  std::vector<CliChatMessage> out;
  if (!is_safe_session_id(session_id)) return out;
  // Throws when the index of continued sessions exists but cannot be read. A session without a
  // link is a chain of one.
  const auto chain = cline_chain(session_id);
  // Only the first session of the chain began without a preface, so every later one is read as a
  // continuation.
  for (std::size_t i = 0; i < chain.size(); ++i) read_session(chain[i], i > 0, out);
  return out;
}

}  // namespace velkor::cli_sessions
