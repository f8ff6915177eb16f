// Branches and history of a local repository.
#include <algorithm>

#include <fmt/format.h>

#include "git/git.h"
#include "text/text.h"

namespace velkor::git {

namespace {

std::string max_count_arg(std::optional<std::uint32_t> max_count, std::uint32_t fallback) {
  return fmt::format("--max-count={}", max_count.value_or(fallback));
}

}  // namespace

bool is_commit_hash(std::string_view hash) {
  if (hash.size() < 4 || hash.size() > 64) return false;
  return std::all_of(hash.begin(), hash.end(), [](char c) { return text::hex_digit(c) >= 0; });
}

Result<std::vector<std::string>> branch_list(const std::string& dir) {
  auto listed = run_git(dir, {"branch", "--list", "--format=%(refname:short)"});
  if (!listed) return fail(listed.error());
  auto current = run_git(dir, {"rev-parse", "--abbrev-ref", "HEAD"});
  std::string head = current ? *current : std::string();
  std::vector<std::string> out{head};
  for (auto line : split_lines(*listed, false)) {
    auto name = text::trim(line);
    if (!name.empty() && name != head) out.emplace_back(name);
  }
  return out;
}

Result<std::string> switch_branch(const std::string& dir, const std::string& branch) {
  if (branch.starts_with('-')) return fail(fmt::format("Invalid branch name: {}", branch));
  // The "--" makes git read the name as a branch only: a file of that name is never checked out
  // over its changes.
  return run_git(dir, {"checkout", branch, "--"}, false, user_action());
}

Result<std::string> log(const std::string& dir, std::optional<std::uint32_t> max_count) {
  return run_git(dir, {"log", max_count_arg(max_count, 20), "--oneline", "--graph", "--decorate", "--all"});
}

Result<std::string> log_graph(const std::string& dir, std::optional<std::uint32_t> max_count) {
  return run_git(dir, {"log", "--all", max_count_arg(max_count, 50), "--oneline", "--graph"});
}

Result<std::vector<GitCommitEntry>> log_detail(const std::string& dir, std::optional<std::uint32_t> max_count) {
  auto out = run_git(dir, {"log", "--all", max_count_arg(max_count, 50), std::string(kCommitLineFormat)});
  if (!out) return fail(out.error());
  return parse_commit_lines(*out);
}

Result<GitCommitDetail> commit_detail(const std::string& dir, const std::string& hash) {
  if (!is_commit_hash(hash)) return fail(fmt::format("Invalid commit hash: {}", hash));
  // The "--" keeps a file named like the hash from making the revision ambiguous.
  auto header = run_git(dir, {"log", "-1", hash, "--format=%H||%an||%ae||%ai||%s||%D", "--"});
  if (!header) return fail(header.error());
  auto f = split_fields(*header, "||", 6);
  f.resize(6);
  GitCommitDetail d{std::string(f[0]),
                    std::string(f[1]),
                    std::string(f[2]),
                    std::string(f[3]),
                    std::string(f[4]),
                    std::string(f[5]),
                    {}};
  // NUL-separated, so that paths with blanks, quotes or non-ASCII letters come out as stored.
  auto numstat = run_git(
      dir, {"diff-tree", "--no-ext-diff", "--no-textconv", "--no-commit-id", "-r", "-c", "--numstat", "-z", hash});
  if (!numstat) return fail(numstat.error());
  d.files = parse_numstat_z(*numstat);
  // The counts cannot tell a file that only gained lines from a new one; git's own letters can.
  auto letters = run_git(
      dir, {"diff-tree", "--no-ext-diff", "--no-textconv", "--no-commit-id", "-r", "-c", "--name-status", "-z", hash});
  if (!letters) return fail(letters.error());
  apply_name_status_z(d.files, *letters);
  return d;
}

}  // namespace velkor::git
