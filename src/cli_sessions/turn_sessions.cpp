// The session a text agent's turn made, from the agent's own channel rather than its answer:
// Codex's banner on standard error, Gemini CLI's chat file for the folder that holds the turn's
// prompt.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include <nlohmann/json.hpp>

#include "bin_resolver/bin_resolver.h"
#include "cli_sessions/history.h"
#include "cli_sessions/json_view.h"
#include "cli_sessions/records.h"
#include "cli_sessions/runs.h"
#include "cli_sessions/transcript_lines.h"
#include "platform/files/files.h"
#include "text/text.h"

namespace velkor::cli_sessions {

namespace fs = std::filesystem;

namespace {

// A chat file holds every message and tool output of its session.
constexpr std::size_t CHAT_BYTES = 32 * 1024 * 1024;
constexpr std::size_t PROJECTS_BYTES = 1024 * 1024;
constexpr std::size_t CHATS_OPENED = 200;

// The folder Gemini CLI keeps `folder`'s chats in: ~/.gemini/tmp/<name>/chats, the name from
// its ~/.gemini/projects.json.
std::optional<fs::path> gemini_chats_dir(std::string_view folder) {
  const fs::path gemini = bin_resolver::home_dir() / ".gemini";
  auto text = platform::read_regular_file(gemini / "projects.json", PROJECTS_BYTES);
  if (!text) return std::nullopt;
  std::error_code ec;
  const auto name = gemini_project_name(*text, folder, fs::weakly_canonical(fs::path(folder), ec).string());
  if (!name) return std::nullopt;
  return gemini / "tmp" / *name / "chats";
}

// The text of a Gemini CLI message's content: a string, or its parts' texts joined.
std::string gemini_content_text(const Json* content) {
  if (!content) return {};
  if (content->is_string()) return content->get<std::string>();
  std::string out;
  if (!content->is_array()) return out;
  for (const auto& part : *content) {
    if (const auto* t = text_member(&part, "text")) out += *t;
  }
  return out;
}

// When the user message `m` is `prompt`, written at `since` or later: the time it was written.
std::optional<double> prompt_time(const Json& m, std::string_view prompt, double since) {
  const auto* type = text_member(&m, "type");
  if (!type || *type != "user") return std::nullopt;
  const auto* stamp = text_member(&m, "timestamp");
  const auto at = stamp ? parse_timestamp_secs(*stamp) : std::nullopt;
  if (!at || *at < since) return std::nullopt;
  if (text::trim(gemini_content_text(member(&m, "content"))) != prompt) return std::nullopt;
  return at;
}

}  // namespace

std::optional<std::string> gemini_project_name(std::string_view projects_json, std::string_view folder,
                                               std::string_view resolved) {
  const Json doc = Json::parse(projects_json, nullptr, false);
  const Json* projects = member(&doc, "projects");
  const std::string* name = folder.empty() ? nullptr : text_member(projects, std::string(folder).c_str());
  if (!name && !resolved.empty()) name = text_member(projects, std::string(resolved).c_str());
  if (!name || name->empty() || *name == "." || *name == ".." || name->find('/') != std::string::npos)
    return std::nullopt;
  return *name;
}

std::optional<std::pair<std::string, double>> gemini_chat_prompt(std::string_view chat, std::string_view prompt,
                                                                 double since) {
  // The first line names the session; each message is a line of its own, or one of a "$set".
  const auto wanted = text::trim(prompt);
  if (wanted.empty()) return std::nullopt;
  std::optional<std::string> session;
  std::optional<double> at;
  bool first = true;
  for_each_line(chat, [&](std::string_view line) {
    const Json v = Json::parse(line.begin(), line.end(), nullptr, false);
    if (first) {
      first = false;
      const auto* id = text_member(&v, "sessionId");
      if (!id || !is_safe_session_id(*id)) return true;
      session = *id;
      return false;
    }
    const Json* messages = member(member(&v, "$set"), "messages");
    if (messages && messages->is_array()) {
      for (const auto& m : *messages)
        if (auto t = prompt_time(m, wanted, since)) at = std::max(at.value_or(0), *t);
    } else if (auto t = prompt_time(v, wanted, since)) {
      at = std::max(at.value_or(0), *t);
    }
    return false;
  });
  if (!session || !at) return std::nullopt;
  return std::pair{*session, *at};
}

std::optional<std::string> codex_banner_session(std::string_view err) {
  // The banner is the block between the first two "--------" rules; what follows (the prompt, the
  // answer) is never read, so no answer can name a session.
  int rules = 0;
  std::optional<std::string> found;
  for_each_line(err, [&](std::string_view line) {
    if (text::trim(line) == "--------") return ++rules == 2;
    constexpr std::string_view KEY = "session id:";
    if (rules != 1 || !line.starts_with(KEY)) return false;
    const auto id = text::trim(line.substr(KEY.size()));
    if (is_safe_session_id(id)) found = std::string(id);
    return true;
  });
  return found;
}

std::optional<std::string> find_gemini_session(std::string_view folder, std::string_view prompt, double since) {
  const auto dir = gemini_chats_dir(folder);
  const auto wanted = text::trim(prompt);
  if (!dir || wanted.empty()) return std::nullopt;
  std::error_code ec;
  fs::directory_iterator it(*dir, ec);
  if (ec) return std::nullopt;
  std::optional<std::string> best;
  double best_at = 0;
  std::size_t opened = 0;
  for (; it != fs::directory_iterator() && opened < CHATS_OPENED; it.increment(ec)) {
    if (ec) break;
    const auto name = it->path().filename().string();
    if (!name.starts_with("session-") || !name.ends_with(".jsonl")) continue;
    // A chat the turn wrote changed since it began.
    struct stat st {};
    if (::stat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_mtim.tv_sec + 1 < since) continue;
    ++opened;
    auto text = platform::read_regular_file(it->path(), CHAT_BYTES);
    if (!text) continue;
    const auto found = gemini_chat_prompt(*text, wanted, since);
    if (!found) continue;
    const auto& [session, at] = *found;
    if (best && at <= best_at) continue;
    best = session;
    best_at = at;
  }
  return best;
}

std::optional<std::string> text_turn_session(std::string_view agent, std::string_view err, std::string_view folder,
                                             std::string_view prompt, double since) {
  const Agent who = agent_of(agent);
  if (who.is(AgentKind::Codex)) return codex_banner_session(err);
  if (who.is(AgentKind::Gemini)) return find_gemini_session(folder, prompt, since);
  return std::nullopt;
}

}  // namespace velkor::cli_sessions
