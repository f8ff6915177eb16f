/*
 * Works out folders from environment variables, the account entry and /proc, and reads the
 * process's own command line. The folder lookups build on each other: the home folder feeds the
 * configuration folder, which feeds the application folder, and an empty variable counts as unset.
 * The arguments are split raw first and turned into UTF-8 in a second step. Nothing is cached, so
 * a changed variable shows at the next call.
 */
#include "platform/paths/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace velkor::platform {

std::optional<std::filesystem::path> home_dir() {
  if (const char* h = std::getenv("HOME"); h && *h) return std::filesystem::path(h);
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir) return std::filesystem::path(pw->pw_dir);
  return std::nullopt;
}

std::optional<std::filesystem::path> config_dir() {
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x && x[0] == '/') return std::filesystem::path(x);
  if (auto home = home_dir()) return *home / ".config";
  return std::nullopt;
}

std::filesystem::path app_dir() {
  if (auto c = config_dir()) return *c / "Velkor";
  return "Velkor";
}

std::filesystem::path resource_dir() {
  if (const char* r = std::getenv("VELKOR_RESOURCE_DIR"); r && *r) return std::filesystem::path(r);
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  // When the link cannot be read, the working directory stands in for the executable's folder.
  return (ec ? std::filesystem::current_path(ec) : exe.parent_path()) / "resources";
}

std::string utf8_lossy(std::string_view text) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(text.size());
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    unsigned char c = s[i];
    std::size_t len = 0;
    std::uint32_t cp = 0;
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      len = 2;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
      cp = c & 0x07;
    }
    // A stray continuation byte leaves `len` at 0, and a sequence cut off by the end of the text
    // fails here before any byte past it is read.
    bool ok = len != 0 && i + len <= n;
    for (std::size_t k = 1; ok && k < len; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) ok = false;
      else cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    if (ok) {
      if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10FFFF ||
          (cp >= 0xD800 && cp <= 0xDFFF)) {
        ok = false;
      }
    }
    if (ok) {
      out.append(text.substr(i, len));
      i += len;
    } else {
      out.append(kReplacement);
      // Only the lead byte is skipped, so decoding resumes at the very next byte and valid text
      // after a broken sequence survives. E2 82 at the end of the text gives two replacements, one
      // for each byte.
      ++i;
    }
  }
  return out;
}

std::vector<std::string> raw_process_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  std::size_t start = 0;
  while (start < all.size()) {
    auto end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    args.emplace_back(all, start, end - start);
    // Steps over the NUL, so empty arguments are kept: "a\0\0b\0" gives "a", "" and "b".
    start = end + 1;
  }
  return args;
}

std::vector<std::string> process_arguments() {
  auto args = raw_process_arguments();
  for (auto& a : args) a = utf8_lossy(a);
  return args;
}

}  // namespace velkor::platform
