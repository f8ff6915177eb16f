/*
 * Works out one private folder for each application folder, where its launches meet. The
 * application folder's path is hashed into a name under XDG_RUNTIME_DIR; without a usable runtime
 * folder, `run` inside the application folder serves instead. `private_dir` makes that folder and
 * checks its owner and mode before returning it, while `open_window_marker` only names a path in
 * it and touches nothing on disk.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "platform/paths/paths.h"
#include "platform/single_instance/single_instance.h"

namespace velkor::single_instance {

namespace {

namespace fs = std::filesystem;

// Stable across builds and runs, so every launch for one application folder finds the same
// socket.
std::string fnv1a_hex(std::string_view text) {
  // FNV-1a, 64 bits: xor first, then multiply, wrapping modulo 2^64. Empty text yields the
  // starting value, "cbf29ce484222325".
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (unsigned char c : text) {
    h ^= c;
    h *= 0x100000001b3ULL;
  }
  return fmt::format("{:016x}", h);
}

fs::path application_folder() {
  std::error_code ec;
  fs::path dir = platform::app_dir();
  fs::path abs = fs::absolute(dir, ec);
  return (ec ? dir : abs).lexically_normal();
}

std::optional<fs::path> runtime_base() {
  const char* rt = std::getenv("XDG_RUNTIME_DIR");
  // A relative or empty value counts as unset: it would depend on each launch's working folder.
  if (rt && rt[0] == '/') return fs::path(rt);
  return std::nullopt;
}

fs::path private_dir_path() {
  fs::path app = application_folder();
  if (auto rt = runtime_base()) return *rt / "velkor" / fnv1a_hex(app.string());
  return app / "run";
}

// Makes `dir` when missing; an existing one must be this user's own folder (not a link), and is
// closed to everybody else.
Result<void> ensure_private(const fs::path& dir) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return fail(fmt::format("cannot make {}: {}", dir.string(), std::strerror(errno)));
  }
  struct stat st {};
  // lstat, not stat: a link is then seen as a link and fails the folder test below.
  if (::lstat(dir.c_str(), &st) != 0)
    return fail(fmt::format("cannot read {}: {}", dir.string(), std::strerror(errno)));
  if (!S_ISDIR(st.st_mode)) return fail(fmt::format("{} is not a folder", dir.string()));
  if (st.st_uid != ::geteuid()) return fail(fmt::format("{} belongs to another user", dir.string()));
  // Mode 0755 & 077 leaves 055, so it is tightened to 0700; 0700 leaves 0 and is not touched.
  if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) {
    return fail(fmt::format("cannot close {}: {}", dir.string(), std::strerror(errno)));
  }
  return {};
}

}  // namespace

Result<fs::path> private_dir() {
  fs::path dir = private_dir_path();
  if (runtime_base()) {
    // The parent goes first, since whoever owns it could swap the folder inside. The runtime
    // folder itself is never made here.
    if (auto r = ensure_private(dir.parent_path()); !r) return fail(r.error());
  } else {
    std::error_code ec;
    fs::create_directories(dir.parent_path(), ec);
    if (ec) return fail(fmt::format("cannot make {}: {}", dir.parent_path().string(), ec.message()));
  }
  if (auto r = ensure_private(dir); !r) return fail(r.error());
  return dir;
}

fs::path open_window_marker() { return private_dir_path() / ".velkor-open-window"; }

Launch this_launch(std::vector<std::string> args) {
  std::error_code ec;
  auto cwd = fs::current_path(ec);
  return Launch{std::move(args), ec ? std::string() : platform::utf8_lossy(cwd.string())};
}

}  // namespace velkor::single_instance
