#pragma once
// The local disk as the explorer and the editor see it: listings, whole-file reads and writes,
// copies, zip archives and the user's own editor. Nothing is kept between calls; every failure
// is a text, a system call's as "No such file or directory (os error 2)".
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bridge/json.h"
#include "bridge/json_text.h"
#include "bridge/result.h"

namespace velkor::explorer {

struct FileEntry {
  std::string name;
  // The listed folder's path as given, "/", the name.
  std::string path;
  // The entry itself, never what a link points to.
  bool is_dir = false;
  std::uint64_t size = 0;
  // Whole seconds since 1970; none before 1970.
  std::optional<std::uint64_t> modified;
  // Only in recursive listings, and only for folders.
  std::optional<std::vector<FileEntry>> children;
};
void to_json(Json& j, const FileEntry& e);
// A listing's JSON text, the bytes its tree (to_json) is written as, without the tree: a
// recursive listing's tree is several objects of nodes per entry.
bridge::JsonText listing_text(const std::vector<FileEntry>& entries);

// The most entries one listing answers (a tree of a million entries is some 170 MB of JSON);
// more fail the listing rather than the memory of the process.
inline constexpr std::size_t kMaxListedEntries = 1'000'000;

// Folders first, then by name byte for byte. Links are listed, never followed.
Result<std::vector<FileEntry>> read_dir_shallow(const std::string& dir, std::size_t max_entries = kMaxListedEntries);
// As above with every folder's own listing in `children`; one failure anywhere fails the whole.
Result<std::vector<FileEntry>> read_dir_recursive(const std::string& dir, std::size_t max_entries = kMaxListedEntries);

// Reads are capped: the editor shows a file whole.
inline constexpr std::size_t kMaxReadBytes = std::size_t{64} << 20;
Result<std::string> read_file(const std::string& path);
// What the editor compares before it writes over a file it read: a change from outside moves
// one or the other. The time is in nanoseconds, since a write within the second of the read (a
// formatter, a build) keeps whole seconds the same.
struct FileStamp {
  bool is_dir = false;
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;
};
void to_json(Json& j, const FileStamp& s);
// The entry at `path` itself (a link is followed, as a read or a write follows it); nothing when
// no entry is there, so that a file removed since its read is told from one that cannot be seen.
Result<std::optional<FileStamp>> stat_path(const std::string& path);
// Replaces the file whole (beside it, then renamed over it): a failed write leaves it as it was.
Result<void> write_file(const std::string& path, const std::string& content);
Result<void> create_file(const std::string& path);
Result<void> create_folder(const std::string& path);
Result<void> delete_path(const std::string& path, bool is_dir);
Result<void> rename_path(const std::string& from, const std::string& to);
// A folder (links followed) is merged into `destination`; a file replaces it with its mode.
// Inside the folder a link to a file is copied as that file. The whole source is checked
// before anything is written: a link to a folder, a FIFO, a device or a dangling link inside
// fails the copy with nothing made; a copy that fails later takes away what it made.
Result<void> copy_path(const std::string& source, const std::string& destination);
Result<void> copy_dir_recursive(const std::string& source, const std::string& destination);

// zip and unzip run at most this long; tests shorten it.
inline constexpr std::chrono::milliseconds kDefaultArchiveTimeout{30 * 60 * 1000};
void set_archive_timeout(std::chrono::milliseconds timeout);
// Links are packed as links, never followed.
Result<void> compress(const std::string& source, const std::string& destination);
// What an extract may write: `ratio` times the archive's size, and never less than
// `floor_bytes`. Tests lower them.
struct ExtractLimits {
  std::uint64_t floor_bytes = std::uint64_t{4} << 30;
  std::uint64_t ratio = 100;
};
void set_extract_limits(const ExtractLimits& limits);
// Only a regular file (or a link to one) is handed to unzip. The archive is unpacked into a
// hidden folder inside the destination and moved into place once whole: one that would write
// more than its bound (its directory's sizes, or the bytes unpacked so far) is refused, and a
// refused or failed extract leaves nothing.
Result<void> extract(const std::string& source, const std::optional<std::string>& destination);

// EDITOR, else VISUAL, else the first of code, cursor and windsurf on PATH, else xdg-open.
std::string detect_editor();
// Starts the detected editor on `path` without waiting for it.
Result<void> open_in_editor(const std::string& path);

// A value for another program's argument list that it cannot take for an option.
std::string not_an_option(const std::string& value);

}  // namespace velkor::explorer
