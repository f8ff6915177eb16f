// One file's diff or text: in a commit, in the work tree, at HEAD, and on disk.
#include <cstring>

#include <fmt/format.h>

#include "git/git.h"
#include "text/text.h"
#include "platform/files/files.h"
#include "platform/paths/paths.h"

namespace velkor::git {

Result<std::string> commit_diff(const std::string& dir, const std::string& hash, const std::string& file_path) {
  if (!is_commit_hash(hash)) return fail(fmt::format("Invalid commit hash: {}", hash));
  return run_git(dir, {"diff", "--no-ext-diff", "--no-textconv", fmt::format("{}^..{}", hash, hash), "--", file_path},
                 true);
}

Result<std::string> diff(const std::string& dir, const std::string& path) {
  // No repository test and no exit status: whatever a started git prints is the answer.
  auto run = start_git(dir, {"diff", "--no-ext-diff", "--no-textconv", "--", path}, true, without_filters(dir));
  if (!run) return fail(run.error());
  return std::string(text::trim(run->out));
}

Result<std::string> show(const std::string& dir, const std::string& path) {
  return run_git(dir, {"show", "--no-textconv", "HEAD:" + path});
}

// Regular files only, with the cap of every whole-file read: /dev/zero would be read until the
// memory runs out, and a FIFO would hold up the sync lane until a writer came.
Result<std::string> read_file(const std::string& path) {
  auto content = platform::read_regular_file(path);
  if (!content) {
    const auto& e = content.error();
    return fail(fmt::format("Failed to read file: {}", e.error != 0 ? std::strerror(e.error) : e.reason));
  }
  if (!text::is_utf8(*content)) {
    return fail("Failed to read file: stream did not contain valid UTF-8");
  }
  return std::move(*content);
}

}  // namespace velkor::git
