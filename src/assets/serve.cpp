// From a window's request path to the response: the path rules, the fallback to the entry page
// and the MIME type.
#include <fmt/format.h>

#include <cstdio>

#include "assets/assets.h"
#include "text/text.h"

namespace velkor::assets {

namespace {

// The decoded path is only ever a key to look up, never a file path.
std::string percent_decode(std::string_view in) { return text::percent_decode(in); }

// The missing path goes to the log as it was decoded, with control bytes shown as escapes so a
// request cannot write lines of its own.
std::string printable(std::string_view s) {
  std::string out;
  for (char c : s) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) out += fmt::format("\\x{:02x}", u);
    else out.push_back(c);
  }
  return out;
}

bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

}  // namespace

std::string_view mime_type(std::string_view key) {
  if (ends_with(key, ".html")) return "text/html";
  if (ends_with(key, ".js")) return "text/javascript";
  if (ends_with(key, ".css")) return "text/css";
  if (ends_with(key, ".svg")) return "image/svg+xml";
  if (ends_with(key, ".png")) return "image/png";
  // The interface's bundled fonts.
  if (ends_with(key, ".woff2")) return "font/woff2";
  return "application/octet-stream";
}

Response Catalog::serve(std::string_view request_path) {
  std::string_view raw = request_path.substr(0, request_path.find('?'));
  std::string path = percent_decode(raw);
  if (!path.empty() && path.back() == '/') path.pop_back();
  if (!path.empty() && path.front() == '/') path.erase(0, 1);
  if (path.empty()) path = "index.html";
  std::string key = "/" + path;

  std::optional<Asset> found = lookup(key);
  if (!found) found = lookup(key + ".html");
  if (!found) found = lookup(key + "/index.html");
  bool fell_back = false;
  if (!found) {
    fell_back = true;
    found = lookup(kEntryKey);
    fmt::print(stderr, "[assets] {} not found, serving the entry page\n", printable(key));
  }
  // Only a table without an entry page gets here; a built interface always has one.
  if (!found)
    return Response{.status = 404,
                    .mime = "text/plain",
                    .body = std::make_shared<const std::string>(),
                    .key = {},
                    .fell_back = true};

  auto bytes = decode(*found);
  if (!bytes) {
    fmt::print(stderr, "[assets] {}\n", bytes.error());
    return Response{.status = 500,
                    .mime = "text/plain",
                    .body = std::make_shared<const std::string>(),
                    .key = found->key,
                    .fell_back = fell_back};
  }
  return Response{.status = 200,
                  .mime = mime_type(found->key),
                  .body = std::move(*bytes),
                  .key = found->key,
                  .fell_back = fell_back};
}

}  // namespace velkor::assets
