// Content search in a local folder: rg when it can be found, grep otherwise, each line of its
// output read as it comes and turned into a hit.
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "commands/search.h"
#include "platform/paths/paths.h"
#include "platform/process/process.h"
#include "text/text.h"

namespace velkor::commands::search {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

std::mutex g_settings_mu;
LocalSearchSettings g_settings;

// rg as `which` names it on this process's PATH, else the first of the fixed places that exists.
std::optional<std::string> find_rg(const LocalSearchSettings& settings, Clock::time_point deadline) {
  platform::process::Options o;
  o.timeout = std::max(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()),
                       std::chrono::milliseconds(1));
  o.max_out = 64 << 10;
  if (auto which = platform::process::run("which", {"rg"}, o); which && which->success() && !which->timed_out) {
    auto found = std::string(text::trim(platform::utf8_lossy(which->out)));
    if (!found.empty()) return found;
  }
  for (const auto& place : settings.rg_places) {
    std::error_code ec;
    if (fs::exists(place, ec)) return place.string();
  }
  return std::nullopt;
}

// The skip globs come after the include globs: rg lets a later glob win, so an include such as
// "*.js" would otherwise admit node_modules' files again. The path follows "--", so a folder
// named like an option ("--pre=...") is only ever a path. --null puts a NUL after each path, so
// a path holding ":" is read whole. `where` is "." (see run_search_blocking).
std::vector<std::string> rg_args(const SearchQuery& q, const std::string& pattern,
                                 const std::vector<std::string>& includes, const std::vector<std::string>& excludes,
                                 const std::string& where) {
  std::vector<std::string> a{"-n", "--no-heading", "--color=never", "--null", "--max-count", std::to_string(kMaxHits)};
  if (!q.match_case) a.emplace_back("-i");
  if (q.whole_word) a.emplace_back("-w");
  for (const auto& p : includes) a.insert(a.end(), {"--glob", p});
  for (const auto& p : excludes) a.insert(a.end(), {"--glob", "!" + p});
  for (auto name : kSkippedFolders) a.insert(a.end(), {"--glob", fmt::format("!**/{}/**", name)});
  a.insert(a.end(), {"-e", pattern, "--", where});
  return a;
}

std::vector<std::string> grep_args(const SearchQuery& q, const std::string& pattern,
                                   const std::vector<std::string>& includes, const std::vector<std::string>& excludes,
                                   const std::string& where) {
  std::vector<std::string> a{"-rn", "--with-filename", "--line-number", "--color=never", "-Z"};
  for (auto name : kSkippedFolders) a.insert(a.end(), {"--exclude-dir", std::string(name)});
  if (!q.match_case) a.emplace_back("-i");
  if (q.whole_word) a.emplace_back("-w");
  a.emplace_back("-E");
  for (const auto& p : includes) a.insert(a.end(), {"--include", p});
  for (const auto& p : excludes) a.insert(a.end(), {"--exclude", p});
  a.insert(a.end(), {"-e", pattern, "--", where});
  return a;
}

// rg and grep both end with 2 on a pattern they cannot read, and also when a file could not be
// read; the same arguments given only /dev/null tell the two apart. The program's own words name
// the fault (rg points at it under the pattern), so they are the answer's text.
std::optional<std::string> pattern_fault(const std::string& program, std::vector<std::string> args,
                                         Clock::time_point deadline) {
  args.back() = "/dev/null";
  platform::process::Options o;
  o.timeout = std::max(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()),
                       std::chrono::milliseconds(1));
  o.max_out = 4 << 10;
  o.max_err = 16 << 10;
  auto check = platform::process::run(program, args, o);
  if (!check || check->timed_out || check->exit_code != 2) return std::nullopt;
  return invalid_expression_text(platform::utf8_lossy(check->err));
}

}  // namespace

std::string invalid_expression_text(std::string_view program_err) {
  auto words = std::string(text::trim(program_err));
  if (words.starts_with("grep: ")) words.erase(0, 6);
  return fmt::format("Invalid regular expression: {}", words.empty() ? "the search program refused it" : words);
}

LocalSearchSettings default_local_settings() {
  std::lock_guard lock(g_settings_mu);
  return g_settings;
}

void set_default_local_settings(LocalSearchSettings settings) {
  std::lock_guard lock(g_settings_mu);
  g_settings = std::move(settings);
}

Result<SearchResponse> run_search_blocking(const SearchQuery& q, const LocalSearchSettings& settings) {
  const auto deadline = Clock::now() + settings.time_limit;
  SearchResponse response;
  if (q.query.empty() || q.path.empty()) return response;
  std::error_code ec;
  if (!fs::is_directory(q.path, ec)) return response;
  // The search runs inside the folder (below): one it cannot enter holds nothing it could read.
  if (::access(q.path.c_str(), R_OK | X_OK) != 0) return response;

  const std::string pattern = q.use_regex ? q.query : escape_literal(q.query);
  const auto includes = split_patterns(q.include_pattern);
  const auto excludes = split_patterns(q.exclude_pattern);
  // The program runs inside the folder on ".": rg matches its skip globs against the whole
  // path it prints, so a folder below ".../build/" would lose every file, and grep skips a
  // folder named on its command line whose name is a skipped one. The printed "./x" gets the
  // folder back in front as the program joins it.
  const std::string here = ".";
  std::string program;
  std::vector<std::string> args;
  PathJoin join = PathJoin::Rg;
  if (auto rg = find_rg(settings, deadline)) {
    program = *rg;
    args = rg_args(q, pattern, includes, excludes, here);
  } else {
    program = "grep";
    join = PathJoin::Grep;
    args = grep_args(q, pattern, includes, excludes, here);
  }

  response.results.reserve(100);
  bool capped = false;
  auto on_line = [&](std::string_view line) {
    if (response.results.size() >= kMaxHits) {
      capped = true;
      return false;
    }
    // A file in another encoding is still searched to its end: its bytes become U+FFFD.
    const auto before = response.results.size();
    parse_search_line(platform::utf8_lossy(line), response.results);
    if (response.results.size() > before) {
      auto& path = response.results.back().path;
      path = path_below(q.path, path, join);
    }
    return true;
  };
  platform::process::Options o;
  o.cwd = q.path;
  o.timeout = std::max(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()),
                       std::chrono::milliseconds(1));
  // Its complaints about unreadable files are not the answer; a bad expression is told apart
  // after the run (pattern_fault).
  o.max_err = 0;
  auto run = platform::process::run_lines(program, args, on_line, o);
  if (!run) return fail(fmt::format("Search command failed: {}", run.error()));
  if (q.use_regex && response.results.empty() && run->exit_code == 2) {
    if (auto fault = pattern_fault(program, args, deadline)) return fail(*fault);
  }
  response.truncated = capped || run->timed_out || run->read_error.has_value();
  return response;
}

}  // namespace velkor::commands::search
