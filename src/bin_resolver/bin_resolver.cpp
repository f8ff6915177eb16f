/*
 * Looks for tools in a fixed list of folders, without reading PATH. `candidates_in` builds the
 * paths to try and `resolve_in` takes the first that is a regular file; the calls without a folder
 * list run the same steps over `kToolFolders`.
 */
#include "bin_resolver/bin_resolver.h"

#include <sys/stat.h>

#include <array>
#include <cstdint>
#include <cstdlib>

#include "text/text.h"
#include "platform/paths/paths.h"

namespace velkor::bin_resolver {

namespace fs = std::filesystem;

namespace {

// The order is the priority: a tool present in both "/usr/local/bin" and "/usr/bin" resolves to
// the first.
const std::array<fs::path, 7> kToolFolders = {
    "/home/linuxbrew/.linuxbrew/bin", "/usr/local/bin", "/opt/local/bin", "/usr/bin", "/bin", "/usr/sbin", "/sbin",
};

// `stat` follows links, so a link to a regular file counts; the execute bits are not looked at.
bool regular_file(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

std::string_view trim(std::string_view text) { return text::trim(text); }

std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  std::string s(v);
  // The lossy conversion replaces invalid bytes, so a text that comes back changed was not valid
  // UTF-8 and is treated like an unset variable.
  if (platform::utf8_lossy(s) != s) return std::nullopt;
  return s;
}

std::span<const fs::path> tool_folders() { return kToolFolders; }

std::vector<fs::path> candidates_in(std::span<const fs::path> folders, std::string_view name) {
  fs::path p(name);
  if (p.is_absolute()) return {p};
  std::vector<fs::path> out;
  out.reserve(folders.size());
  for (const auto& folder : folders) out.push_back(folder / p);
  return out;
}

std::optional<fs::path> resolve_in(std::span<const fs::path> folders, std::string_view name) {
  auto trimmed = trim(name);
  if (trimmed.empty()) return std::nullopt;
  for (auto& c : candidates_in(folders, trimmed)) {
    if (regular_file(c)) return c;
  }
  return std::nullopt;
}

std::vector<fs::path> candidates(std::string_view name) { return candidates_in(kToolFolders, name); }

std::optional<fs::path> resolve(std::string_view name) { return resolve_in(kToolFolders, name); }

ProcessCommand command(std::string_view name) {
  ProcessCommand cmd;
  // The lookup trims the name, but the fallback below keeps it as given.
  if (auto p = resolve(name)) cmd.program = p->string();
  else cmd.program = std::string(name);
  return cmd;
}

std::string searched(std::string_view name) {
  std::string out;
  for (const auto& c : candidates(name)) {
    if (!out.empty()) out += ", ";
    out += c.string();
  }
  return out;
}

}  // namespace velkor::bin_resolver
