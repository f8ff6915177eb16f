// The update feed: one static JSON document
//   {"version", "notes", "pub_date", "platforms": {"linux-x86_64": {"url", "signature"}, ...}}
// that serves every platform.
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/updater/http.h"
#include "platform/updater/updater.h"

namespace velkor::updater {

namespace {

// Applied by check() while the text arrives; parse_feed() sets no limit of its own.
constexpr std::size_t kMaxFeedBytes = 1024 * 1024;

// A missing key and a value that is not a string both read as empty, so callers need one test for
// "not given".
std::string optional_text(const Json& obj, const char* key) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

// Fixed when the program is built: a 32-bit build asks for the 32-bit download even on a 64-bit
// machine.
std::string_view platform_key() {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#elif defined(__i386__)
  return "linux-i686";
#elif defined(__arm__)
  return "linux-armv7";
#else
  return "linux-unknown";
#endif
}

// An empty date or body goes out as null. The url and the signature are left out of the message.
Json update_json(const Update& u) {
  return Json{{"version", u.version},
              {"currentVersion", u.current_version},
              {"date", u.date.empty() ? Json(nullptr) : Json(u.date)},
              {"body", u.body.empty() ? Json(nullptr) : Json(u.body)}};
}

Result<std::optional<Update>> check(std::string_view endpoint, std::string_view current_version,
                                    const HttpOptions& http) {
  std::string text;
  detail::HttpHandlers handlers;
  handlers.on_data = [&](std::span<const std::uint8_t> bytes) -> Result<void> {
    // Tested before the append, so `text` never grows past the limit; the error stops the transfer
    // and becomes http_get()'s own.
    if (text.size() + bytes.size() > kMaxFeedBytes) return fail("the update feed is larger than 1 MiB");
    text.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return {};
  };
  if (auto r = detail::http_get(endpoint, http, "fetching the update feed", handlers); !r) return fail(r.error());
  return parse_feed(text, current_version);
}

Result<std::optional<Update>> parse_feed(std::string_view text, std::string_view current_version) {
  Json feed = Json::parse(text, nullptr, false);
  if (feed.is_discarded() || !feed.is_object()) return fail("the update feed is not a JSON object");
  auto version = feed.find("version");
  if (version == feed.end() || !version->is_string()) return fail("the update feed names no version");

  // The feed's version comes first, so a positive result means it is newer: "1.3.0" against
  // "1.2.9" gives 1. Zero or less is a success without an offer, returned before the platforms are
  // looked at, so a feed that lacks this platform fails only when its version is newer.
  auto newer = compare_versions(version->get_ref<const std::string&>(), current_version);
  if (!newer) return fail(fmt::format("the update feed cannot be compared with this version: {}", newer.error()));
  if (*newer <= 0) return std::optional<Update>{};

  auto platforms = feed.find("platforms");
  if (platforms == feed.end() || !platforms->is_object() || !platforms->contains(platform_key())) {
    return fail(fmt::format("the update feed offers no download for {}", platform_key()));
  }
  // operator[] on a const object needs a key that exists; the contains() test above ensures it.
  const Json& entry = (*platforms)[std::string(platform_key())];
  if (!entry.is_object() || optional_text(entry, "url").empty() || optional_text(entry, "signature").empty()) {
    return fail(fmt::format("the update feed's entry for {} lacks its url or signature", platform_key()));
  }
  Update u;
  u.version = version->get<std::string>();
  // compare_versions() accepts the leading "v", but the offer drops it: "v1.3.0" is reported as
  // "1.3.0".
  if (u.version.starts_with('v')) u.version.erase(0, 1);
  u.current_version = std::string(current_version);
  u.date = optional_text(feed, "pub_date");
  u.body = optional_text(feed, "notes");
  u.url = optional_text(entry, "url");
  u.signature = optional_text(entry, "signature");
  return std::optional<Update>(std::move(u));
}

}  // namespace velkor::updater
