/*
 * Turns an agent's name or path into the program file to start. An absolute path is only checked;
 * another name goes through `binary_name` and then `resolve_in`, which tries the fixed folders
 * before the pieces of PATH. When nothing is found, the failure text lists those same folders.
 */
#include "agents/executables.h"

#include <sys/stat.h>

#include <fmt/format.h>

#include "agents/catalog.h"
#include "bin_resolver/bin_resolver.h"

namespace velkor::agents {

namespace fs = std::filesystem;
using bin_resolver::trim;

std::vector<fs::path> search_folders(const fs::path& home) {
  return {
      home / ".local/bin",
      home / ".opencode/bin",
      home / ".cargo/bin",
      home / ".bun/bin",
      home / ".npm-global/bin",
      home / "bin",
      "/home/linuxbrew/.linuxbrew/bin",
      "/usr/local/bin",
      "/usr/bin",
      "/bin",
  };
}

bool is_executable(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
}

std::optional<fs::path> resolve_in(std::string_view binary, std::span<const fs::path> folders,
                                   std::string_view path_env) {
  for (const auto& folder : folders) {
    auto candidate = folder / binary;
    if (is_executable(candidate)) return candidate;
  }
  // The loop tests the piece before it looks at `colon`, so the last piece, which has no ':' after
  // it, is still searched. With "/a::/b" the pieces are "/a", an empty one that is skipped, and
  // "/b".
  while (true) {
    auto colon = path_env.find(':');
    auto piece = trim(path_env.substr(0, colon));
    if (!piece.empty()) {
      auto candidate = fs::path(piece) / binary;
      if (is_executable(candidate)) return candidate;
    }
    if (colon == std::string_view::npos) break;
    path_env.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

Result<fs::path> resolve(std::string_view name) {
  const fs::path home = bin_resolver::env_text("HOME").value_or("/");
  const std::string path_env = bin_resolver::env_text("PATH").value_or("");
  const auto folders = search_folders(home);

  auto trimmed = trim(name);
  if (trimmed.empty()) return fail("No engine selected");
  if (fs::path(trimmed).is_absolute()) {
    if (is_executable(fs::path(trimmed))) return fs::path(trimmed);
    return fail(fmt::format("{} is not executable or does not exist", trimmed));
  }
  // `binary_name` returns nothing only for a name that trims to empty, which has already returned
  // above, so the dereference depends on that check coming first.
  const std::string binary = *binary_name(trimmed);
  if (auto found = resolve_in(binary, folders, path_env)) return *found;

  std::string listed;
  for (const auto& f : folders) {
    if (!listed.empty()) listed += ", ";
    listed += f.string();
  }
  return fail(fmt::format("{} is not installed: looked for '{}' in {} and in PATH", name, binary, listed));
}

}  // namespace velkor::agents
