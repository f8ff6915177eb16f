#pragma once
// Who may talk to the test host: a request that carries the host's token (query or cookie), names
// the loopback address the host listens on, and, when a browser says where it comes from, comes
// from that same address. Anything else on the machine (another user's process, a web page of
// another origin, a DNS-rebinding host name) is refused.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velkor::testhost {

inline constexpr std::string_view kTokenCookie = "velkor_token";

// What admission looks at; a header that was not sent is none.
struct RequestFacts {
  std::string_view target;  // path and query, as sent
  std::optional<std::string_view> host;
  std::optional<std::string_view> origin;
  std::optional<std::string_view> cookie;
};

// Empty when admitted, else the short text of the 403 answer.
std::optional<std::string> refuse(const RequestFacts& request, std::string_view token, std::uint16_t port);

// 32 random bytes from the system's generator, as 64 lowercase hex digits.
std::string new_token();

// Equal texts, compared in a time that does not depend on where they differ.
bool same_secret(std::string_view a, std::string_view b);

// The first value of `name` in the query of `target`, percent-decoded.
std::optional<std::string> query_value(std::string_view target, std::string_view name);

// The value of cookie `name` in a Cookie header.
std::optional<std::string_view> cookie_value(std::string_view header, std::string_view name);

// The path of `target`, without its query.
std::string_view target_path(std::string_view target);

// The Set-Cookie value that lets the page's own requests (scripts, styles, its WebSocket) in.
std::string token_cookie(std::string_view token);

}  // namespace velkor::testhost
