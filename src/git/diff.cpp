// One file's diff or text: in a commit, in the work tree, at HEAD, and on disk.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "git/git.h"
#include "text/text.h"
#include "platform/files/files.h"
#include "platform/paths/paths.h"

namespace velkor::git {

Result<std::string> commit_diff(const std::string& dir, const std::string& hash, const std::string& file_path) {
  if (!is_commit_hash(hash)) return fail(fmt::format("Invalid commit hash: {}", hash));
  return run_git(dir, {"diff", fmt::format("{}^..{}", hash, hash), "--", file_path}, true);
}

Result<std::string> diff(const std::string& dir, const std::string& path) {
  // No repository test and no exit status: whatever a started git prints is the answer.
  auto run = start_git(dir, {"diff", "--", path}, true);
  if (!run) return fail(run.error());
  return std::string(text::trim(run->out));
}

Result<std::string> show(const std::string& dir, const std::string& path) {
  return run_git(dir, {"show", "HEAD:" + path});
}

Result<std::string> read_file(const std::string& path) {
  auto failed = [](int err) { return fail(fmt::format("Failed to read file: {}", std::strerror(err))); };
  platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return failed(errno);
  std::string content;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n > 0) {
      content.append(buf, static_cast<std::size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      return failed(errno);
    }
  }
  if (platform::utf8_lossy(content) != content) return fail("Failed to read file: stream did not contain valid UTF-8");
  return content;
}

}  // namespace velkor::git
