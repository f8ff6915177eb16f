// The programs the explorer starts: zip and unzip to their end, the user's editor left running.
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>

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
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

Result<void> make_parent_dirs(const fs::path& folder) {
  if (int err = make_dirs(folder)) return fail(platform::os_error(err));
  return {};
}

// zip or unzip to its end. Its output is dropped; a failure is its error output.
Result<void> run_archiver(const char* tool, const std::vector<std::string>& args, const fs::path& cwd) {
  auto cmd = bin_resolver::command(tool);
  platform::process::Options o;
  o.cwd = cwd;
  o.timeout = std::chrono::milliseconds(g_archive_timeout_ms.load());
  // zip names every file it adds; only the end of that is of use, when a failure is told there.
  o.max_out = std::size_t{1} << 20;
  int start_error = 0;
  o.start_error = &start_error;
  auto run = platform::process::run(cmd.program, args, o);
  if (!run) return fail(start_error != 0 ? platform::os_error(start_error) : run.error());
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

}  // namespace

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
  struct stat st{};
  if (::stat(source.c_str(), &st) != 0) return fail(platform::os_error(errno));
  if (!S_ISREG(st.st_mode)) return fail(kNotAnArchive);
  fs::path dest = destination ? fs::path(*destination) : holding_folder(source);
  if (auto r = make_parent_dirs(dest); !r) return r;
  return run_archiver("unzip", {"-o", not_an_option(source), "-d", not_an_option(dest.string())}, {});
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
