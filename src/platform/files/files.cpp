/*
 * Reads, creates and replaces files through descriptors, reporting failures as values. Replacement
 * is the centre: replace_file_with lets a callback fill a temporary file beside the target, then
 * renames it over the target, so a reader sees the old content or the new, never a mixture.
 * write_replacing and replace_file are layers over it that supply the bytes and reduce the error.
 * A lock on the temporary file and its age tell a later writer which leftovers it may delete, so
 * the name pattern, the lock and the cleaning must change together.
 */
#include "platform/files/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <string_view>

#include <fmt/format.h>

namespace velkor::platform {

namespace {
std::string errno_text() { return std::strerror(errno); }
}  // namespace

void UniqueFd::reset() {
  if (fd_ >= 0) ::close(fd_);
  // Marks the descriptor as gone, so a second reset cannot close a number the system has since
  // given to another file.
  fd_ = -1;
}

std::expected<void, DirFailure> for_each_dir_entry(const std::string& dir,
                                                   const std::function<bool(const DirEntry&)>& each) {
  UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY));
  if (!fd) return std::unexpected(DirFailure{errno, false});
  DIR* d = ::fdopendir(fd.get());
  if (!d) return std::unexpected(DirFailure{errno, false});
  // From here the directory stream owns the descriptor and closedir closes it. Without the release
  // it would be closed twice; before this point a failure still leaves it to UniqueFd.
  const int dfd = fd.release();
  std::unique_ptr<DIR, decltype(&::closedir)> owned(d, ::closedir);
  for (;;) {
    // readdir answers null both at the end and on an error, and only errno tells them apart. It is
    // cleared on every round because the callback may have left a value in it.
    errno = 0;
    const dirent* ent = ::readdir(d);
    if (!ent) {
      if (errno != 0) return std::unexpected(DirFailure{errno, true});
      return {};
    }
    const char* name = ent->d_name;
    // Skips exactly "." and "..": names such as ".git" or "..x" go to the callback.
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
    // The descriptor passed along is closed when this function returns, so the callback must not
    // keep it. Stopping early counts as success. Some file systems report the type as unknown.
    if (!each(DirEntry{name, ent->d_type, dfd})) return {};
  }
}

mode_t current_umask() {
  // Read, not set: umask() would change it for every thread for a moment.
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // The value is octal: "Umask:" followed by a tab and 0022 gives 18, that is 022. stoul skips
    // the leading white space.
    if (line.starts_with("Umask:")) return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
  }
  // The usual default, for when the status file cannot be read or has no such line.
  return 022;
}

// For "notes.json" this gives ".notes.json.velkor-", to which mkstemp adds six characters, as in
// ".notes.json.velkor-a1B2c3".
std::string temp_prefix(const std::filesystem::path& target) { return "." + target.filename().string() + ".velkor-"; }

namespace {

bool temp_name(std::string_view name, std::string_view prefix) {
  // The six matches the XXXXXX that replace_file_with gives mkstemp. The length is tested first,
  // so the offset into the name stays in range.
  return name.size() == prefix.size() + 6 && name.starts_with(prefix) &&
         std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                     [](unsigned char c) { return std::isalnum(c) != 0; });
}

// The temporary files of one target that a write killed before its rename left in `folder`:
// old enough that their writer had long taken its lock, and not locked now, so no writer holds
// them. Whatever cannot be opened, locked or checked stays.
void remove_stale_temps(const std::filesystem::path& folder, std::string_view prefix) {
  std::error_code ec;
  const auto now = std::chrono::system_clock::now();
  // A folder that cannot be opened sets `ec` and ends the loop at once; passing `ec` to increment
  // keeps a later failure from throwing.
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!temp_name(name, prefix)) continue;
    const std::string path = it->path().string();
    // O_NOFOLLOW refuses a symbolic link under this name, and O_NONBLOCK keeps the open from
    // waiting on a pipe that has no writer.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    if (!fd) continue;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    const auto modified =
        std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
    // Covers the moment between a writer's mkstemp and its flock, when the file exists unlocked. A
    // modification time in the future gives a negative age, so that file stays too.
    if (now - modified < kStaleTempAge) continue;
    // A file system without locks says nothing of a writer: then the file stays.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;
    // Still the file that was locked, not one made under the same name meanwhile.
    struct stat named {};
    if (::lstat(path.c_str(), &named) == 0 && named.st_dev == st.st_dev && named.st_ino == st.st_ino) {
      ::unlink(path.c_str());
    }
  }
}

}  // namespace

// Unlike remove_stale_temps this asks neither for age nor for a lock, so it would also take the
// file of a write in progress. Call it only when none can be under way for that prefix.
void remove_temp_files(const std::filesystem::path& dir, std::string_view prefix) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    std::error_code kind_ec;
    if (temp_name(name, prefix) && it->symlink_status(kind_ec).type() == std::filesystem::file_type::regular) {
      std::error_code rm_ec;
      std::filesystem::remove(it->path(), rm_ec);
    }
  }
}

// Two passes, because a name must have exactly six characters after its prefix:
// ".notes.json.velkor-a1B2c3" has thirteen after ".notes.json.", so the second pass alone would
// miss it.
void remove_own_temp_files(const std::filesystem::path& dir, const std::filesystem::path& target) {
  remove_temp_files(dir, temp_prefix(target));
  remove_temp_files(dir, "." + target.filename().string() + ".");
}

void make_private_dir(const std::filesystem::path& dir) {
  std::error_code ec;
  // Missing parents get the default permissions; only the last directory is made private.
  if (dir.has_parent_path()) std::filesystem::create_directories(dir.parent_path(), ec);
  (void)::mkdir(dir.c_str(), 0700);
  struct stat st {};
  // Reached for a new and an existing directory alike, since the result of mkdir is ignored. Only
  // a directory of our own is narrowed, and the owner's bits stay as they were: 0755 becomes 0700,
  // 0550 becomes 0500.
  if (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & 077) != 0 && st.st_uid == ::geteuid()) {
    (void)::chmod(dir.c_str(), st.st_mode & 0700);
  }
}

void make_private_file(const std::filesystem::path& file) {
  // Creates an empty file when there is none and leaves existing content alone, as nothing
  // truncates it. The mode applies to a new file only, so an existing 0644 is narrowed to 0600
  // below.
  UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600));
  if (!fd) return;
  struct stat st {};
  if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 077) != 0) {
    (void)::fchmod(fd.get(), st.st_mode & 0700);
  }
}

std::expected<std::string, ReadFailure> read_regular_file(const std::filesystem::path& path, std::size_t limit) {
  auto os_failure = [](bool opening) { return std::unexpected(ReadFailure{opening, errno, std::strerror(errno)}); };
  auto too_large = [limit] {
    return std::unexpected(ReadFailure{false, 0, fmt::format("the file is larger than {} MiB", limit >> 20)});
  };
  // Without O_NONBLOCK, opening a named pipe would wait for a writer before the type check could
  // reject it.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd) return os_failure(true);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return os_failure(false);
  if (!S_ISREG(st.st_mode)) {
    // Only a directory has a fitting system error; other kinds answer 0 and the text alone.
    return std::unexpected(ReadFailure{false, S_ISDIR(st.st_mode) ? EISDIR : 0, "not a regular file"});
  }
  if (static_cast<std::uint64_t>(st.st_size) > limit) return too_large();
  std::string content;
  content.reserve(static_cast<std::size_t>(st.st_size));
  char buf[64 * 1024];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return os_failure(false);
    if (n == 0) break;
    // The file may grow while it is read.
    if (content.size() + static_cast<std::size_t>(n) > limit) return too_large();
    content.append(buf, static_cast<std::size_t>(n));
  }
  return content;
}

std::expected<FilePart, ReadFailure> read_regular_file_end(const std::filesystem::path& path, FileEnd end,
                                                           std::size_t n) {
  auto os_failure = [](bool opening) { return std::unexpected(ReadFailure{opening, errno, std::strerror(errno)}); };
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd) return os_failure(true);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return os_failure(false);
  if (!S_ISREG(st.st_mode)) {
    return std::unexpected(ReadFailure{false, S_ISDIR(st.st_mode) ? EISDIR : 0, "not a regular file"});
  }
  const auto size = static_cast<std::uint64_t>(st.st_size);
  FilePart part;
  // With 100 bytes and n = 30, `whole` is false and a Tail read starts at offset 70, a Head read
  // at 0. With n = 100 or more the whole file is read from 0, whichever end was asked for.
  part.whole = size <= n;
  off_t offset = 0;
  if (!part.whole && end == FileEnd::Tail) offset = static_cast<off_t>(size - n);
  part.bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(size, n)));
  std::size_t got = 0;
  while (got < part.bytes.size()) {
    ssize_t r = ::pread(fd.get(), part.bytes.data() + got, part.bytes.size() - got, offset + static_cast<off_t>(got));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return os_failure(false);
    if (r == 0) break;  // the file shrank while it was read
    got += static_cast<std::size_t>(r);
  }
  // Cuts off the zero bytes that were never filled when the file ended early.
  part.bytes.resize(got);
  return part;
}

std::string os_error(int error) { return fmt::format("{} (os error {})", std::strerror(error), error); }

std::expected<void, ReplaceFailure> replace_file_with(const std::filesystem::path& requested,
                                                      const std::function<Result<void>(int fd)>& fill,
                                                      mode_t new_file_mode, ExistingMode existing) {
  auto refused = [](bool creating, int error, std::string reason) {
    return std::unexpected(ReplaceFailure{creating, error, std::move(reason)});
  };
  std::error_code ec;
  std::filesystem::path target = requested;
  // Follows the link first, because a rename onto the link would replace the link itself and leave
  // the file it points to unchanged.
  if (std::filesystem::is_symlink(target, ec)) {
    target = std::filesystem::weakly_canonical(target, ec);
    if (ec) return refused(true, ec.value(), ec.message());
  }
  mode_t mode = new_file_mode;
  struct stat st {};
  if (::stat(target.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) return refused(true, S_ISDIR(st.st_mode) ? EISDIR : 0, "not a regular file");
    // Keeps the permission bits with setuid, setgid and sticky, without the file type bits.
    if (existing == ExistingMode::keep) mode = st.st_mode & 07777;
  }
  auto folder = target.parent_path();
  // A bare name such as "a.txt" has no parent path, which stands for the current directory.
  if (folder.empty()) folder = ".";
  const std::string prefix = temp_prefix(target);
  remove_stale_temps(folder, prefix);
  // In the target's own folder, since a rename is atomic only within one file system. mkstemp
  // writes the chosen name back into this string.
  std::string temp = (folder / (prefix + "XXXXXX")).string();
  UniqueFd fd(::mkstemp(temp.data()));
  if (!fd) return refused(true, errno, errno_text());
  // Held until the descriptor closes just before the rename: the sign that this file is being
  // written, which a later writer's cleaning respects. Where locks are refused the file is
  // still only removed by a cleaner that can lock it, so nothing is lost by going on.
  (void)::flock(fd.get(), LOCK_EX | LOCK_NB);

  std::optional<ReplaceFailure> failed;
  // Keeps the first failure only. It reads errno, so it must run directly after the call it
  // judges.
  auto os_step = [&](bool ok) {
    if (!ok && !failed) failed = ReplaceFailure{false, errno, errno_text()};
  };
  if (auto r = fill(fd.get()); !r) failed = ReplaceFailure{false, 0, r.error()};
  if (!failed) os_step(::fchmod(fd.get(), mode) == 0);
  // Before the rename, so that after a crash the target's name does not lead to content that had
  // not reached the disk.
  if (!failed) os_step(::fsync(fd.get()) == 0);
  // Runs after a failure too. The release keeps UniqueFd from closing the number again.
  int closed = ::close(fd.release());
  if (!failed) os_step(closed == 0);
  if (!failed) os_step(::rename(temp.c_str(), target.c_str()) == 0);
  if (failed) {
    ::unlink(temp.c_str());
    return std::unexpected(std::move(*failed));
  }
  return {};
}

std::expected<void, WriteFailure> write_replacing(const std::filesystem::path& target,
                                                  std::span<const std::uint8_t> data, mode_t new_file_mode,
                                                  ExistingMode existing) {
  // Carries the errno out of the callback, whose Result holds only a text; replace_file_with
  // reports a callback failure with error 0.
  int write_error = 0;
  auto written = replace_file_with(
      target,
      [&](int fd) -> Result<void> {
        while (!data.empty()) {
          ssize_t n = ::write(fd, data.data(), data.size());
          if (n < 0 && errno == EINTR) continue;
          if (n < 0) {
            write_error = errno;
            return fail(std::strerror(errno));
          }
          // A write may take only part: of 10000 bytes with 4096 written, 5904 remain for the next
          // round.
          data = data.subspan(static_cast<std::size_t>(n));
        }
        return {};
      },
      new_file_mode, existing);
  if (written) return {};
  int error = write_error ? write_error : written.error().error;
  return std::unexpected(WriteFailure{error, write_error ? std::strerror(write_error) : written.error().reason});
}

Result<void> replace_file(const std::filesystem::path& target, std::span<const std::uint8_t> data, mode_t new_file_mode,
                          ExistingMode existing) {
  auto written = write_replacing(target, data, new_file_mode, existing);
  if (!written) return fail(std::move(written.error().reason));
  return {};
}

std::expected<void, int> create_new_file(const std::filesystem::path& path, std::string_view data, mode_t mode) {
  // O_EXCL makes an existing name fail with EEXIST, so nothing is overwritten. The umask reduces
  // `mode` here, unlike in replace_file_with, where fchmod sets it exactly.
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!fd) return std::unexpected(errno);
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd.get(), data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that takes nothing is an error too, or the loop might never end. The number is
      // saved before close and unlink, which may change errno.
      const int error = n < 0 ? errno : EIO;
      fd.reset();
      ::unlink(path.c_str());
      return std::unexpected(error);
    }
    done += static_cast<std::size_t>(n);
  }
  // Some file systems report a failed write only at close, so this counts as a failure and the
  // file is removed.
  if (::close(fd.release()) != 0) {
    const int error = errno;
    ::unlink(path.c_str());
    return std::unexpected(error);
  }
  return {};
}

}  // namespace velkor::platform
