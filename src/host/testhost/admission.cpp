/*
 * Decides whether a request may reach the test host, and makes the token that decision rests on.
 * Host and Origin are checked first, then the token, which may arrive in the query or in a cookie.
 * Cookies and query pairs are walked as views into the caller's text, and both token paths end in
 * the same constant-time comparison. No state is kept between calls.
 */
#include "host/testhost/admission.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <array>
#include <stdexcept>

#include <fmt/format.h>

#include "text/text.h"

namespace velkor::testhost {

namespace {

// application/x-www-form-urlencoded: "+" is a space; a broken escape stays as written.
std::string form_decode(std::string_view s) { return text::percent_decode(s, true); }

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Every cookie of that name counts: a browser may hold more than one (another path).
bool cookie_matches(std::string_view header, std::string_view name, std::string_view token) {
  bool found = false;
  while (!header.empty()) {
    auto semi = header.find(';');
    auto pair = trim(header.substr(0, semi));
    // Without a further ";" the rest becomes empty, which ends the loop after this last pair.
    header = semi == std::string_view::npos ? std::string_view{} : header.substr(semi + 1);
    auto eq = pair.find('=');
    if (eq == std::string_view::npos || trim(pair.substr(0, eq)) != name) continue;
    // Evaluated for every candidate so the time says nothing about which one matched.
    found = same_secret(trim(pair.substr(eq + 1)), token) || found;
  }
  return found;
}

}  // namespace

std::string_view target_path(std::string_view target) { return target.substr(0, target.find('?')); }

// For "/ipc?label=velkor-1&token=ab" and "label" this gives "velkor-1". A key without "=" gives an
// empty string, while an absent key gives none.
std::optional<std::string> query_value(std::string_view target, std::string_view name) {
  auto q = target.find('?');
  if (q == std::string_view::npos) return std::nullopt;
  std::string_view query = target.substr(q + 1);
  if (auto hash = query.find('#'); hash != std::string_view::npos) query = query.substr(0, hash);
  while (!query.empty()) {
    auto amp = query.find('&');
    auto pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    auto eq = pair.find('=');
    auto key = pair.substr(0, eq);
    // Keys are decoded before comparing, so "%6Cabel" also matches "label".
    if (form_decode(key) != name) continue;
    return eq == std::string_view::npos ? std::string() : form_decode(pair.substr(eq + 1));
  }
  return std::nullopt;
}

std::optional<std::string_view> cookie_value(std::string_view header, std::string_view name) {
  while (!header.empty()) {
    auto semi = header.find(';');
    auto pair = trim(header.substr(0, semi));
    header = semi == std::string_view::npos ? std::string_view{} : header.substr(semi + 1);
    auto eq = pair.find('=');
    if (eq != std::string_view::npos && trim(pair.substr(0, eq)) == name) return trim(pair.substr(eq + 1));
  }
  return std::nullopt;
}

// Two empty texts count as different, so an empty token matches nothing.
bool same_secret(std::string_view a, std::string_view b) {
  // The length of the token is no secret (always 64 digits); its digits are.
  if (a.size() != b.size() || a.empty()) return false;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string new_token() {
  std::array<unsigned char, 32> bytes{};
  // Anything but 1 means the bytes are not random; throwing keeps the zeroed array from becoming a
  // token.
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    throw std::runtime_error("the system's random generator failed");
  }
  std::string out;
  out.reserve(64);
  // Zero padding keeps two digits per byte: 10 becomes "0a".
  for (unsigned char b : bytes) out += fmt::format("{:02x}", b);
  return out;
}

std::string token_cookie(std::string_view token) {
  return fmt::format("{}={}; HttpOnly; SameSite=Strict; Path=/", kTokenCookie, token);
}

std::optional<std::string> refuse(const RequestFacts& request, std::string_view token, std::uint16_t port) {
  auto is_own = [&](std::string_view value, std::string_view scheme) {
    return value == fmt::format("{}127.0.0.1:{}", scheme, port) || value == fmt::format("{}localhost:{}", scheme, port);
  };
  if (!request.host || !is_own(*request.host, "")) return "Forbidden: unknown host\n";
  if (request.origin && !is_own(*request.origin, "http://")) return "Forbidden: foreign origin\n";
  bool by_query = false;
  if (auto q = query_value(request.target, "token")) by_query = same_secret(*q, token);
  // A wrong token in the query does not rule out a right one in the cookie; either is enough.
  bool by_cookie = request.cookie && cookie_matches(*request.cookie, kTokenCookie, token);
  if (!by_query && !by_cookie) return "Forbidden: missing or wrong token\n";
  return std::nullopt;
}

}  // namespace velkor::testhost
