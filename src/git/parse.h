#pragma once
// Readers of git's output that the local and the remote git commands share: the status letter
// of a short-status code, the short-status listing in its NUL-separated form, the commit lines
// of the structured history, the numstat lines of a commit, and owner/repo from an origin URL.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velkor::git {

// One commit of the structured history; every field as git printed it.
struct GitCommitEntry {
  std::string hash;
  std::string parents;
  std::string author;
  std::string email;
  std::string date;
  std::string message;
  std::string refs;
};

// One changed file of a commit.
struct GitCommitFile {
  std::string path;
  std::string change_type;
  std::int32_t insertions = 0;
  std::int32_t deletions = 0;
};

// The format whose lines `parse_commit_lines` reads.
inline constexpr std::string_view kCommitLineFormat = "--format=%H||%P||%an||%ae||%ai||%s||%D";

// A signed 32-bit decimal: an optional "+" or "-", then digits only, within range.
std::optional<std::int32_t> parse_i32(std::string_view text);

// `text` split at "\n" (a "\r" before it dropped with it). With `skip_empty`, lines of length
// zero are left out.
std::vector<std::string_view> split_lines(std::string_view text, bool skip_empty);

// `text` split at each `sep` from the left into at most `max` pieces, the last keeping the rest.
std::vector<std::string_view> split_fields(std::string_view text, std::string_view sep, std::size_t max);

// The status letter of a two-character short-status code: "??" U, "!!" I, M/A/D/R/C from the
// codes where one column is blank (and "AM", "MM"), any other code itself, trimmed.
std::string status_letter(std::string_view code);

// One entry of `git status --porcelain -z`: the two-character code, the path, and for a rename
// or copy the path it came from. Paths are exactly as stored (no quoting, no trimming).
struct PorcelainEntry {
  std::string code;
  std::string path;
  std::optional<std::string> orig_path;
};
std::vector<PorcelainEntry> parse_porcelain_z(std::string_view text);

// Commits from lines in the form of `kCommitLineFormat`: each non-empty line split at "||" into
// at most seven pieces (hash, parents, author, email, date, message, refs), missing ones empty.
std::vector<GitCommitEntry> parse_commit_lines(std::string_view text);

// "D" when only lines were removed, "A" when only lines were added, else "M".
std::string change_type(std::int32_t insertions, std::int32_t deletions);

// Files from numstat lines ("added deleted path"): split at runs of Unicode white space, lines
// with fewer than three parts skipped, counts that do not read as numbers ("-" of a binary file)
// 0, the path rebuilt from the remaining parts joined with single blanks.
std::vector<GitCommitFile> parse_numstat_lines(std::string_view text);

// Files from `--numstat -z` output: "added\tdeleted\tpath\0" per file, or for a rename
// "added\tdeleted\t\0old\0new\0" (the new path is kept). Paths come out exactly as stored.
std::vector<GitCommitFile> parse_numstat_z(std::string_view text);

// Sets each file's change type to its letter in `--name-status -z` output ("M\0path\0", "R100\0old\0new\0",
// "MM\0path\0" for a merge), as `git show --name-status` prints it; a file the listing does not name
// keeps the type its counts gave it.
void apply_name_status_z(std::vector<GitCommitFile>& files, std::string_view text);

// Owner and repo from a remote URL: "[user@]host:owner/repo[/...]" gives its first two pieces,
// "scheme://host/.../owner/repo" its last two; ".git" endings are removed from repo. A local
// path or file:// URL names no owner.
std::optional<std::string> parse_remote_owner_repo(std::string_view url);

}  // namespace velkor::git
