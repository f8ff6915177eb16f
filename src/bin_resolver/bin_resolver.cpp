#include "bin_resolver/bin_resolver.h"

#include <sys/stat.h>

#include <array>
#include <cstdint>
#include <cstdlib>

#include "platform/paths/paths.h"

namespace velkor::bin_resolver {

namespace fs = std::filesystem;

namespace {

const std::array<fs::path, 7> kToolFolders = {
    "/home/linuxbrew/.linuxbrew/bin", "/usr/local/bin", "/opt/local/bin", "/usr/bin", "/bin", "/usr/sbin", "/sbin",
};

bool regular_file(const fs::path& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_white_space(std::uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

// The code point that starts at `i` and its length in bytes; a byte that starts no well-formed
// sequence stands for itself with length 1, which is never white space past ASCII.
std::pair<std::uint32_t, std::size_t> decode_at(std::string_view s, std::size_t i) {
  auto c = static_cast<unsigned char>(s[i]);
  std::size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
  if (len <= 1 || i + len > s.size()) return {c < 0x80 ? c : 0xFFFFFFFF, 1};
  std::uint32_t cp = c & (0x7F >> len);
  for (std::size_t k = 1; k < len; ++k) {
    auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return {0xFFFFFFFF, 1};
    cp = (cp << 6) | (b & 0x3F);
  }
  return {cp, len};
}

}  // namespace

std::string_view trim(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    auto [cp, len] = decode_at(text, begin);
    if (!is_white_space(cp)) break;
    begin += len;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Step back to the first byte of the last code point.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 && end - start < 4) --start;
    auto [cp, len] = decode_at(text, start);
    if (start + len != end || !is_white_space(cp)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  std::string s(v);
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
