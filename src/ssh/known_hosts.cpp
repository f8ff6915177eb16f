/*
 * Searches and edits an OpenSSH known-hosts file line by line, either listing the key types held
 * for a host or removing the host's name. Both operations build the wanted name with
 * host_pattern(), locate a line's names with names_field(), and compare them one by one as plain
 * text or as salted hashes. Removal rebuilds the text in memory and replaces the file only if a
 * name was dropped, so lines that do not match keep their exact bytes.
 */
#include "ssh/known_hosts.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <optional>
#include <utility>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "platform/files/files.h"
#include "platform/paths/paths.h"
#include "text/base64.h"

namespace velkor::ssh::known_hosts {
namespace {

// "|1|<base64 salt>|<base64 HMAC-SHA1(salt, name)>", the form of HashKnownHosts.
bool hashed_matches(std::string_view entry, std::string_view name) {
  if (!entry.starts_with("|1|")) return false;
  auto rest = entry.substr(3);
  auto bar = rest.find('|');
  if (bar == std::string_view::npos) return false;
  auto salt = text::base64_decode(rest.substr(0, bar));
  auto want = text::base64_decode(rest.substr(bar + 1));
  if (!salt || !want) return false;
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // The salt is the HMAC key and the name is the message. Since each entry carries its own salt,
  // the hash has to be computed anew for every hashed name.
  if (!HMAC(EVP_sha1(), salt->data(), static_cast<int>(salt->size()),
            reinterpret_cast<const unsigned char*>(name.data()), name.size(), mac, &len)) {
    return false;
  }
  // Comparing the lengths first keeps std::equal from running past the end of a shorter decoded
  // hash.
  return len == want->size() && std::equal(mac, mac + len, want->begin());
}

std::vector<std::string> split(std::string_view s, char sep) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    auto pos = s.find(sep, start);
    // Empty pieces are kept: "a,,b" gives three and an empty string gives one.
    out.emplace_back(s.substr(start, pos == std::string_view::npos ? std::string_view::npos : pos - start));
    if (pos == std::string_view::npos) return out;
    start = pos + 1;
  }
}

// Where an entry's names begin and end; nothing for a blank line, a comment, a marked line
// (@cert-authority, @revoked) or a line with nothing after its names.
std::optional<std::pair<std::size_t, std::size_t>> names_field(std::string_view line) {
  auto first = line.find_first_not_of(" \t");
  if (first == std::string_view::npos || line[first] == '#' || line[first] == '@') return std::nullopt;
  auto end = line.find_first_of(" \t", first);
  if (end == std::string_view::npos) return std::nullopt;
  // Offsets rather than text, so forget() can copy what surrounds the names unchanged. A line "
  // box ssh-ed25519 AAAA" with two leading spaces gives 2 and 5.
  return std::pair{first, end};
}

bool names_host(std::string_view names, std::string_view name) {
  for (const auto& n : split(names, ',')) {
    if (n == name || hashed_matches(n, name)) return true;
  }
  return false;
}

}  // namespace

std::filesystem::path path() { return platform::app_dir() / "known_hosts"; }

std::string host_pattern(std::string_view host, std::uint16_t port) {
  if (port == 22) return std::string(host);
  return fmt::format("[{}]:{}", host, port);
}

Result<std::vector<std::string>> key_types(const std::filesystem::path& file, std::string_view host,
                                           std::uint16_t port) {
  auto text = platform::read_regular_file(file);
  if (!text) {
    // Only a failure of the open step itself with ENOENT counts as a missing file; any other
    // failure is reported.
    if (text.error().opening && text.error().error == ENOENT) return std::vector<std::string>{};
    return fail(fmt::format("cannot read {}: {}", file.string(), text.error().reason));
  }
  const std::string name = host_pattern(host, port);
  std::vector<std::string> types;
  std::istringstream lines(*text);
  std::string line;
  while (std::getline(lines, line)) {
    auto field = names_field(line);
    if (!field || !names_host(std::string_view(line).substr(field->first, field->second - field->first), name))
      continue;
    // What remains starts with the blank after the names; >> skips it and reads the next word, the
    // key type. If only blanks follow, no type is added.
    std::istringstream rest(line.substr(field->second));
    std::string type;
    if (rest >> type && std::find(types.begin(), types.end(), type) == types.end()) types.push_back(type);
  }
  return types;
}

Result<bool> forget(const std::filesystem::path& file, std::string_view host, std::uint16_t port) {
  // Binary mode, because the untouched parts are written back byte for byte.
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    std::error_code ec;
    if (!std::filesystem::exists(file, ec)) return false;
    return fail(fmt::format("cannot read {}", file.string()));
  }
  std::stringstream all;
  all << in.rdbuf();
  std::string text = all.str();
  const std::string name = host_pattern(host, port);

  std::string out;
  bool removed = false;
  std::size_t start = 0;
  while (start < text.size()) {
    auto nl = text.find('\n', start);
    // The slice includes its newline, so appending it restores the line whole. "a\nb" is cut at 0
    // to 2 and 2 to 3, the last line having no newline.
    std::size_t end = nl == std::string::npos ? text.size() : nl + 1;
    std::string_view line(text.data() + start, end - start);
    // Advanced before the early continues below, which would otherwise loop on the same line
    // forever.
    start = end;
    // Comments, blank lines and marked lines (@cert-authority, @revoked) are kept as they are.
    auto field = names_field(line);
    if (!field) {
      out.append(line);
      continue;
    }
    auto [first, field_end] = *field;
    std::vector<std::string> kept;
    bool hit = false;
    // Goes on after a hit, so a name listed twice, or both plain and hashed, is removed
    // completely.
    for (auto& n : split(line.substr(first, field_end - first), ',')) {
      if (n == name || hashed_matches(n, name)) hit = true;
      else kept.push_back(std::move(n));
    }
    if (!hit) {
      out.append(line);
      continue;
    }
    removed = true;
    // With no names left the whole line goes, newline included.
    if (kept.empty()) continue;
    std::string names;
    for (const auto& n : kept) names += (names.empty() ? "" : ",") + n;
    // Forgetting box on port 22 turns "box,[box]:2222 ssh-ed25519 AAAA" into "[box]:2222
    // ssh-ed25519 AAAA"; indentation, key and line ending are copied.
    out.append(line.substr(0, first)).append(names).append(line.substr(field_end));
  }
  if (!removed) return false;
  auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(out.data()), out.size());
  if (auto r = platform::replace_file(file, bytes, 0600); !r) {
    return fail(fmt::format("cannot write {}: {}", file.string(), r.error()));
  }
  return true;
}

}  // namespace velkor::ssh::known_hosts
