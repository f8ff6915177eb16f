// Reading, writing, creating, removing, renaming and copying files and folders.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <span>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "explorer/explorer.h"
#include "explorer/make_dirs.h"
#include "platform/files/files.h"
#include "text/text.h"

namespace velkor::explorer {

namespace fs = std::filesystem;

namespace {

std::unexpected<std::string> os_failure(int err = errno) { return fail(platform::os_error(err)); }

constexpr const char* kNotAFile = "the source path is neither a regular file nor a symlink to a regular file";

// One file's content (a link's target) to `to`, which is created or truncated and takes the
// source's permission bits.
Result<void> copy_file(const std::string& from, const std::string& to) {
  // Not blocking: a FIFO would otherwise wait for a writer before it could be refused.
  platform::UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!in) return os_failure();
  struct stat st {};
  if (::fstat(in.get(), &st) != 0) return os_failure();
  if (!S_ISREG(st.st_mode)) return fail(kNotAFile);
  ::fcntl(in.get(), F_SETFL, ::fcntl(in.get(), F_GETFL) & ~O_NONBLOCK);
  const mode_t perm = st.st_mode & 07777;
  // Opening the destination empties it: were it the source (by another name, a link), nothing
  // would be left to copy.
  struct stat dst {};
  if (::stat(to.c_str(), &dst) == 0 && dst.st_dev == st.st_dev && dst.st_ino == st.st_ino) {
    return fail(fmt::format("Cannot copy the file {} onto itself: {} is the same file", from, to));
  }
  platform::UniqueFd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, perm));
  if (!out) return os_failure();
  if (::fchmod(out.get(), perm) != 0) return os_failure();
  bool plain = false;
  for (;;) {
    if (!plain) {
      ssize_t n = ::copy_file_range(in.get(), nullptr, out.get(), nullptr, std::size_t{1} << 30, 0);
      if (n > 0) continue;
      if (n == 0) break;
      if (errno == EINTR) continue;
      if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) return os_failure();
      plain = true;
    }
    char buf[128 * 1024];
    ssize_t n = ::read(in.get(), buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_failure();
    }
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(out.get(), buf + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return os_failure();
      done += w;
    }
  }
  if (::close(out.release()) != 0) return os_failure();
  return {};
}

bool is_folder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Whether `inner` is `outer` or lies below it, both made absolute with links resolved as far as
// they exist.
bool is_within(const std::string& inner, const std::string& outer) {
  std::error_code ec;
  fs::path o = fs::canonical(outer, ec);
  if (ec) return false;
  fs::path i = fs::weakly_canonical(fs::absolute(inner, ec), ec);
  if (ec) return false;
  auto oi = o.begin(), ii = i.begin();
  for (; oi != o.end(); ++oi, ++ii) {
    if (oi->empty()) continue;  // the empty name a trailing "/" leaves
    if (ii == i.end() || *oi != *ii) return false;
  }
  return true;
}

}  // namespace

int make_dirs(const fs::path& path) {
  if (path.empty()) return 0;
  if (::mkdir(path.c_str(), 0777) == 0) return 0;
  int err = errno;
  struct stat st {};
  if (err == EEXIST) return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? 0 : EEXIST;
  if (err != ENOENT) return err;
  fs::path parent = path.parent_path();
  if (parent == path || parent.empty()) return err;
  if (int e = make_dirs(parent)) return e;
  if (::mkdir(path.c_str(), 0777) == 0) return 0;
  err = errno;
  if (err == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return 0;
  return err;
}

Result<std::string> read_file(const std::string& path) {
  auto content = platform::read_regular_file(path, kMaxReadBytes);
  if (!content) {
    const auto& f = content.error();
    return fail(f.error != 0 ? platform::os_error(f.error) : f.reason);
  }
  if (!text::is_utf8(*content)) return fail("stream did not contain valid UTF-8");
  return std::move(*content);
}

void to_json(Json& j, const FileStamp& s) {
  // As a string: nanoseconds since 1970 are past the integers a page's number holds exactly.
  j = Json{{"isDir", s.is_dir}, {"size", s.size}, {"modifiedNs", std::to_string(s.modified_ns)}};
}

Result<std::optional<FileStamp>> stat_path(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return std::optional<FileStamp>{};
    return os_failure();
  }
  return FileStamp{
      .is_dir = S_ISDIR(st.st_mode),
      .size = static_cast<std::uint64_t>(st.st_size),
      .modified_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
  };
}

Result<void> write_file(const std::string& path, const std::string& content) {
  auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(content.data()), content.size());
  auto r = platform::write_replacing(path, bytes, 0666 & ~platform::current_umask());
  if (!r) return fail(r.error().error != 0 ? platform::os_error(r.error().error) : r.error().reason);
  return {};
}

Result<void> create_file(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return fail("File already exists");
  platform::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666));
  if (!fd) return os_failure();
  return {};
}

Result<void> create_folder(const std::string& path) {
  if (int err = make_dirs(path)) return os_failure(err);
  return {};
}

Result<void> delete_path(const std::string& path, bool is_dir) {
  if (!is_dir) {
    if (::unlink(path.c_str()) != 0) return os_failure();
    return {};
  }
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return os_failure();
  // A link given as the folder goes itself; a file is not a folder.
  if (S_ISLNK(st.st_mode)) return ::unlink(path.c_str()) == 0 ? Result<void>{} : os_failure();
  if (!S_ISDIR(st.st_mode)) return os_failure(ENOTDIR);
  // A link inside is removed, never followed.
  std::error_code ec;
  fs::remove_all(path, ec);
  if (ec) return os_failure(ec.value());
  return {};
}

Result<void> rename_path(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return os_failure();
  return {};
}

namespace {

// One thing to make at the destination, found by the walk before anything is written.
struct CopyStep {
  std::string from;
  std::string to;
  bool dir = false;
};

// The whole source, folder by folder, every entry checked as a copy would take it: a folder is
// made, a file or a link to a file copied; anything else (a link to a folder, a FIFO, a device,
// a dangling link) fails the copy here, while nothing has been written yet.
Result<void> plan_copy(const std::string& source, const std::string& destination, std::vector<CopyStep>& steps) {
  struct Entry {
    std::string name;
    bool link = false;
    mode_t type = 0;  // of what a link names
  };
  std::vector<Entry> entries;
  int stat_error = 0;
  auto read = platform::for_each_dir_entry(source, [&](const platform::DirEntry& ent) {
    const char* name = ent.name.data();
    struct stat st {};
    bool link = false;
    if (::fstatat(ent.dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        ((link = S_ISLNK(st.st_mode)) && ::fstatat(ent.dir_fd, name, &st, 0) != 0)) {
      stat_error = errno;
      return false;
    }
    entries.push_back({name, link, static_cast<mode_t>(st.st_mode & S_IFMT)});
    return true;
  });
  if (!read) return os_failure(read.error().error);
  if (stat_error != 0) return os_failure(stat_error);
  for (const auto& [name, link, type] : entries) {
    std::string from = (fs::path(source) / name).string();
    std::string to = (fs::path(destination) / name).string();
    // A link to a folder would copy that folder whole (a link to an ancestor, for ever); a link
    // to a file is copied as the file.
    if (type == S_IFDIR && !link) {
      steps.push_back({from, to, true});
      if (auto r = plan_copy(from, to, steps); !r) return r;
    } else if (type == S_IFREG) {
      steps.push_back({from, to, false});
    } else {
      return fail(kNotAFile);
    }
  }
  return {};
}

bool exists_entry(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

Result<void> copy_dir_recursive(const std::string& source, const std::string& destination) {
  std::vector<CopyStep> steps;
  if (auto planned = plan_copy(source, destination, steps); !planned) return planned;
  // What this copy made, so that a copy that fails after all (the source changed meanwhile, a
  // full disk) takes it away again. Files it replaced in a merge cannot be given back.
  std::vector<std::string> made_files;
  std::vector<std::string> made_dirs;
  auto undo = [&](std::unexpected<std::string> failure) -> Result<void> {
    for (auto it = made_files.rbegin(); it != made_files.rend(); ++it) ::unlink(it->c_str());
    for (auto it = made_dirs.rbegin(); it != made_dirs.rend(); ++it) ::rmdir(it->c_str());
    return failure;
  };
  // The destination's missing folders, outermost first, so that they go too.
  std::vector<std::string> missing;
  for (fs::path at = destination; !at.empty() && !exists_entry(at.string()); at = at.parent_path()) {
    missing.insert(missing.begin(), at.string());
    if (at == at.parent_path()) break;
  }
  made_dirs = std::move(missing);
  if (int err = make_dirs(destination)) return undo(os_failure(err));
  for (const auto& step : steps) {
    const bool existed = exists_entry(step.to);
    if (step.dir) {
      if (int err = make_dirs(step.to)) return undo(os_failure(err));
      if (!existed) made_dirs.push_back(step.to);
      continue;
    }
    auto copied = copy_file(step.from, step.to);
    if (!existed && exists_entry(step.to)) made_files.push_back(step.to);
    if (!copied) return undo(std::unexpected(std::move(copied.error())));
  }
  return {};
}

Result<void> copy_path(const std::string& source, const std::string& destination) {
  if (!is_folder(source)) return copy_file(source, destination);
  // Copied into itself, the copy would keep finding the folders it has just made.
  if (is_within(destination, source)) {
    return fail(fmt::format("Cannot copy the folder {} into itself: {} is inside it", source, destination));
  }
  return copy_dir_recursive(source, destination);
}

}  // namespace velkor::explorer
