// Semantic-version precedence: MAJOR.MINOR.PATCH, then the pre-release identifiers (a version
// with them comes before the same version without); build metadata does not count.
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "platform/updater/updater.h"

namespace velkor::updater {

namespace {

// `pre` holds views into the parsed text, so a Version must not outlive that text. An empty `pre`
// means a release.
struct Version {
  std::uint64_t core[3];
  std::vector<std::string_view> pre;
};

bool numeric(std::string_view s) { return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos; }

// Refuses leading zeros ("0" passes, "01" does not) and values that do not fit 64 bits, instead of
// wrapping them.
std::optional<std::uint64_t> number(std::string_view s) {
  if (!numeric(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// Keeps empty pieces: "1..2" gives "1", "" and "2", and an empty text gives one empty piece. The
// callers' checks then refuse them.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  for (;;) {
    auto at = s.find(sep);
    out.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return out;
    s.remove_prefix(at + 1);
  }
}

bool identifier(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz-") ==
                           std::string_view::npos;
}

Result<Version> parse(std::string_view text) {
  auto bad = [&] { return fail(fmt::format("invalid version \"{}\"", text)); };
  std::string_view s = text;
  if (s.starts_with('v')) s.remove_prefix(1);
  // Build metadata is cut off first because it may contain a dash: in "1.0.0+a-b" the dash must
  // not start a pre-release.
  if (auto plus = s.find('+'); plus != std::string_view::npos) {
    for (auto id : split(s.substr(plus + 1), '.')) {
      if (!identifier(id)) return bad();
    }
    s = s.substr(0, plus);
  }
  Version v;
  // Only the first dash separates; later ones belong to identifiers. "1.0.0-rc-1.2" has the core
  // 1.0.0 and the identifiers "rc-1" and "2".
  if (auto dash = s.find('-'); dash != std::string_view::npos) {
    v.pre = split(s.substr(dash + 1), '.');
    for (auto id : v.pre) {
      // Digit-only identifiers must also pass number(), which lets compare_versions() use its
      // result without a test.
      if (!identifier(id) || (numeric(id) && !number(id))) return bad();
    }
    s = s.substr(0, dash);
  }
  auto parts = split(s, '.');
  if (parts.size() != 3) return bad();
  for (int i = 0; i < 3; ++i) {
    auto n = number(parts[i]);
    if (!n) return bad();
    v.core[i] = *n;
  }
  return v;
}

int three_way(auto a, auto b) { return a < b ? -1 : (a > b ? 1 : 0); }

}  // namespace

Result<int> compare_versions(std::string_view a, std::string_view b) {
  auto va = parse(a);
  if (!va) return fail(va.error());
  auto vb = parse(b);
  if (!vb) return fail(vb.error());
  for (int i = 0; i < 3; ++i) {
    if (int c = three_way(va->core[i], vb->core[i])) return c;
  }
  if (va->pre.empty() && vb->pre.empty()) return 0;
  if (va->pre.empty()) return 1;  // a release comes after its pre-releases
  if (vb->pre.empty()) return -1;
  for (std::size_t i = 0; i < va->pre.size() && i < vb->pre.size(); ++i) {
    auto x = va->pre[i], y = vb->pre[i];
    bool nx = numeric(x), ny = numeric(y);
    int c;
    // Numbers compare by value, so "2" comes before "10", which text order would reverse. Other
    // identifiers compare byte by byte, with capitals before small letters.
    if (nx && ny) c = three_way(*number(x), *number(y));
    else if (nx != ny) c = nx ? -1 : 1;  // numeric identifiers come first
    else c = three_way(x.compare(y), 0);
    if (c) return c;
  }
  // All shared identifiers are equal here, so the longer list wins: "1.0.0-alpha" comes before
  // "1.0.0-alpha.1", as sizes 1 and 2 give -1.
  return three_way(va->pre.size(), vb->pre.size());
}

}  // namespace velkor::updater
