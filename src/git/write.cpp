// The commands that change a local repository: staging, commit, pull, push and sync.
#include <fmt/format.h>

#include "git/git.h"
#include "text/text.h"

namespace velkor::git {

namespace {

std::vector<std::string> with_paths(std::vector<std::string> args, const std::vector<std::string>& paths) {
  args.insert(args.end(), paths.begin(), paths.end());
  return args;
}

bool refused(const std::string& e) {
  return e.find("403") != std::string::npos || e.find("denied") != std::string::npos ||
         e.find("Permission") != std::string::npos;
}

// The newest stash entry's commit, none when the stash list is empty.
std::optional<std::string> stash_top(const std::string& dir) {
  auto top = run_git(dir, {"rev-parse", "-q", "--verify", "refs/stash"});
  if (!top || top->empty()) return std::nullopt;
  return *top;
}

// Brings back the entry the sync made. It is popped only while it is still the newest one, so
// that an entry of the user's own is never applied in its place.
Result<void> pop_own(const std::string& dir, const std::string& own) {
  if (stash_top(dir) != own) return fail("Stash pop failed: the automatic stash is no longer the newest entry");
  auto popped = start_git(dir, {"stash", "pop"}, false, user_action());
  if (!popped) return fail(fmt::format("Stash pop failed: {}", popped.error()));
  if (popped->success) return {};
  // A conflict is told on standard output, with the note that the entry is kept.
  auto why = text::trim(popped->err);
  if (why.empty()) why = text::trim(popped->out);
  return fail(fmt::format("Stash pop failed: {}", why));
}

}  // namespace

Result<std::string> add(const std::string& dir, const std::vector<std::string>& paths) {
  return run_git(dir, with_paths({"add", "--"}, paths), true, user_action());
}

Result<std::string> unstage(const std::string& dir, const std::vector<std::string>& paths) {
  return run_git(dir, with_paths({"reset", "-q", "HEAD", "--"}, paths), true, user_action());
}

Result<GitCommitResult> commit(const std::string& dir, const std::string& message, bool staged_only) {
  // A caller that shows the index lets the user leave files out; only then is it taken as it is.
  if (!staged_only) {
    if (auto staged = run_git(dir, {"add", "-A"}, false, user_action()); !staged) return fail(staged.error());
  }
  auto run = start_git(dir, {"commit", "-m", message}, false, user_action());
  if (!run) return fail(run.error());
  if (!run->success) return GitCommitResult{false, std::string(text::trim(run->err)), std::nullopt};
  GitCommitResult r{true, std::string(text::trim(run->out)), std::nullopt};
  if (auto head = run_git(dir, {"rev-parse", "HEAD"}); head && is_commit_hash(*head)) r.commit_hash = *head;
  return r;
}

Result<std::string> pull(const std::string& dir) { return run_git(dir, {"pull"}, false, user_action()); }

Result<std::string> push(const std::string& dir) { return run_git(dir, {"push"}, false, user_action()); }

Result<std::string> sync(const std::string& dir) {
  // Whether a stash entry was made is read from git's exit status and the stash list, never from
  // its (translated) messages.
  auto before = stash_top(dir);
  std::optional<std::string> stashed;
  if (run_git(dir, {"stash", "-u", "--message", std::string(kAutoStashMessage)}, false, user_action())) {
    auto after = stash_top(dir);
    if (after && after != before) stashed = after;
  }

  if (auto pulled = run_git(dir, {"pull", "--rebase"}, false, user_action()); !pulled) {
    if (stashed) (void)pop_own(dir, *stashed);
    return fail(fmt::format("Pull failed: {}", pulled.error()));
  }

  auto ahead = run_git(dir, {"rev-list", "--count", "@{u}..HEAD", "--"});
  auto count = ahead ? parse_i32(*ahead) : std::nullopt;
  if (count && *count >= 1) {
    if (auto pushed = run_git(dir, {"push"}, false, user_action()); !pushed) {
      auto popped = stashed ? pop_own(dir, *stashed) : Result<void>{};
      if (!refused(pushed.error())) return fail(fmt::format("Push failed: {}", pushed.error()));
      if (!popped) return fail(popped.error());
      return std::string("Pull completed (repo is read-only, push skipped)");
    }
  }

  if (stashed) {
    if (auto popped = pop_own(dir, *stashed); !popped) return fail(popped.error());
  }
  return std::string("Sync completed");
}

}  // namespace velkor::git
