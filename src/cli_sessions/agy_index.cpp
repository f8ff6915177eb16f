/*
 * Keeps an index of Antigravity sessions in one JSON file and turns a session's stored steps into
 * chat messages. Both writers hold one lock while they read the whole file, change one entry and
 * write the file anew; readers take no lock. A damaged index is met in three ways: a reader sees
 * it as empty, adding a turn tries to set it aside and begins a new one, and switching
 * auto-approve refuses and leaves it alone.
 */
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "bin_resolver/bin_resolver.h"
#include "bridge/json_strict.h"
#include "cli_sessions/history.h"
#include "cli_sessions/json_view.h"
#include "cli_sessions/records.h"
#include "platform/files/files.h"
#include "text/text.h"

namespace velkor::cli_sessions {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t TITLE_CHARS = 80;
constexpr std::string_view PLAN_PREFIX =
    "[PLAN MODE - Do NOT make any file changes. Only provide analysis, suggestions, and plans.]";

// Every read-modify-write of the index in this process goes through this lock: Antigravity runs
// of different sessions and the auto-approve command would otherwise drop each other's turns.
std::mutex& index_lock() {
  static std::mutex m;
  return m;
}

// A clock set before 1970 gives 0, not a negative time.
double now_seconds() {
  const auto d = std::chrono::system_clock::now().time_since_epoch();
  const double s = std::chrono::duration<double>(d).count();
  return s > 0 ? s : 0;
}

// All or nothing: a missing or mistyped required member, or one bad step, rejects the entry. Only
// `steps` and the options may be absent, and `steps` may also be null. On false `e` can be partly
// filled, so the caller must drop it.
bool read_entry(const Json& v, AgySessionEntry& e) {
  if (!v.is_object()) return false;
  if (!required_text(v, "path", e.path) || !required_text(v, "title", e.title)) return false;
  const auto u = v.find("updated_at");
  if (u == v.end() || !u->is_number()) return false;
  e.updated_at = u->get<double>();
  if (const auto s = v.find("steps"); s != v.end() && !s->is_null()) {
    if (!s->is_array()) return false;
    for (const auto& sv : *s) {
      auto step = step_from_json(sv);
      if (!step) return false;
      e.steps.push_back(std::move(*step));
    }
  }
  return optional_member(v, "model", e.model) && optional_member(v, "auto_approve", e.auto_approve) &&
         optional_member(v, "project", e.project);
}

// Missing is a failure that read_regular_file marks as `opening`; Damaged is any other read
// failure, or text that does not parse. In both cases read_index leaves the index empty, so
// callers that must tell them from an index without sessions need this state.
enum class IndexState { Missing, Read, Damaged };

// `why`, when given, receives what made the index unreadable.
IndexState read_index(const fs::path& path, AgyIndex& out, std::string* why = nullptr) {
  out.clear();
  auto text = platform::read_regular_file(path);
  if (!text) {
    if (why) *why = text.error().reason;
    return text.error().opening ? IndexState::Missing : IndexState::Damaged;
  }
  auto parsed = agy_index_parse(*text);
  if (!parsed) {
    if (why) *why = "it is not an index of sessions";
    return IndexState::Damaged;
  }
  out = std::move(*parsed);
  return IndexState::Read;
}

Json entry_json(const AgySessionEntry& e) {
  Json o = Json::object();
  o["path"] = e.path;
  o["title"] = e.title;
  o["updated_at"] = std::isfinite(e.updated_at) ? Json(e.updated_at) : Json(nullptr);
  o["steps"] = to_json(e.steps);
  if (e.model) o["model"] = *e.model;
  if (e.auto_approve) o["auto_approve"] = *e.auto_approve;
  if (e.project) o["project"] = *e.project;
  return o;
}

Result<void> write_index(const fs::path& path, const AgyIndex& index) {
  const std::string text = agy_index_text(index);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  return platform::replace_file(path, std::span<const std::uint8_t>(bytes, text.size()), 0644);
}

// Blank lines are passed over: "\n  \nfix it\n" gives "fix it". After a closing newline `pos`
// equals the size, which substr still accepts; the line is then empty and the search ends.
std::string_view first_nonblank_line(std::string_view s) {
  std::size_t pos = 0;
  while (pos <= s.size()) {
    const auto nl = s.find('\n', pos);
    const auto line = text::trim(s.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos));
    if (!line.empty()) return line;
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  return {};
}

// Tries three sources in turn: the first nonblank line after the plan prefix, "Message" for a
// blank message, and last the message's own first line. The last is reached only when nothing
// follows the prefix, so a message of the prefix alone is titled with the prefix.
std::string title_source(std::string_view message) {
  const auto trimmed = text::trim(message);
  std::string_view body = trimmed;
  if (body.substr(0, PLAN_PREFIX.size()) == PLAN_PREFIX) body = text::trim(body.substr(PLAN_PREFIX.size()));
  if (const auto line = first_nonblank_line(body); !line.empty()) return std::string(line);
  if (trimmed.empty()) return "Message";
  return std::string(text::trim(trimmed.substr(0, trimmed.find('\n'))));
}

}  // namespace

bool keep_damaged_aside(const fs::path& path, std::string_view what) {
  const auto epoch = static_cast<long long>(now_seconds());
  fs::path aside = path;
  aside += fmt::format(".corrupt-{}", epoch);
  // Two damaged indexes within a second each keep a name of their own.
  std::error_code ec;
  // rename would silently replace a file of that name, so a free one is looked for:
  // ".corrupt-1700000000", then ".corrupt-1700000000-2", then "-3". symlink_status does not follow
  // links, so a dangling link also counts as taken.
  for (int n = 2; fs::symlink_status(aside, ec).type() != fs::file_type::not_found; ++n) {
    aside = path;
    aside += fmt::format(".corrupt-{}-{}", epoch, n);
  }
  fs::rename(path, aside, ec);
  if (ec) {
    // `what` is a view that need not end in a NUL, so its length is passed along with it.
    std::fprintf(stderr, "Warning: the %.*s %s cannot be read and could not be kept aside: %s\n",
                 static_cast<int>(what.size()), what.data(), path.c_str(), ec.message().c_str());
    return false;
  }
  std::fprintf(stderr, "Warning: the %.*s %s could not be read; kept as %s\n", static_cast<int>(what.size()),
               what.data(), path.c_str(), aside.c_str());
  return true;
}

// One unreadable entry makes the whole text no index. Skipping it instead would lose that session
// for good at the next write. An empty object is a valid index without sessions, not a failure.
std::optional<AgyIndex> agy_index_parse(std::string_view text) {
  const auto doc = bridge::parse_json_strict(text);
  if (!doc || !doc->is_object()) return std::nullopt;
  AgyIndex out;
  for (auto it = doc->begin(); it != doc->end(); ++it) {
    AgySessionEntry e;
    if (!read_entry(it.value(), e)) return std::nullopt;
    out.emplace(it.key(), std::move(e));
  }
  return out;
}

std::string agy_index_text(const AgyIndex& index) {
  Json doc = Json::object();
  for (const auto& [id, e] : index) doc[id] = entry_json(e);
  // With `replace`, bytes that are not UTF-8 become U+FFFD; the default handler would throw on
  // them.
  return doc.dump(2, ' ', false, Json::error_handler_t::replace);
}

fs::path agy_index_path() { return bin_resolver::home_dir() / ".config" / "tarnix" / "antigravity-sessions.json"; }

// The state is dropped here: a missing, a damaged and an empty index all come back as an empty
// one.
AgyIndex agy_index_read_at(const fs::path& path) {
  AgyIndex index;
  read_index(path, index);
  return index;
}

// Appends one turn, the user's line followed by `steps`, to the session's entry, creating the
// entry when it is new. A blank session id or folder, or a call without steps, writes nothing.
void agy_index_upsert_at(const fs::path& path, std::string_view session_id, std::string_view folder,
                         std::string_view message, const std::vector<CliContinueStep>& steps,
                         const std::optional<std::string>& model, std::optional<bool> auto_approve,
                         const std::optional<std::string>& project) {
  if (text::trim(session_id).empty() || text::trim(folder).empty()) return;
  std::lock_guard lock(index_lock());
  AgyIndex index;
  const auto state = read_index(path, index);
  const std::string source = title_source(message);
  const std::string new_title(first_chars(source, TITLE_CHARS));
  const std::string id(session_id);
  const auto old = index.find(id);
  AgySessionEntry e;
  // Starting from the stored entry keeps what this call does not pass: an empty `model`,
  // `auto_approve` or `project` leaves the old value, and the title stays that of the first
  // message unless it was blank.
  if (old != index.end()) e = old->second;
  if (old == index.end() || text::trim(e.title).empty()) e.title = new_title;
  if (auto_approve) e.auto_approve = auto_approve;
  if (model) e.model = model;
  if (project) e.project = project;
  if (steps.empty()) return;

  std::vector<CliContinueStep> turn;
  // The user step holds the same single line the title comes from, but not cut to TITLE_CHARS.
  turn.push_back(CliContinueStep{.kind = "user", .content = source});
  turn.insert(turn.end(), steps.begin(), steps.end());
  // Compares the turn with the tail of the stored steps so that a turn reported twice is stored
  // once. With four steps stored and a turn of two, turn[0] meets step 4 - 2 + 0 = 2 and turn[1]
  // meets step 3. Only kind and content count; a different output or success does not make the
  // turn new.
  bool repeated = e.steps.size() >= turn.size();
  for (std::size_t i = 0; repeated && i < turn.size(); ++i) {
    const auto& had = e.steps[e.steps.size() - turn.size() + i];
    repeated = had.kind == turn[i].kind && had.content == turn[i].content;
  }
  if (!repeated) e.steps.insert(e.steps.end(), turn.begin(), turn.end());
  // Set for a repeated turn too, so the session still moves up as recently used.
  e.path = std::string(folder);
  e.updated_at = now_seconds();
  index[id] = std::move(e);

  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  // Must come before the write, which would otherwise replace the damaged file and whatever could
  // be saved from it.
  if (state == IndexState::Damaged) (void)keep_damaged_aside(path, "Antigravity session index");
  (void)write_index(path, index);
}

Result<void> agy_set_session_auto_approve_at(const fs::path& path, std::string_view session_id, bool auto_approve) {
  std::lock_guard lock(index_lock());
  AgyIndex index;
  // A switch that did not reach the file must not look done: the old mark would go on
  // approving every tool call, or the next turn would start without it.
  std::string why;
  switch (read_index(path, index, &why)) {
    case IndexState::Missing:
      return std::unexpected(
          fmt::format("Auto-approve not written for session {}: no Antigravity session index at {} ({})", session_id,
                      path.string(), why));
    case IndexState::Damaged:
      return std::unexpected(
          fmt::format("Auto-approve not written for session {}: the Antigravity session index {} cannot be read ({}); "
                      "left as it was",
                      session_id, path.string(), why));
    case IndexState::Read: break;
  }
  // No entry is made for an unknown session: this call has no folder or title to give it.
  const auto it = index.find(std::string(session_id));
  if (it == index.end()) {
    return std::unexpected(
        fmt::format("Auto-approve not written for session {}: it is not in the Antigravity session index {}",
                    session_id, path.string()));
  }
  it->second.auto_approve = auto_approve;
  auto written = write_index(path, index);
  if (!written) {
    return std::unexpected(fmt::format("Auto-approve not written for session {}: {}", session_id, written.error()));
  }
  return {};
}

// Gives nothing for an unknown session or one without steps. The list can also be present but
// empty, when the stored steps are all blank user messages.
std::optional<std::vector<CliChatMessage>> agy_transcript_at(const fs::path& path, std::string_view session_id) {
  const auto index = agy_index_read_at(path);
  const auto it = index.find(std::string(session_id));
  if (it == index.end() || it->second.steps.empty()) return std::nullopt;
  const auto& e = it->second;
  std::vector<CliContinueStep> kept;
  for (const auto& s : e.steps) {
    // Only neighbours are joined; a tool or thinking step between two answers keeps them apart.
    if (s.kind == "assistant" && !kept.empty() && kept.back().kind == "assistant") {
      // Streamed pieces of one answer, wrapped at the terminal's width: one message again.
      kept.back().content = unwrap_soft_lines(kept.back().content + "\n" + s.content);
      continue;
    }
    kept.push_back(s);
  }
  std::vector<CliChatMessage> out;
  const std::size_t n = kept.size();
  for (std::size_t i = 0; i < n; ++i) {
    const auto& s = kept[i];
    if (s.kind == "user" && text::trim(s.content).empty()) continue;
    CliChatMessage m;
    if (s.kind == "user") {
      m.role = "user";
    } else if (s.kind == "tool") {
      m.role = "tool";
      m.kind = std::string(KIND_TOOL);
    } else if (s.kind == "thinking") {
      m.role = "assistant";
      m.kind = std::string(KIND_THINKING);
    } else {
      m.role = "assistant";
    }
    m.content = s.content;
    m.tool = s.tool;
    m.output = s.output;
    m.success = s.success;
    m.model = e.model;
    // The messages share the entry's one time, so they are spaced a millisecond apart to keep
    // their order. With three steps and updated_at 100 they get 99.997, 99.998 and 99.999. A
    // skipped blank step leaves a gap but does not disturb the order.
    m.timestamp = e.updated_at - 0.001 * static_cast<double>(n - i);
    out.push_back(std::move(m));
  }
  return out;
}

}  // namespace velkor::cli_sessions
