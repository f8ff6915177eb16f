// Content search in a folder of an SSH host: one shell line that runs rg there when the host has
// it and grep otherwise, on one exec channel of the account's cached session.
#include <algorithm>
#include <chrono>
#include <cstdint>

#include <fmt/format.h>

#include "commands/search.h"
#include "platform/paths/paths.h"
#include "sftp/sftp.h"
#include "text/text.h"

namespace velkor::commands::search {

namespace {

// "~" and "~/..." are the account's home: the host's shell puts it in place of $HOME. Any other
// path is one literal word ("~user/x" included).
std::string remote_path_word(std::string_view path) {
  if (path == "~") return "$HOME";
  if (path.starts_with("~/")) return "\"$HOME/\"" + text::shell_quote(path.substr(2));
  return text::shell_quote(path);
}

constexpr std::string_view kOutputFailed = "Failed to read command output: ";

// coreutils' (and busybox's) `timeout` answers 124 when it had to stop its command.
constexpr int kTimedOut = 124;

// The search line under the host's `timeout` where it has one: sshd leaves a command running
// when its channel closes, and rg or grep reading /dev/zero or a FIFO never ends by itself nor
// writes a byte that would stop it with SIGPIPE. The whole pipeline runs in one `sh -c`, so
// `timeout`'s signal reaches every program of it. The host stops a second before the limit
// here, so that the run normally ends there, its output whole and the session kept; the limit
// here is for a host that does not.
std::string time_limited(const std::string& cmd, std::chrono::milliseconds limit) {
  const auto seconds = std::max<std::int64_t>(1, limit.count() / 1000 - 1);
  return fmt::format("T=; command -v timeout >/dev/null 2>&1 && T='timeout {}'; $T sh -c {}", seconds,
                     text::shell_quote(cmd));
}

void read_hits(std::string_view rest, SearchResponse& response) {
  while (!rest.empty()) {
    auto nl = rest.find('\n');
    auto line = rest.substr(0, nl);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (response.results.size() >= kMaxHits) {
      response.truncated = true;
      break;
    }
    // A line cut by the time limit is no hit: only whole lines count.
    if (nl == std::string_view::npos && response.truncated) break;
    // A file in another encoding is still read to its end: its bytes become U+FFFD.
    parse_search_line(platform::utf8_lossy(line), response.results);
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
}

}  // namespace

// The skip globs come after the include globs (rg lets a later glob win); rg's --null and grep's
// -Z end each path with a NUL, so a path may hold ":"; the path follows "--", so a folder named
// like an option is only a path. Each program's complaints stay on the host. Only a folder or a
// regular file is searched: rg and grep read a device, a FIFO or a socket named as the root to
// no end (/dev/zero) while the search holds the account's session, so such a root answers no
// hits at once; below a folder rg passes them over by itself and grep is told to (-D skip).
std::string build_remote_search_cmd(const SearchQuery& q) {
  const std::string pattern = text::shell_quote(q.use_regex ? q.query : escape_literal(q.query));
  const std::string where = remote_path_word(q.path);
  const auto includes = split_patterns(q.include_pattern);
  const auto excludes = split_patterns(q.exclude_pattern);

  const std::string root = where == "$HOME" ? std::string("\"$HOME\"") : where;
  std::string cmd = fmt::format("[ -d {0} ] || [ -f {0} ] || exit 0; ", root);
  cmd += "{ if command -v rg >/dev/null 2>&1; then rg -n --no-heading --color=never --null --max-count ";
  cmd += fmt::format("{} ", kMaxHits);
  if (!q.match_case) cmd += "-i ";
  if (q.whole_word) cmd += "-w ";
  for (const auto& p : includes) cmd += fmt::format("--glob {} ", text::shell_quote(p));
  for (const auto& p : excludes) cmd += fmt::format("--glob {} ", text::shell_quote("!" + p));
  for (auto name : kSkippedFolders) cmd += fmt::format("--glob '!**/{}/**' ", name);
  cmd += fmt::format(" -e {} -- {}", pattern, where);
  cmd += " 2>/dev/null; else grep -rn --with-filename --line-number --color=never -Z -D skip";
  for (auto name : kSkippedFolders) cmd += fmt::format(" --exclude-dir={}", name);
  if (!q.match_case) cmd += " -i";
  if (q.whole_word) cmd += " -w";
  cmd += " -E";
  for (const auto& p : includes) cmd += fmt::format(" --include={}", text::shell_quote(p));
  for (const auto& p : excludes) cmd += fmt::format(" --exclude={}", text::shell_quote(p));
  cmd += fmt::format(" -e {} -- {}", pattern, where);
  cmd += fmt::format(" 2>/dev/null; fi; }} | head -n {}", kMaxHits + 1);
  return cmd;
}

std::string build_remote_pattern_check(const SearchQuery& q) {
  const std::string pattern = text::shell_quote(q.query);
  std::string flags = q.match_case ? "" : " -i";
  if (q.whole_word) flags += " -w";
  return fmt::format(
      "if command -v rg >/dev/null 2>&1; then rg{} -e {} -- /dev/null; else grep -E{} -e {} -- /dev/null; fi", flags,
      pattern, flags, pattern);
}

Result<SearchResponse> run_remote_search(sftp::SftpState& state, const sftp::Target& target, const SearchQuery& q,
                                         std::chrono::milliseconds time_limit) {
  SearchResponse response;
  if (q.query.empty() || q.path.empty()) return response;
  // The door takes the account's channel guard for the whole exchange and passes the cache's
  // own failure texts on. Past the time limit the channel is closed and the guard let go, as
  // the host's `timeout` ends the programs there.
  sftp::ExecOptions options;
  options.time_limit = time_limit;
  auto run = sftp::exec_staged(state, target, time_limited(build_remote_search_cmd(q), time_limit), options);
  std::string_view out;
  if (run) {
    response.truncated = run->exit_status == kTimedOut;
    out = run->out;
  } else if (run.error().past_limit) {
    response.truncated = true;
    out = run.error().partial.out;
  } else {
    std::string_view e = run.error().text;
    if (e.starts_with(kOutputFailed)) return fail(fmt::format("Read failed: {}", e.substr(kOutputFailed.size())));
    return fail(std::move(run.error().text));
  }
  response.results.reserve(100);
  read_hits(out, response);
  // The search line drops the program's complaints on the host (an unreadable file is none of
  // the answer's business); an expression it could not read is asked about on its own, a run
  // over /dev/null alone that ends at once.
  if (q.use_regex && response.results.empty() && !response.truncated) {
    sftp::ExecOptions check_options;
    check_options.max_output = 64u << 10;
    check_options.time_limit = std::min(time_limit, std::chrono::milliseconds(10'000));
    auto check = sftp::exec_staged(state, target, build_remote_pattern_check(q), check_options);
    if (check && check->exit_status == 2) return fail(invalid_expression_text(platform::utf8_lossy(check->err)));
  }
  return response;
}

}  // namespace velkor::commands::search
