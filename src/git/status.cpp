// What the git panel reads of a repository: branch, changed files, ahead and behind counts,
// name, linked-worktree detection; and the changed files with their diffs.
#include <sys/stat.h>

#include <algorithm>
#include <future>
#include <fstream>
#include <map>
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

// The work tree's diffs against HEAD of tracked files, by path, from one run (or one per chunk
// of named files) instead of one run per file (each run stats the whole index, 20 ms and more on a big tree).
// Renames are not paired, as they cannot be when each path is diffed alone. With `--numstat -p
// -z` git prints each file's counts and name (NUL-ended, verbatim), one more NUL, then the
// patches in the same order, so the n-th name owns the n-th "diff --git" section; a content line
// never begins with "diff" (it carries its one-character prefix). A chunk whose counts disagree
// answers nothing, and its files are diffed one by one as before.
constexpr std::size_t kDiffChunk = 512;

std::vector<std::string_view> patch_sections(std::string_view patch) {
  std::vector<std::string_view> out;
  constexpr std::string_view kHead = "diff --git ";
  std::size_t start = patch.starts_with(kHead) ? 0 : std::string_view::npos;
  for (std::size_t at = 0; (at = patch.find("\ndiff --git ", at)) != std::string_view::npos; ++at) {
    if (start != std::string_view::npos) out.push_back(patch.substr(start, at + 1 - start));
    start = at + 1;
  }
  if (start != std::string_view::npos) out.push_back(patch.substr(start));
  return out;
}

// Reads one `--numstat -p -z` output into `diffs`; false when names and sections disagree.
bool read_numstat_patch(std::string_view rest, std::map<std::string, std::string>& diffs) {
  std::vector<std::string_view> listed;
  while (!rest.empty() && rest.front() != '\0') {
    const auto nul = rest.find('\0');
    if (nul == std::string_view::npos) return false;
    auto record = rest.substr(0, nul);
    const auto tab = record.find('\t');
    const auto tab2 = tab == std::string_view::npos ? tab : record.find('\t', tab + 1);
    if (tab2 == std::string_view::npos) return false;
    listed.push_back(record.substr(tab2 + 1));
    rest.remove_prefix(nul + 1);
  }
  if (!rest.empty()) rest.remove_prefix(1);
  auto sections = patch_sections(rest);
  if (sections.size() != listed.size()) return false;
  for (std::size_t i = 0; i < listed.size(); ++i)
    diffs.insert_or_assign(std::string(listed[i]), std::string(sections[i]));
  return true;
}

std::vector<std::string> diff_args(std::vector<std::string> paths) {
  std::vector<std::string> args{"diff", "HEAD", "--no-color", "--no-renames", "--numstat", "-p", "-z"};
  args.insert(args.end(), std::begin(kNoDiffPrograms), std::end(kNoDiffPrograms));
  args.push_back("--");
  args.insert(args.end(), std::make_move_iterator(paths.begin()), std::make_move_iterator(paths.end()));
  return args;
}

// The named paths, a chunk at a time (a command line has a length limit).
std::optional<std::map<std::string, std::string>> head_diffs(const std::string& dir,
                                                             const std::vector<std::string>& paths,
                                                             const Programs& quiet) {
  std::map<std::string, std::string> diffs;
  for (std::size_t from = 0; from < paths.size(); from += kDiffChunk) {
    const auto to = std::min(paths.size(), from + kDiffChunk);
    auto run = start_git(
        dir,
        diff_args({paths.begin() + static_cast<std::ptrdiff_t>(from), paths.begin() + static_cast<std::ptrdiff_t>(to)}),
        true, quiet);
    if (!run || !read_numstat_patch(run->out, diffs)) return std::nullopt;
  }
  return diffs;
}

void count_lines(GitChangedFile& f) {
  for (auto line : split_lines(f.diff, false)) {
    if (line.starts_with('+') && !line.starts_with("+++")) ++f.additions;
    else if (line.starts_with('-') && !line.starts_with("---")) ++f.deletions;
  }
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
  struct stat st {};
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
  auto upstream = run_git(dir, {"rev-parse", "--abbrev-ref", "--symbolic-full-name", "@{u}"});
  if (upstream && !upstream->empty()) {
    s.upstream = *upstream;
    s.ahead = count_or_zero(dir, "@{u}..HEAD");
    s.behind = count_or_zero(dir, "HEAD..@{u}");
  }
  return s;
}

Result<std::vector<GitChangedFile>> changes(const std::string& dir) {
  if (!has_git_entry(dir)) return std::vector<GitChangedFile>{};
  const auto quiet = without_filters(dir);
  // The whole tree's diff against HEAD runs beside the listing: every tracked change the listing
  // names is in it, and the two walks of a big tree take the time of one.
  auto whole = std::async(std::launch::async, [&] { return start_git(dir, diff_args({}), true, quiet); });
  auto entries = listing(dir, quiet);
  auto whole_run = whole.get();
  if (!entries) return fail(entries.error());
  std::optional<std::map<std::string, std::string>> batch;
  if (whole_run && whole_run->success) {
    batch.emplace();
    if (!read_numstat_patch(whole_run->out, *batch)) batch.reset();
  }
  if (!batch) {
    std::vector<std::string> tracked;
    for (const auto& e : *entries) {
      if (e.code != "??" && status_letter(e.code) != "I") tracked.push_back(e.path);
    }
    batch = head_diffs(dir, tracked, quiet);
  }
  std::vector<GitChangedFile> out;
  for (auto& e : *entries) {
    GitChangedFile f{e.path, status_letter(e.code), 0, 0, {}};
    if (f.status == "I") continue;
    if (batch && e.code != "??") {
      if (auto it = batch->find(e.path); it != batch->end()) f.diff = std::move(it->second);
      count_lines(f);
      out.push_back(std::move(f));
      continue;
    }
    std::vector<std::string> args = e.code == "??" ? std::vector<std::string>{"diff", "--no-index", "--no-color"}
                                                   : std::vector<std::string>{"diff", "HEAD", "--no-color"};
    args.insert(args.end(), std::begin(kNoDiffPrograms), std::end(kNoDiffPrograms));
    args.push_back("--");
    if (e.code == "??") args.push_back("/dev/null");
    args.push_back(e.path);
    // A diff that finds differences may end with a non-zero code: only its output counts.
    if (auto run = start_git(dir, args, true, quiet)) f.diff = std::move(run->out);
    count_lines(f);
    out.push_back(std::move(f));
  }
  return out;
}

}  // namespace velkor::git
