#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include <nlohmann/json.hpp>

#include "bin_resolver/bin_resolver.h"
#include "cli_sessions/cli_sessions.h"
#include "cli_sessions/json_view.h"
#include "platform/files/files.h"
#include "text/text.h"

namespace velkor::cli_sessions {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t SESSIONS_LISTED = 30;
constexpr std::size_t TITLE_CHARS = 90;
// A session's metadata is a few hundred bytes; its messages hold whole files the agent read.
constexpr std::size_t METADATA_BYTES = 1024 * 1024;
constexpr std::size_t MESSAGES_BYTES = 32 * 1024 * 1024;
constexpr std::string_view UNTITLED = "Cline session";

fs::path sessions_root() { return bin_resolver::home_dir() / ".cline" / "data" / "sessions"; }

std::optional<Json> read_json(const fs::path& p, std::size_t cap) {
  auto text = platform::read_regular_file(p, cap);
  if (!text) return std::nullopt;
  Json v = Json::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (v.is_discarded()) return std::nullopt;
  return v;
}

std::string_view text_or_empty(const Json& obj, const char* key) {
  const auto* s = text_member(&obj, key);
  return s ? std::string_view(*s) : std::string_view();
}

std::string cline_title(const fs::path& messages_file) {
  const auto doc = read_json(messages_file, MESSAGES_BYTES);
  if (!doc) return std::string(UNTITLED);
  const Json* messages = member(&*doc, "messages");
  if (!messages || !messages->is_array()) return std::string(UNTITLED);
  for (const auto& m : *messages) {
    const auto* role = text_member(&m, "role");
    const Json* content = member(&m, "content");
    if (!role || *role != "user" || !content || !content->is_array()) continue;
    for (const auto& block : *content) {
      const auto* type = text_member(&block, "type");
      const auto* t = text_member(&block, "text");
      if (!type || *type != "text" || !t) continue;
      std::string flat = strip_user_input_tag(*t);
      std::replace(flat.begin(), flat.end(), '\n', ' ');
      const auto trimmed = text::trim(flat);
      if (!trimmed.empty()) return truncate(trimmed, TITLE_CHARS);
    }
  }
  return std::string(UNTITLED);
}

}  // namespace

std::string strip_user_input_tag(std::string_view text) {
  static constexpr std::string_view OPEN = "<user_input";
  static constexpr std::string_view CLOSE = "</user_input>";
  const auto trimmed = text::trim(text);
  if (trimmed.substr(0, OPEN.size()) != OPEN) return std::string(trimmed);
  const auto gt = trimmed.find('>', OPEN.size());
  if (gt == std::string_view::npos) return std::string(trimmed);
  std::string_view inner = trimmed.substr(gt + 1);
  if (const auto end = inner.find(CLOSE); end != std::string_view::npos) inner = inner.substr(0, end);
  return std::string(text::trim(inner));
}

std::optional<fs::path> find_cline_file(std::string_view session_id) {
  if (!is_safe_session_id(session_id)) return std::nullopt;
  const std::string id(session_id);
  const fs::path p = sessions_root() / id / (id + ".messages.json");
  std::error_code ec;
  if (!fs::is_regular_file(p, ec)) return std::nullopt;
  return p;
}

std::vector<CliSession> list_cline_sessions(std::string_view folder) {
  std::vector<CliSession> sessions;
  std::error_code ec;
  fs::directory_iterator it(sessions_root(), ec);
  if (ec) return sessions;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code e2;
    if (!it->is_directory(e2)) continue;
    const std::string name = it->path().filename().string();
    if (!text::is_utf8(name) || name.find("__sub__") != std::string::npos ||
        name.find("__teamtask__") != std::string::npos)
      continue;
    const auto meta = read_json(it->path() / (name + ".json"), METADATA_BYTES);
    if (!meta) continue;
    if (const auto* source = text_member(&*meta, "source"); source && *source == "subagent") continue;
    if (text_or_empty(*meta, "cwd") != folder && text_or_empty(*meta, "workspace_root") != folder) continue;
    CliSession s;
    s.id = name;
    struct stat st{};
    if (::stat(it->path().c_str(), &st) == 0 && st.st_mtim.tv_sec >= 0)
      s.updated_at = static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9;
    s.title = cline_title(it->path() / (name + ".messages.json"));
    if (s.title == UNTITLED) continue;
    sessions.push_back(std::move(s));
  }
  sort_sessions_newest_first(sessions);
  if (sessions.size() > SESSIONS_LISTED) sessions.resize(SESSIONS_LISTED);
  return sessions;
}

}  // namespace velkor::cli_sessions
