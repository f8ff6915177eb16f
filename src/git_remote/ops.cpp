// The git panel's history, write and read operations on a repository on an SSH host, each a few
// runs of the frame; and the two that run a line of their own, the file read and the scan.
#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "git_remote/git_remote.h"
#include "git_remote/run.h"
#include "platform/paths/paths.h"
#include "text/text.h"

namespace velkor::git_remote {

namespace {

std::string trimmed(std::string_view s) { return std::string(text::trim(s)); }

// The refusals read as local git's, so the panel shows one text whichever side it works on.
std::string invalid_hash(const std::string& hash) { return fmt::format("Invalid commit hash: {}", hash); }

}  // namespace

// ---- history ------------------------------------------------------------------------------------

Result<std::string> log(SftpState& state, const Target& target, const std::string& repo,
                        std::optional<std::uint32_t> max_count) {
  return run_remote_git_cmd(state, target, repo,
                            quiet({"log", "--oneline", "-n", std::to_string(max_count.value_or(20))}));
}

Result<std::string> log_graph(SftpState& state, const Target& target, const std::string& repo,
                              std::optional<std::uint32_t> max_count) {
  return run_remote_git_cmd(
      state, target, repo,
      quiet({"log", "--all", fmt::format("--max-count={}", max_count.value_or(50)), "--oneline", "--graph"}));
}

Result<std::vector<RemoteGitCommitEntry>> log_detail(SftpState& state, const Target& target, const std::string& repo,
                                                     std::optional<std::uint32_t> max_count) {
  auto out = run_remote_git_cmd(state, target, repo,
                                quiet({"log", "--all", fmt::format("--max-count={}", max_count.value_or(50)),
                                       std::string(git::kCommitLineFormat)}));
  if (!out) return fail(out.error());
  return git::parse_commit_lines(*out);
}

Result<RemoteGitCommitDetail> commit_detail(SftpState& state, const Target& target, const std::string& repo,
                                            const std::string& hash) {
  // A "hash" such as "--output=~/x" would have git write a file on the host.
  if (!git::is_commit_hash(hash)) return fail(invalid_hash(hash));
  // As local git reads it: "--" so that a file named like the hash cannot make it ambiguous, and
  // NUL-separated numbers so that paths come out as stored, blanks and all.
  auto header =
      run_remote_git_cmd(state, target, repo, quiet({"log", "-1", hash, "--format=%H||%an||%ae||%ai||%s||%D", "--"}));
  if (!header) return fail(header.error());
  auto f = git::split_fields(text::trim(*header), "||", 6);
  f.resize(6);
  RemoteGitCommitDetail d{std::string(f[0]),
                          std::string(f[1]),
                          std::string(f[2]),
                          std::string(f[3]),
                          std::string(f[4]),
                          std::string(f[5]),
                          {}};
  auto numstat = run_remote_git_cmd(
      state, target, repo,
      quiet({"diff-tree", "--no-ext-diff", "--no-textconv", "--no-commit-id", "-r", "-c", "--numstat", "-z", hash}));
  if (!numstat) return fail(numstat.error());
  d.files = git::parse_numstat_z(*numstat);
  auto letters = run_remote_git_cmd(state, target, repo,
                                    quiet({"diff-tree", "--no-ext-diff", "--no-textconv", "--no-commit-id", "-r", "-c",
                                           "--name-status", "-z", hash}));
  if (!letters) return fail(letters.error());
  git::apply_name_status_z(d.files, *letters);
  return d;
}

Result<std::string> commit_diff(SftpState& state, const Target& target, const std::string& repo,
                                const std::string& hash, const std::string& file_path) {
  if (!git::is_commit_hash(hash)) return fail(invalid_hash(hash));
  return run_remote_git_cmd(state, target, repo,
                            quiet({"--literal-pathspecs", "diff", "--no-ext-diff", "--no-textconv",
                                   fmt::format("{}^..{}", hash, hash), "--", file_path}));
}

// ---- writes -------------------------------------------------------------------------------------

namespace {

Result<std::string> write_step(SftpState& state, RemoteGitCache& cache, const Target& target, const std::string& repo,
                               const std::vector<std::string>& args) {
  auto out = run_remote_git_cmd(state, target, repo, args);
  if (out) cache.invalidate_all();
  return out;
}

}  // namespace

Result<std::string> pull(SftpState& state, RemoteGitCache& cache, const Target& target, const std::string& repo) {
  return write_step(state, cache, target, repo, {"pull"});
}

Result<std::string> push(SftpState& state, RemoteGitCache& cache, const Target& target, const std::string& repo) {
  return write_step(state, cache, target, repo, {"push"});
}

Result<std::string> switch_branch(SftpState& state, RemoteGitCache& cache, const Target& target,
                                  const std::string& repo, const std::string& branch) {
  if (branch.starts_with('-')) return fail(fmt::format("Invalid branch name: {}", branch));
  // The "--" makes git read the name as a branch only: a file of that name is never checked out
  // over its changes.
  return write_step(state, cache, target, repo, {"checkout", branch, "--"});
}

Result<std::string> commit(SftpState& state, RemoteGitCache& cache, const Target& target, const std::string& repo,
                           const std::string& message) {
  auto added = run_remote_git_cmd(state, target, repo, {"add", "-A"});
  if (!added) return fail(added.error());
  auto committed = run_remote_git_cmd(state, target, repo, {"commit", "-m", message});
  if (!committed) return fail(committed.error());
  cache.invalidate_all();
  return trimmed(*added) + "\n" + trimmed(*committed);
}

Result<std::string> sync(SftpState& state, RemoteGitCache& cache, const Target& target, const std::string& repo) {
  auto pulled = run_remote_git_cmd(state, target, repo, {"pull", "--rebase"});
  if (!pulled) {
    // Pushing over a failed pull would publish a state nobody meant to publish.
    cache.invalidate_all();
    return fail(fmt::format("Pull: {}", pulled.error()));
  }
  auto pushed = run_remote_git_cmd(state, target, repo, {"push"});
  cache.invalidate_all();
  if (!pushed) return fail(fmt::format("{}\nPush: {}", trimmed(*pulled), pushed.error()));
  return trimmed(*pulled) + "\n" + trimmed(*pushed);
}

Result<std::string> remote_url(SftpState& state, const Target& target, const std::string& repo) {
  auto out = run_remote_git_cmd(state, target, repo, quiet({"remote", "get-url", "origin"}));
  if (!out) return fail(out.error());
  return trimmed(*out);
}

// ---- reads --------------------------------------------------------------------------------------

Result<std::vector<std::string>> branch_list(SftpState& state, const Target& target, const std::string& repo) {
  auto out = run_remote_git_cmd(state, target, repo, quiet({"branch", "--format=%(refname:short)"}));
  if (!out) return fail(out.error());
  std::vector<std::string> names;
  for (auto line : git::split_lines(*out, false)) {
    if (auto name = text::trim(line); !name.empty()) names.emplace_back(name);
  }
  return names;
}

Result<std::string> show(SftpState& state, const Target& target, const std::string& repo,
                         const std::string& file_path) {
  return run_remote_git_cmd(state, target, repo, quiet({"show", "--no-textconv", "HEAD:" + file_path}));
}

Result<std::string> diff(SftpState& state, const Target& target, const std::string& repo,
                         const std::string& file_path) {
  // After "--" the path is only ever a path: "--output=~/y" writes nothing, and a file deleted
  // from the work tree shows its deletion instead of being refused as an unknown revision.
  return run_remote_git_cmd(state, target, repo,
                            quiet({"--literal-pathspecs", "diff", "--no-ext-diff", "--no-textconv", "--", file_path}));
}

Result<bool> detect(SftpState& state, const Target& target, const std::string& path) {
  auto out = run_remote_git_cmd(state, target, path, quiet({"rev-parse", "--git-dir"}));
  if (!out) return fail(out.error());
  return !text::trim(*out).empty();
}

namespace {

// The read and the scan run their own line, whatever its exit status; their output failures read
// "Read failed: {e}". Like every run, one more try only when a dead cached session never took it.
Result<std::string> own_line(SftpState& state, const Target& target, const std::string& line, std::size_t max_output) {
  auto t = transport(state, target, line, max_output, "Read failed");
  if (!t.output && t.dead_cached_session) t = transport(state, target, line, max_output, "Read failed");
  if (!t.output) return fail(std::move(*t.failure));
  return std::move(t.output->out);
}

}  // namespace

namespace {

// UTF-8 checked a piece at a time: a character the end of a piece cuts is completed from the next.
class Utf8Pieces {
 public:
  void feed(std::string_view p) {
    if (!ok_) return;
    if (held_ > 0) {
      unsigned char c[4];
      std::memcpy(c, held_bytes_, held_);
      const std::size_t take = std::min<std::size_t>(4 - held_, p.size());
      std::memcpy(c + held_, p.data(), take);
      std::size_t len = 0;
      switch (text::utf8_step(c, held_ + take, len)) {
        case text::Utf8Step::Char:
          p.remove_prefix(len - held_);
          held_ = 0;
          break;
        case text::Utf8Step::Invalid: ok_ = false; return;
        case text::Utf8Step::Incomplete:
          std::memcpy(held_bytes_, c, held_ + take);
          held_ += take;
          return;
      }
    }
    // The piece's last character may run on into the next piece.
    const auto* b = reinterpret_cast<const unsigned char*>(p.data());
    std::size_t cut = p.size();
    for (std::size_t back = 1; back <= 3 && back <= p.size(); ++back) {
      if ((b[p.size() - back] & 0xC0) == 0x80) continue;
      std::size_t len = 0;
      if (text::utf8_step(b + p.size() - back, back, len) == text::Utf8Step::Incomplete) cut = p.size() - back;
      break;
    }
    if (!text::is_utf8(p.substr(0, cut))) {
      ok_ = false;
      return;
    }
    held_ = p.size() - cut;
    std::memcpy(held_bytes_, b + cut, held_);
  }
  bool whole() const { return ok_ && held_ == 0; }

 private:
  bool ok_ = true;
  unsigned char held_bytes_[4] = {};
  std::size_t held_ = 0;
};

}  // namespace

Result<void> read_file_pieces(SftpState& state, const Target& target, const std::string& file_path,
                              const sftp::OutputPieces& piece) {
  // A missing or unreadable file answers its empty output, as the panel expects of a file that
  // is not there yet. The text goes over the account's libssh connection, on which the same
  // bytes cost 1.6 times less CPU than on the libssh2 session (docs/DESIGN.md, "The SFTP
  // sessions"); the same re-run rule as every run (a run that never started handed on nothing).
  const std::string line = "cat " + shell_path_word(file_path);
  Utf8Pieces utf8;
  const sftp::OutputPieces checked = [&](std::string_view p) {
    utf8.feed(p);
    piece(p);
  };
  auto read = [&] {
    return judge(state, target, sftp::exec_bulk(state, target, line, kMaxReadFile, checked), "Read failed");
  };
  auto t = read();
  if (!t.output && t.dead_cached_session) t = read();
  if (!t.output) return fail(std::move(*t.failure));
  if (!utf8.whole()) return fail("Read failed: stream did not contain valid UTF-8");
  return {};
}

Result<std::string> read_file(SftpState& state, const Target& target, const std::string& file_path) {
  std::string out;
  auto r = read_file_pieces(state, target, file_path, [&](std::string_view p) { out.append(p); });
  if (!r) return fail(std::move(r.error()));
  return out;
}

std::string normalize_base(std::string_view base) {
  std::string out;
  for (char c : base) {
    if (c == '/' && !out.empty() && out.back() == '/') continue;
    out += c;
  }
  while (!out.empty() && out.back() == '/') out.pop_back();
  return out.empty() ? "/" : out;
}

std::string scan_script(std::string_view base) {
  // The base as given is what the answer shows; cd gets it as "./-..." when it begins with "-".
  std::string cd_target = base.starts_with('-') ? "./" + std::string(base) : std::string(base);
  return fmt::format(
      "BASE={} && cd {} 2>/dev/null && {{ [ -d .git ] && printf '%s\\n' \"$BASE\"; "
      "for d in */; do [ -d \"$d/.git\" ] && printf '%s\\n' \"$BASE/$d\"; done; }}",
      text::shell_quote(base), text::shell_quote(cd_target));
}

Result<std::vector<std::string>> scan_repos(SftpState& state, const Target& target, const std::string& base_path) {
  auto out = own_line(state, target, scan_script(normalize_base(base_path)), sftp::kMaxExecOutput);
  if (!out) return fail(out.error());
  std::string text = platform::utf8_lossy(*out);
  std::vector<std::string> found;
  for (auto line : git::split_lines(text, false)) {
    auto t = text::trim(line);
    while (t.ends_with('/')) t.remove_suffix(1);
    if (!t.empty()) found.emplace_back(t);
  }
  return found;
}

}  // namespace velkor::git_remote
