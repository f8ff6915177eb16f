#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <stdexcept>
#include <filesystem>
#include <mutex>
#include <set>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "bin_resolver/bin_resolver.h"
#include "bridge/json_read.h"
#include "cli_sessions/history.h"
#include "cli_sessions/json_view.h"
#include "cli_sessions/records.h"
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

// Cline rewrites its files in place (a resumed session keeps its folder), so the folder's time is
// its start; the session's own times say when it last changed.
double latest_time(std::initializer_list<const std::string*> stamps) {
  double t = 0;
  for (const auto* s : stamps) {
    if (s) t = std::max(t, parse_timestamp_secs(*s).value_or(0));
  }
  return t;
}

std::string cline_title(const Json* doc) {
  const Json* messages = member(doc, "messages");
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

// Whether a session's messages hold a user text that is `wanted` once unwrapped.
bool holds_user_text(const Json& doc, std::string_view wanted) {
  const Json* messages = member(&doc, "messages");
  if (!messages || !messages->is_array()) return false;
  for (const auto& m : *messages) {
    const auto* role = text_member(&m, "role");
    const Json* content = member(&m, "content");
    if (!role || *role != "user" || !content || !content->is_array()) continue;
    for (const auto& block : *content) {
      const auto* t = text_member(&block, "text");
      if (t && strip_user_input_tag(*t) == wanted) return true;
    }
  }
  return false;
}

// The working folder's own sessions (no subagent's), each with its folder, name and metadata.
template <class F>
void for_each_folder_session(std::string_view folder, F&& each) {
  std::error_code ec;
  fs::directory_iterator it(sessions_root(), ec);
  if (ec) return;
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
    each(it->path(), name, *meta);
  }
}

std::mutex& links_mutex() {
  static std::mutex mu;
  return mu;
}

struct LinksRead {
  std::map<std::string, std::string> links;
  bool damaged = false;  // there, but not the index's JSON
};

// The whole index, however many turns it holds up to its bound: read as empty past 1 MiB, it lost
// every chain and the next turn wrote it anew with one link.
Result<LinksRead> read_links(const fs::path& path) {
  LinksRead out;
  auto text = platform::read_regular_file(path, CLINE_LINKS_BYTES);
  if (!text) {
    if (text.error().opening && text.error().error == ENOENT) return out;
    return fail(
        fmt::format("The continued-conversations index {} was not read: {}", path.string(), text.error().reason));
  }
  // The linear reader: an ordered object searches its members at each one it adds, which made an
  // index of 60,000 links cost seconds.
  const auto doc = bridge::parse_json(*text);
  if (!doc || !doc->is_object()) {
    out.damaged = true;
    return out;
  }
  for (auto it = doc->begin(); it != doc->end(); ++it) {
    if (it.value().is_string() && is_safe_session_id(it.key()) && is_safe_session_id(it.value().get<std::string>()))
      out.links.emplace(it.key(), it.value().get<std::string>());
  }
  return out;
}

// The index as a pretty JSON object, one link a line, written straight: the ids are safe ones,
// which need no escape.
std::string links_text(const std::map<std::string, std::string>& links) {
  std::string out = "{";
  for (const auto& [from, to] : links) {
    out += out.size() == 1 ? "\n  \"" : ",\n  \"";
    out += from;
    out += "\": \"";
    out += to;
    out += '"';
  }
  out += links.empty() ? "}\n" : "\n}\n";
  return out;
}

// Each session continues one other, so the links are paths that may end in one circle; the links
// of a circle are dropped, and the paths into it end where it was.
void drop_circles(std::map<std::string, std::string>& links) {
  enum Mark : std::uint8_t { Walking = 1, Done = 2 };
  std::map<std::string_view, Mark> marks;
  std::set<std::string> circled;
  std::vector<std::string_view> path;
  for (const auto& [first, next] : links) {
    path.clear();
    std::string_view at = first;
    for (;;) {
      auto mark = marks.find(at);
      if (mark != marks.end()) {
        if (mark->second == Walking) {
          for (auto p = std::find(path.begin(), path.end(), at); p != path.end(); ++p) circled.emplace(*p);
        }
        break;
      }
      marks.emplace(at, Walking);
      path.push_back(at);
      auto link = links.find(std::string(at));
      if (link == links.end()) break;
      at = link->second;
    }
    for (auto p : path) marks[p] = Done;
  }
  for (const auto& id : circled) links.erase(id);
}

std::map<std::string, std::string> links_or_throw() {
  auto links = cline_links();
  // A reader that throws answers with its reason ("Session task failed: ...").
  if (!links) throw std::runtime_error(links.error());
  return std::move(*links);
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

fs::path cline_links_path() { return bin_resolver::home_dir() / ".config" / "tarnix" / "cline-continued.json"; }

Result<std::map<std::string, std::string>> cline_links() {
  auto read = read_links(cline_links_path());
  if (!read) return fail(std::move(read.error()));
  drop_circles(read->links);
  return std::move(read->links);
}

Result<void> cline_link_session(std::string_view continued, std::string_view session) {
  if (!is_safe_session_id(continued) || !is_safe_session_id(session) || continued == session) return {};
  const fs::path path = cline_links_path();
  const auto refused = [&](std::string reason) -> Result<void> {
    std::fprintf(stderr, "Warning: session %.*s was not recorded as continuing %.*s: %s\n",
                 static_cast<int>(session.size()), session.data(), static_cast<int>(continued.size()), continued.data(),
                 reason.c_str());
    return fail(std::move(reason));
  };
  std::lock_guard lock(links_mutex());
  auto read = read_links(path);
  if (!read) return refused(std::move(read.error()));
  // A damaged index is the user's: kept under a name of its own, never written over.
  if (read->damaged && !keep_damaged_aside(path, "Cline continued-conversations index"))
    return refused(fmt::format("the damaged index {} could not be kept aside", path.string()));
  auto& links = read->links;
  links[std::string(session)] = std::string(continued);
  const std::string text = links_text(links);
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  auto written = platform::replace_file(path, std::span<const std::uint8_t>(bytes, text.size()), 0644);
  if (!written) return refused(fmt::format("{}: {}", path.string(), written.error()));
  return {};
}

std::vector<std::string> cline_chain(std::string_view session_id) {
  std::vector<std::string> chain{std::string(session_id)};
  const auto links = links_or_throw();
  std::set<std::string, std::less<>> seen{std::string(session_id)};
  for (auto it = links.find(chain.back()); it != links.end() && !seen.contains(it->second);
       it = links.find(chain.back())) {
    seen.insert(it->second);
    chain.push_back(it->second);
  }
  std::reverse(chain.begin(), chain.end());
  return chain;
}

std::optional<std::string> find_new_cline_session(std::string_view folder, double since, std::string_view prompt) {
  const auto wanted = text::trim(prompt);
  std::optional<std::string> best;
  double best_start = 0;
  for_each_folder_session(folder, [&](const fs::path& dir, const std::string& name, const Json& meta) {
    const double start = latest_time({text_member(&meta, "started_at")});
    if (start < since || (best && start <= best_start)) return;
    // Another turn in the same folder at the same time writes a session of its own: the turn's is
    // the one that holds its prompt.
    const auto doc = read_json(dir / (name + ".messages.json"), MESSAGES_BYTES);
    if (!doc || !holds_user_text(*doc, wanted)) return;
    best = name;
    best_start = start;
  });
  return best;
}

std::vector<CliSession> list_cline_sessions(std::string_view folder) {
  std::vector<CliSession> sessions;
  for_each_folder_session(folder, [&](const fs::path& dir, const std::string& name, const Json& meta) {
    CliSession s;
    s.id = name;
    const auto doc = read_json(dir / (name + ".messages.json"), MESSAGES_BYTES);
    s.title = doc ? cline_title(&*doc) : std::string(UNTITLED);
    if (s.title == UNTITLED) return;
    s.updated_at = latest_time({doc ? text_member(&*doc, "updated_at") : nullptr, text_member(&meta, "ended_at"),
                                text_member(&meta, "started_at")});
    struct stat st {};
    if (s.updated_at <= 0 && ::stat(dir.c_str(), &st) == 0 && st.st_mtim.tv_sec >= 0)
      s.updated_at = static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9;
    if (const auto* model = text_member(&meta, "model"); model && !text::trim(*model).empty()) s.model = *model;
    sessions.push_back(std::move(s));
  });
  // A conversation the chat continued is a chain of sessions, one a turn: it is listed once, under
  // its newest session and the first one's title. Each link is walked once: a chain of 60,000
  // turns is 60,000 steps, not one walk per session.
  const auto links = links_or_throw();
  std::map<std::string, std::size_t, std::less<>> by_id;
  for (std::size_t i = 0; i < sessions.size(); ++i) by_id.emplace(sessions[i].id, i);
  std::vector<bool> continued(sessions.size(), false);
  // The earliest listed session of each walked id's chain (itself excluded), once known.
  std::map<std::string, std::optional<std::size_t>, std::less<>> first_of;
  std::vector<std::string_view> path;
  for (auto& s : sessions) {
    path.clear();
    std::optional<std::size_t> first;
    for (auto link = links.find(s.id); link != links.end();) {
      const std::string& earlier = link->second;
      if (auto known = first_of.find(earlier); known != first_of.end()) {
        first = known->second;
        if (auto listed = by_id.find(earlier); listed != by_id.end()) {
          continued[listed->second] = true;
          if (!first) first = listed->second;
        }
        break;
      }
      path.push_back(earlier);
      link = links.find(earlier);
    }
    // From the end of the walk back to its start, each id's own chain is what lies behind it.
    for (auto p = path.rbegin(); p != path.rend(); ++p) {
      first_of.emplace(*p, first);
      if (auto listed = by_id.find(*p); listed != by_id.end()) {
        continued[listed->second] = true;
        if (!first) first = listed->second;
      }
    }
    if (first) s.title = sessions[*first].title;
  }
  std::vector<CliSession> heads;
  for (std::size_t i = 0; i < sessions.size(); ++i)
    if (!continued[i]) heads.push_back(std::move(sessions[i]));
  sort_sessions_newest_first(heads);
  if (heads.size() > SESSIONS_LISTED) heads.resize(SESSIONS_LISTED);
  return heads;
}

}  // namespace velkor::cli_sessions
