// The programs the explorer starts: zip and unzip to their end, the user's editor left running.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "bin_resolver/bin_resolver.h"
#include "explorer/explorer.h"
#include "explorer/make_dirs.h"
#include "platform/files/files.h"
#include "platform/paths/paths.h"
#include "platform/process/process.h"
#include "text/text.h"

namespace velkor::explorer {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kReasonBytes = 2048;

constexpr const char* kNotAnArchive = "the archive is neither a regular file nor a symlink to a regular file";

std::atomic<std::int64_t> g_archive_timeout_ms{kDefaultArchiveTimeout.count()};

bool is_folder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

Result<void> make_parent_dirs(const fs::path& folder) {
  if (int err = make_dirs(folder)) return fail(platform::os_error(err));
  return {};
}

std::mutex g_extract_mu;
ExtractLimits g_extract_limits;

ExtractLimits extract_limits() {
  std::lock_guard lock(g_extract_mu);
  return g_extract_limits;
}

// zip or unzip to its end. Its output is dropped; a failure is its error output.
Result<void> run_archiver(const char* tool, const std::vector<std::string>& args, const fs::path& cwd,
                          const std::atomic<bool>* cancel = nullptr) {
  auto cmd = bin_resolver::command(tool);
  platform::process::Options o;
  o.cwd = cwd;
  o.cancel = cancel;
  o.timeout = std::chrono::milliseconds(g_archive_timeout_ms.load());
  // zip names every file it adds; only the end of that is of use, when a failure is told there.
  o.max_out = std::size_t{1} << 20;
  int start_error = 0;
  o.start_error = &start_error;
  auto run = platform::process::run(cmd.program, args, o);
  if (!run) return fail(start_error != 0 ? platform::os_error(start_error) : run.error());
  if (run->cancelled) return fail(fmt::format("{} was stopped", tool));
  if (run->timed_out) return fail(fmt::format("{} did not finish within {} ms", tool, o.timeout.count()));
  if (run->success()) return {};
  if (!text::trim_ascii(run->err).empty()) return fail(platform::utf8_lossy(run->err));
  // zip tells "Nothing to do!" and the names it did not find on standard output: its end is
  // the reason, rather than an empty failure.
  std::string_view out = text::trim_ascii(run->out);
  if (out.size() > kReasonBytes) out = out.substr(out.size() - kReasonBytes);
  if (!out.empty() && !run->out_truncated) return fail(platform::utf8_lossy(out));
  if (run->signal != 0) return fail(fmt::format("{} was ended by signal {}", tool, run->signal));
  return fail(fmt::format("{} failed with exit status {}", tool, run->exit_code));
}

// The path without the trailing "/" and "/." that name no component of their own.
fs::path trimmed(std::string p) {
  for (;;) {
    if (p.size() > 1 && p.back() == '/') p.pop_back();
    else if (p.size() > 2 && p.ends_with("/.")) p.resize(p.size() - 2);
    else return p;
  }
}

// The last component to pack: none for "/" or a path ending in "..".
std::string last_name(const std::string& p) {
  fs::path t = trimmed(p);
  fs::path f = t.filename();
  if (t == "/" || f == ".." || f == ".") return {};
  return f.string();
}

// The folder that holds the path, "." when it names none.
fs::path holding_folder(const std::string& p) {
  fs::path t = trimmed(p);
  if (t == "/") return ".";
  fs::path parent = t.parent_path();
  return parent.empty() ? fs::path(".") : parent;
}

// The bytes the archive's directory says its entries unpack to ("N files, X bytes
// uncompressed, ..." of `unzip -Zt`); nothing when unzip cannot tell (no archive: the unpacking
// itself then says why).
std::optional<std::uint64_t> declared_size(const std::string& source) {
  auto cmd = bin_resolver::command("unzip");
  platform::process::Options o;
  o.timeout = std::chrono::milliseconds(g_archive_timeout_ms.load());
  o.max_out = 4096;
  auto run = platform::process::run(cmd.program, {"-Zt", not_an_option(source)}, o);
  if (!run || !run->success()) return std::nullopt;
  const auto at = run->out.find(" bytes uncompressed");
  if (at == std::string::npos) return std::nullopt;
  const auto comma = run->out.rfind(", ", at);
  if (comma == std::string::npos) return std::nullopt;
  std::uint64_t n = 0;
  const char* first = run->out.data() + comma + 2;
  const char* last = run->out.data() + at;
  auto [end, ec] = std::from_chars(first, last, n);
  if (ec != std::errc() || end != last) return std::nullopt;
  return n;
}

// The bytes below `root` (a link counts its own size, never what it names), stopping early once
// past `stop`.
std::uint64_t bytes_below(const fs::path& root, std::uint64_t stop) {
  std::uint64_t total = 0;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
       !ec && it != end && total <= stop; it.increment(ec)) {
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) == 0) total += static_cast<std::uint64_t>(st.st_size);
  }
  return total;
}

// What unzip made under `staging` goes into `dest` as unzip's "-o" would have put it: folders
// merged, files and links replacing their namesakes. All or nothing: every member is checked
// before the first one moves, each namesake is set aside beside itself rather than replaced, and
// a move that fails puts back what the earlier ones changed, so the destination is as it was.
Result<void> move_into(const fs::path& staging, const fs::path& dest) {
  struct Move {
    fs::path from, to;
    std::optional<fs::path> aside;  // the namesake it replaces, while the moves go on
  };
  std::vector<Move> moves;
  std::error_code ec;
  fs::recursive_directory_iterator it(staging, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const fs::path target = dest / it->path().lexically_relative(staging);
    struct stat from {};
    struct stat to {};
    if (::lstat(it->path().c_str(), &from) != 0) return fail(platform::os_error(errno));
    // A folder of the destination, or a link of the user's to one, takes what the archive has
    // below it, as unzip writes through such a link.
    const bool folder_there = ::stat(target.c_str(), &to) == 0 && S_ISDIR(to.st_mode);
    if (S_ISDIR(from.st_mode) && folder_there) continue;  // merged below
    // Neither a folder of the user's nor a file in the place of the archive's folder is replaced:
    // the rename would refuse them, and by then earlier members would be in place.
    struct stat there {};
    const bool taken = ::lstat(target.c_str(), &there) == 0;
    if (taken && S_ISDIR(there.st_mode)) {
      return fail(fmt::format("{}: {}", target.string(), platform::os_error(EISDIR)));
    }
    if (S_ISDIR(from.st_mode) && taken) {
      return fail(fmt::format("{}: {}", target.string(), platform::os_error(ENOTDIR)));
    }
    moves.push_back({it->path(), target, std::nullopt});
    if (taken) moves.back().aside = target;
    if (S_ISDIR(from.st_mode)) it.disable_recursion_pending();
  }
  if (ec) return fail(platform::os_error(ec.value()));

  std::size_t done = 0;
  const auto undo = [&](std::string reason) -> Result<void> {
    while (done > 0) {
      const Move& m = moves[--done];
      (void)::rename(m.to.c_str(), m.from.c_str());
      if (m.aside) (void)::rename(m.aside->c_str(), m.to.c_str());
    }
    return fail(std::move(reason));
  };
  for (auto& m : moves) {
    if (m.aside) {
      // Beside the namesake, so the rename stays on its file system; the name is one of ours.
      std::string aside = (m.to.parent_path() / ".velkor-extract-old-XXXXXX").string();
      platform::UniqueFd fd(::mkstemp(aside.data()));
      if (!fd || ::rename(m.to.c_str(), aside.c_str()) != 0) {
        const int err = errno;
        if (fd) ::unlink(aside.c_str());
        return undo(fmt::format("{}: {}", m.to.string(), platform::os_error(err)));
      }
      m.aside = aside;
    }
    if (::rename(m.from.c_str(), m.to.c_str()) != 0) {
      const int err = errno;
      if (m.aside) (void)::rename(m.aside->c_str(), m.to.c_str());
      return undo(fmt::format("{}: {}", m.to.string(), platform::os_error(err)));
    }
    ++done;
  }
  for (const auto& m : moves)
    if (m.aside) (void)::unlink(m.aside->c_str());
  return {};
}

}  // namespace

void set_extract_limits(const ExtractLimits& limits) {
  std::lock_guard lock(g_extract_mu);
  g_extract_limits = limits;
}

void set_archive_timeout(std::chrono::milliseconds timeout) { g_archive_timeout_ms = timeout.count(); }

std::string not_an_option(const std::string& value) { return value.starts_with("-") ? "./" + value : value; }

Result<void> compress(const std::string& source, const std::string& destination) {
  fs::path dest(destination);
  fs::path dest_folder = dest.parent_path();
  if (auto r = make_parent_dirs(dest_folder.empty() ? fs::path(".") : dest_folder); !r) return r;
  const std::string name = last_name(source);
  const fs::path cwd = holding_folder(source);
  // "-y": a link goes in as a link. Followed, a link to the folder above packed that folder
  // again at every level, until a 4 MiB file made a 160 MiB archive.
  std::vector<std::string> args{"-y"};
  if (is_folder(source)) args.push_back("-r");
  // Neither may become one of zip's options ("-m" would delete what it packs).
  args.push_back(not_an_option(destination));
  args.push_back(not_an_option(name));
  return run_archiver("zip", args, cwd);
}

Result<void> extract(const std::string& source, const std::optional<std::string>& destination) {
  // unzip would wait on a FIFO for as long as it may run, and read a device without end.
  struct stat st {};
  if (::stat(source.c_str(), &st) != 0) return fail(platform::os_error(errno));
  if (!S_ISREG(st.st_mode)) return fail(kNotAnArchive);
  fs::path dest = destination ? fs::path(*destination) : holding_folder(source);

  // What an archive may unpack to: a small archive can name terabytes. Refused before a byte is
  // written when its directory says so; an archive whose directory lies is stopped at the bound.
  const auto limits = extract_limits();
  const auto archive_size = static_cast<std::uint64_t>(st.st_size);
  const std::uint64_t bound =
      std::max(limits.floor_bytes, archive_size > UINT64_MAX / limits.ratio ? UINT64_MAX : archive_size * limits.ratio);
  const auto too_much = [&] {
    return fail(
        fmt::format("the archive unpacks to more than {} bytes, the most an extract writes ({} times the "
                    "archive's size, at least {} bytes); nothing was unpacked",
                    bound, limits.ratio, limits.floor_bytes));
  };
  if (auto declared = declared_size(source); declared && *declared > bound) return too_much();

  if (auto r = make_parent_dirs(dest); !r) return r;
  // Unpacked beside its destination first, so that a stopped or failed run leaves nothing.
  std::string staging_name = (dest / ".velkor-extract-XXXXXX").string();
  if (::mkdtemp(staging_name.data()) == nullptr) return fail(platform::os_error(errno));
  const fs::path staging(staging_name);
  struct Cleanup {
    fs::path path;
    ~Cleanup() {
      std::error_code ec;
      fs::remove_all(path, ec);
    }
  } cleanup{staging};

  std::atomic<bool> over{false};
  std::atomic<bool> done{false};
  std::thread watch([&] {
    while (!done.load()) {
      const auto start = std::chrono::steady_clock::now();
      if (bytes_below(staging, bound) > bound) {
        over.store(true);
        return;
      }
      // A tree of many files takes a while to sum: the pause grows with it, so the watch costs
      // at most a third of a core.
      const auto took = std::chrono::steady_clock::now() - start;
      std::this_thread::sleep_for(
          std::max<std::chrono::steady_clock::duration>(std::chrono::milliseconds(50), 2 * took));
    }
  });
  auto run = run_archiver("unzip", {"-o", not_an_option(source), "-d", not_an_option(staging.string())}, {}, &over);
  done.store(true);
  watch.join();
  if (over.load() || bytes_below(staging, bound) > bound) return too_much();
  if (!run) return run;
  return move_into(staging, dest);
}

std::string detect_editor() {
  if (auto v = bin_resolver::env_text("EDITOR")) return *v;
  if (auto v = bin_resolver::env_text("VISUAL")) return *v;
  for (const char* candidate : {"code", "cursor", "windsurf"}) {
    platform::process::Options o;
    o.timeout = std::chrono::seconds(5);
    o.max_out = 4096;
    auto run = platform::process::run("which", {candidate}, o);
    if (run && run->success()) return candidate;
  }
  // Linux's program that opens a path with its default application.
  return "xdg-open";
}

Result<void> open_in_editor(const std::string& path) {
  const std::string editor = detect_editor();
  // The editor value is one program name, never split into words.
  auto started = platform::process::start_detached(editor, {not_an_option(path)});
  if (!started) return fail(fmt::format("Failed to open {}: {}", editor, platform::os_error(started.error())));
  return {};
}

}  // namespace velkor::explorer
