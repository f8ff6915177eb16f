/*
 * Lists the recent Claude Code sessions of one working folder, and reads the end of a transcript
 * file. The list goes from the folder's name to its directory of ".jsonl" files, orders those by
 * modification time, and opens the newest few just far enough to find a title and a model. The
 * tail reader is a separate path for callers that already have a file, and hands back only lines
 * that are UTF-8.
 */
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include <nlohmann/json.hpp>

#include "bin_resolver/bin_resolver.h"
#include "cli_sessions/history.h"
#include "cli_sessions/json_view.h"
#include "cli_sessions/records.h"
#include "cli_sessions/transcript_lines.h"
#include "platform/files/files.h"
#include "platform/paths/paths.h"
#include "text/text.h"

namespace velkor::cli_sessions {

namespace fs = std::filesystem;

namespace {

// Bounds the files looked at, not the sessions returned: a skipped file name uses up one of the
// places.
constexpr std::size_t SESSIONS_LISTED = 20;
constexpr std::size_t TITLE_SCAN_BYTES = 262'144;
constexpr std::size_t TITLE_CHARS = 90;
constexpr std::string_view UNTITLED = "Claude Code session";

struct Entry {
  fs::path path;
  // Stays false when stat fails; the entry then sorts as time zero and its session gets no update
  // time.
  bool has_time = false;
  struct timespec mtime {};
};

// The first user text that is talk (not a "<tag>" of Claude Code's own), or a summary line; and
// the model of the assistant lines read until then.
void scan_title(const fs::path& file, std::string& title, std::optional<std::string>& model) {
  auto head = platform::read_regular_file_end(file, platform::FileEnd::Head, TITLE_SCAN_BYTES);
  if (!head) return;
  const std::string text = platform::utf8_lossy(head->bytes);
  bool done = false;
  for_each_line(text, [&](std::string_view line) {
    // The callback cannot end the walk, so lines after the title still arrive and are dropped here
    // before the cost of parsing them.
    if (done) return;
    const auto obj = parse_line_object(line);
    if (!obj) return;
    const Json* message = member(&*obj, "message");
    // The first usable model stays. This comes before the type check, so the line that ends the
    // scan can still supply it.
    if (!model) {
      if (const auto* m = text_member(message, "model"); m && !m->empty() && m->front() != '<') model = *m;
    }
    const auto* type = text_member(&*obj, "type");
    if (!type) return;
    if (*type == "user") {
      const Json* content = member(message, "content");
      const std::string* candidate = nullptr;
      if (content && content->is_string()) {
        candidate = &content->get_ref<const std::string&>();
      } else if (content && content->is_array()) {
        // Only the first part that has a text is considered; if that one is a tag, the whole line
        // is passed over and the scan goes on.
        for (const auto& part : *content) {
          if ((candidate = text_member(&part, "text"))) break;
        }
      }
      if (candidate && !text::trim(*candidate).empty() && candidate->front() != '<') {
        title = *candidate;
        done = true;
      }
    } else if (*type == "summary") {
      // A summary without text still ends the scan, and the empty title becomes UNTITLED in the
      // caller.
      const auto* summary = text_member(&*obj, "summary");
      title = summary ? *summary : std::string();
      done = true;
    }
  });
}

// The lines of `text` that are UTF-8, each with its line feed. The agent writes its transcript
// while it runs: one damaged byte, or a last line cut inside a character, costs that line alone.
std::string utf8_lines(std::string_view text) {
  std::string kept;
  kept.reserve(text.size());
  while (!text.empty()) {
    const auto nl = text.find('\n');
    // A last line without a line feed runs to the end of the text. With a bad byte in the second
    // of three lines, the first and third are kept.
    const std::size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
    const std::string_view line = text.substr(0, end);
    if (text::is_utf8(line)) kept.append(line);
    text.remove_prefix(end);
  }
  return kept;
}

}  // namespace

std::vector<CliSession> list_claude_sessions(std::string_view folder) {
  std::string name(folder);
  // The directory name is the folder's path with each slash turned into a dash: "/home/a/app"
  // becomes "-home-a-app".
  std::replace(name.begin(), name.end(), '/', '-');
  const fs::path dir = bin_resolver::home_dir() / ".claude" / "projects" / name;
  std::vector<CliSession> sessions;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return sessions;
  std::vector<Entry> entries;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path& p = it->path();
    // ".jsonl" alone is a name without an extension.
    if (p.extension() != ".jsonl") continue;
    Entry e{p};
    struct stat st {};
    if (::stat(p.c_str(), &st) == 0) {
      e.has_time = true;
      e.mtime = st.st_mtim;
    }
    entries.push_back(std::move(e));
  }
  // Oldest first, since the loop below walks from the back. Nanoseconds decide only between equal
  // seconds: 100 s + 5 ns sorts before 100 s + 7 ns.
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    const auto ta = a.has_time ? a.mtime : timespec{};
    const auto tb = b.has_time ? b.mtime : timespec{};
    return ta.tv_sec != tb.tv_sec ? ta.tv_sec < tb.tv_sec : ta.tv_nsec < tb.tv_nsec;
  });
  std::size_t examined = 0;
  for (auto e = entries.rbegin(); e != entries.rend() && examined < SESSIONS_LISTED; ++e, ++examined) {
    const std::string stem = e->path.stem().string();
    if (stem.empty() || !text::is_utf8(stem)) continue;
    CliSession s;
    s.id = stem;
    if (e->has_time && e->mtime.tv_sec >= 0)
      s.updated_at = static_cast<double>(e->mtime.tv_sec) + static_cast<double>(e->mtime.tv_nsec) / 1e9;
    std::string title;
    scan_title(e->path, title, s.model);
    s.title = truncate(title.empty() ? UNTITLED : std::string_view(title), TITLE_CHARS);
    sessions.push_back(std::move(s));
  }
  return sessions;
}

Result<std::string> read_transcript_tail(const fs::path& path, std::size_t limit) {
  auto part = platform::read_regular_file_end(path, platform::FileEnd::Tail, limit);
  if (!part) {
    if (part.error().error != 0) return fail(platform::os_error(part.error().error));
    return fail(part.error().reason);
  }
  std::string text = std::move(part->bytes);
  // A partial read can begin inside a line, even inside a character, so the cut comes before the
  // UTF-8 check.
  if (!part->whole) text.erase(0, whole_line_start(text));
  if (!text::is_utf8(text)) return utf8_lines(text);
  return text;
}

}  // namespace velkor::cli_sessions
