#pragma once
// File-system steps several modules share: an owned descriptor, and replacing a file so that a
// reader sees either the old contents or the whole new ones.
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "bridge/result.h"

namespace velkor::platform {

class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  UniqueFd(UniqueFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept {
    reset();
    fd_ = std::exchange(o.fd_, -1);
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }
  void reset();

 private:
  int fd_;
};

// One entry of a folder being read: its name as bytes (a NUL follows it, so `name.data()` may be
// handed to a system call), its type as the listing gives it (a
// dirent DT_* value: DT_UNKNOWN where the file system does not say, DT_LNK for a link), and the
// folder's descriptor, for a stat beside it (fstatat) while the reading lasts.
struct DirEntry {
  std::string_view name;
  unsigned char type = 0;
  int dir_fd = -1;
};

// Why a folder's reading failed: the system's error number, from opening the folder or (`opened`)
// from reading it.
struct DirFailure {
  int error = 0;
  bool opened = false;
};

// The one reading of a folder: `each` gets every entry but "." and "..", in the order the system
// gives them, and answers whether to go on; an early stop is no failure. The folder stays open
// while `each` runs.
std::expected<void, DirFailure> for_each_dir_entry(const std::string& dir,
                                                   const std::function<bool(const DirEntry&)>& each);

// A failed system call as the interface words it: the system's text for the error number, then
// the number, "No such file or directory (os error 2)".
std::string os_error(int error);

struct WriteFailure {
  int error = 0;       // the system's error number; 0 when the target was refused
  std::string reason;  // the system's error text, or "not a regular file"
};

// Whether a replaced file keeps the mode it had or takes the caller's: a file holding a secret
// must end private whatever its old mode was.
enum class ExistingMode { keep, replace };

// Writes `data` to a temporary file in the target's folder and renames it over the target,
// first removing the target's temporary files that killed writes left (unlocked, older than
// kStaleTempAge); concurrent writers of one target each write their own. A symbolic link is
// written through; an existing file keeps its mode (unless `existing` says
// replace), a new one gets `new_file_mode`. Fails (leaving no temporary file and the target as it was) when the target
// is not a regular file or any step fails, e.g. a write past the process's file-size limit.
std::expected<void, WriteFailure> write_replacing(const std::filesystem::path& target,
                                                  std::span<const std::uint8_t> data, mode_t new_file_mode,
                                                  ExistingMode existing = ExistingMode::keep);
// The same with the bare reason as the error; callers say what they were writing.
Result<void> replace_file(const std::filesystem::path& target, std::span<const std::uint8_t> data, mode_t new_file_mode,
                          ExistingMode existing = ExistingMode::keep);

// As replace_file, with the new contents streamed: `fill` writes them to the descriptor it is
// given, and its failure fails the replacement. `creating` marks a failure before `fill` ran (the
// target is not a regular file, the temporary file cannot be made); `error` is the system's error
// number when the system refused a step, else 0.
struct ReplaceFailure {
  bool creating = false;
  int error = 0;
  std::string reason;
};
std::expected<void, ReplaceFailure> replace_file_with(const std::filesystem::path& target,
                                                      const std::function<Result<void>(int fd)>& fill,
                                                      mode_t new_file_mode, ExistingMode existing = ExistingMode::keep);

// The name that replace_file's temporary files for `target` begin with: ".<file name>.velkor-",
// then the six characters mkstemp chooses. The fixed mark tells them from the user's own files
// (".notes.backup" is no temporary of "notes").
std::string temp_prefix(const std::filesystem::path& target);

// How old a temporary file of a target must be before a later write of that target takes it
// for one a killed write left behind. A writer holds a lock on its own temporary file from the
// moment it is made, so the age only covers that moment; a locked file is never removed.
inline constexpr std::chrono::seconds kStaleTempAge{10};

// Removes the regular files of `dir` named `prefix` and six letters or digits, as mkstemp fills
// in "XXXXXX": what a write cut short between making its temporary file and renaming it leaves
// behind for good. Nothing else is touched; what cannot be removed stays.
void remove_temp_files(const std::filesystem::path& dir, std::string_view prefix);
// The same for the temporary files of replace_file's writes of `target` in `dir`, also under
// the name earlier versions gave them (".<file name>." and six characters): for a folder that is
// the application's own, where no file of the user's can bear such a name.
void remove_own_temp_files(const std::filesystem::path& dir, const std::filesystem::path& target);

// Makes `dir` with its parents when missing, itself with mode 0700, and takes the group's and
// others' permissions from an existing one. Best effort: what cannot be done here shows at the
// first use of a file inside.
void make_private_dir(const std::filesystem::path& dir);

// Creates `file` empty with mode 0600 when missing, and takes the group's and others'
// permissions from an existing regular file without touching its contents. A symbolic link is
// not followed. Best effort, like make_private_dir.
void make_private_file(const std::filesystem::path& file);

// The most read_regular_file takes by default: a file the interface shows or edits whole.
inline constexpr std::size_t kMaxReadBytes = 64 * 1024 * 1024;

struct ReadFailure {
  bool opening = false;  // the file could not be opened (missing, unreadable)
  int error = 0;         // the system's error number; 0 when the file was refused
  std::string reason;    // the system's error text, "not a regular file" or "the file is larger than N MiB"
};

// The whole of a regular file of at most `limit` bytes. Anything else, a folder, a FIFO, a
// device such as /dev/zero, is refused before a byte is read and without blocking: the file is
// opened non-blocking and its type read from the open descriptor.
std::expected<std::string, ReadFailure> read_regular_file(const std::filesystem::path& path,
                                                          std::size_t limit = kMaxReadBytes);

// At most `n` bytes of a regular file, from its start or from its end, however large the file is:
// a reader that needs only one end of a log never pays for the rest. Refused as read_regular_file
// refuses.
enum class FileEnd { Head, Tail };
struct FilePart {
  std::string bytes;
  bool whole = true;  // the file held no more than these bytes
};
std::expected<FilePart, ReadFailure> read_regular_file_end(const std::filesystem::path& path, FileEnd end,
                                                           std::size_t n);

// The process's file-creation mask.
mode_t current_umask();

// A file that must be new: made with O_CREAT|O_EXCL|O_NOFOLLOW and `mode`, then `data` written
// whole. A file or link already there is never opened (the failure's error is EEXIST); a write
// that fails removes what it made. The failure is the system's error number.
std::expected<void, int> create_new_file(const std::filesystem::path& path, std::string_view data, mode_t mode);

}  // namespace velkor::platform
