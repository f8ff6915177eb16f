/*
 * Picks folders, links and URLs out of launch arguments by looking at their text alone, without
 * touching the disk or keeping state. Separate passes read the same list, so one argument can
 * count in several: a deep link is also returned by opened_urls_in. local_path_of_url then turns a
 * URL into a path: it cuts the query, checks the host, resolves dot segments and percent-decodes
 * last.
 */
#include "launch/launch.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "bridge/json.h"
#include "text/text.h"

namespace velkor {

namespace {

// Must stay lower-case, as it is compared with lower-cased text. is_pairing_link spells the scheme
// out again and has to change with it.
constexpr std::string_view kScheme = "tarnix:";

// "scheme:" as URLs begin: a letter, then letters, digits, "+", "-" or ".".
std::optional<std::size_t> scheme_end(std::string_view s) {
  if (s.empty() || !std::isalpha(static_cast<unsigned char>(s[0]))) return std::nullopt;
  for (std::size_t i = 1; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == ':') return i;
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
  }
  return std::nullopt;
}

// "." and ".." segments resolved the way a URL parser does; the path begins with "/".
std::string without_dot_segments(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t pos = 1;
  for (;;) {
    auto next = path.find('/', pos);
    auto seg = path.substr(pos, next == std::string_view::npos ? std::string_view::npos : next - pos);
    bool last = next == std::string_view::npos;
    if (seg == "..") {
      if (!out.empty()) out.pop_back();
      // A final dot segment leaves an empty one behind, so the result keeps its closing slash:
      // "/a/b/.." becomes "/a/". Going above the root is ignored: "/../b" becomes "/b".
      if (last) out.emplace_back();
    } else if (seg == ".") {
      if (last) out.emplace_back();
    } else {
      out.push_back(seg);
    }
    if (last) break;
    pos = next + 1;
  }
  std::string joined;
  for (auto seg : out) {
    joined += '/';
    joined += seg;
  }
  return joined.empty() ? "/" : joined;
}

}  // namespace

std::optional<std::string> pending_path_from(const std::vector<std::string>& args) {
  // Written as i + 1 < size so that an empty list does not wrap around; a flag in last place has
  // no folder and is passed over.
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == "--new-tab" || args[i] == "--new-window") return args[i + 1];
  }
  return std::nullopt;
}

std::string pending_mode_from(const std::vector<std::string>& args) {
  // Decided apart from the path: "--new-tab /a --new-window" opens "/a" with the mode "window".
  return std::ranges::find(args, std::string("--new-window")) != args.end() ? "window" : "tab";
}

bool is_deep_link(std::string_view arg) { return text::ascii_lower(arg).starts_with(kScheme); }

bool is_pairing_link(std::string_view link) {
  auto l = text::ascii_lower(link);
  return l.find("tarnix://pair") != std::string::npos || l.starts_with("tarnix:pair");
}

std::vector<std::string> deep_links_in(const std::vector<std::string>& args) {
  std::vector<std::string> links;
  for (const auto& a : args) {
    if (is_deep_link(a)) links.push_back(a);
  }
  return links;
}

std::optional<std::string> local_path_of_url(std::string_view url) {
  auto colon = scheme_end(url);
  if (!colon) return std::nullopt;
  std::string_view rest = url.substr(*colon + 1);
  // Cut before decoding, so an encoded question mark or hash stays part of a file name.
  rest = rest.substr(0, rest.find_first_of("?#"));
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    auto slash = rest.find('/');
    std::string_view host = rest.substr(0, slash);
    if (!host.empty() && text::ascii_lower(host) != "localhost") return std::nullopt;
    if (slash == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(slash);
  }
  if (!rest.starts_with('/')) return std::nullopt;

  std::string path = without_dot_segments(rest);
  std::string decoded = text::percent_decode(path);
  // No file system path holds a NUL byte.
  if (decoded.find('\0') != std::string::npos) return std::nullopt;
  return decoded;
}

std::vector<std::string> opened_urls_in(const std::vector<std::string>& args) {
  std::vector<std::string> urls;
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (scheme_end(args[i])) urls.push_back(args[i]);
  }
  return urls;
}

std::string folder_window_label(std::int64_t epoch_ms) { return fmt::format("velkor-{}", epoch_ms); }

std::string open_cwd_script(std::string_view path) {
  // A JSON string is also a JavaScript literal, so quotes and backslashes in the path cannot end
  // it early. Bytes that are not UTF-8, which a path may hold, are replaced; the default handler
  // would throw.
  auto literal = Json(std::string(path)).dump(-1, ' ', false, Json::error_handler_t::replace);
  return fmt::format("globalThis.__VLKR_OPEN_CWD = {};", literal);
}

}  // namespace velkor
