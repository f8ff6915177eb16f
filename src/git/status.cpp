// What the git panel reads of a repository: branch, changed files, ahead and behind counts,
// name, linked-worktree detection; and the changed files with their diffs.
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "git/git.h"
#include "text/text.h"

namespace velkor::git {

namespace {

// The short-status listing, NUL-separated so that every path comes out exactly as stored.
// A file whose size and time tell nothing is read through its clean filter: `quiet` turns them off.
Result<std::vector<PorcelainEntry>> listing(const std::string& dir, const Programs& quiet) {
  if (!has_git_entry(dir)) return fail(fmt::format("Not a git repository: {}", dir));
  auto run = start_git(dir, {"status", "--porcelain", "-z"}, false, quiet);
  if (!run) return fail(run.error());
  if (!run->success) return fail(std::string(text::trim(run->err)));
  return parse_porcelain_z(run->out);
}

std::int32_t count_or_zero(const std::string& dir, const char* range) {
  auto out = run_git(dir, {"rev-list", "--count", range, "--"});
  if (!out) return 0;
  return parse_i32(*out).value_or(0);
}

std::string last_segment(const std::string& dir) {
  auto slash = dir.rfind('/');
  return slash == std::string::npos ? dir : dir.substr(slash + 1);
}

}  // namespace

std::optional<std::string> remote_owner_repo(const std::string& dir) {
  auto run = start_git(dir, {"remote", "get-url", "origin"});
  if (!run || !run->success) return std::nullopt;
  auto url = text::trim(run->out);
  if (url.empty()) return std::nullopt;
  return parse_remote_owner_repo(url);
}

std::optional<std::string> worktree_main(const std::string& dir) {
  std::string git_file = dir + "/.git";
  struct stat st{};
  if (::stat(git_file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  std::ifstream in(git_file, std::ios::binary);
  std::stringstream content;
  if (in) content << in.rdbuf();
  std::string text = content.str();
  for (auto line : split_lines(text, false)) {
    auto trimmed = text::trim(line);
    if (!trimmed.starts_with("gitdir:")) continue;
    auto value = text::trim(trimmed.substr(7));
    if (value.empty()) return std::nullopt;
    std::string path = value.starts_with('/') ? std::string(value) : dir + "/" + std::string(value);
    auto marker = path.find("/.git/worktrees/");
    if (marker == std::string::npos || marker == 0) return std::nullopt;
    return path.substr(0, marker);
  }
  return std::nullopt;
}

Result<GitRepoStatus> status(const std::string& dir) {
  GitRepoStatus s;
  s.repo_path = dir;
  s.repo_name = remote_owner_repo(dir).value_or(last_segment(dir));
  s.worktree_of = worktree_main(dir);
  s.is_worktree = s.worktree_of.has_value();
  auto branch = run_git(dir, {"rev-parse", "--abbrev-ref", "HEAD"});
  s.branch = branch ? *branch : "HEAD";
  auto entries = listing(dir, without_filters(dir));
  if (!entries) return fail(entries.error());
  for (auto& e : *entries) {
    bool staged = e.code[0] != ' ' && e.code[0] != '?';
    // A rename shows where it came from, as the one-line listing writes it.
    std::string path = e.orig_path ? *e.orig_path + " -> " + e.path : e.path;
    s.files.push_back({std::move(path), status_letter(e.code), staged});
  }
  s.ahead = count_or_zero(dir, "@{u}..HEAD");
  s.behind = count_or_zero(dir, "HEAD..@{u}");
  return s;
}

Result<std::vector<GitChangedFile>> changes(const std::string& dir) {
  if (!has_git_entry(dir)) return std::vector<GitChangedFile>{};
  const auto quiet = without_filters(dir);
  auto entries = listing(dir, quiet);
  if (!entries) return fail(entries.error());
  std::vector<GitChangedFile> out;
  for (auto& e : *entries) {
    GitChangedFile f{e.path, status_letter(e.code), 0, 0, {}};
    if (f.status == "I") continue;
    std::vector<std::string> args =
        e.code == "??" ? std::vector<std::string>{"diff", "--no-index", "--no-color"}
                       : std::vector<std::string>{"diff", "HEAD", "--no-color"};
    args.insert(args.end(), std::begin(kNoDiffPrograms), std::end(kNoDiffPrograms));
    args.push_back("--");
    if (e.code == "??") args.push_back("/dev/null");
    args.push_back(e.path);
    // A diff that finds differences may end with a non-zero code: only its output counts.
    if (auto run = start_git(dir, args, true, quiet)) f.diff = std::move(run->out);
    for (auto line : split_lines(f.diff, false)) {
      if (line.starts_with('+') && !line.starts_with("+++")) ++f.additions;
      else if (line.starts_with('-') && !line.starts_with("---")) ++f.deletions;
    }
    out.push_back(std::move(f));
  }
  return out;
}

}  // namespace velkor::git
