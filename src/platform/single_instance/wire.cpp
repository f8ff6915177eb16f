/*
 * Turns a launch into the bytes a second launch sends, and such bytes back into a launch. encode()
 * joins header and body in one string; on receipt, body_length() turns the four header bytes into
 * the size to read, and decode() takes the body. encode() and body_length() both enforce
 * kMaxMessage, and malformed input comes back as an error.
 */
#include "platform/single_instance/wire.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace velkor::single_instance::wire {

Result<std::string> encode(const Launch& launch) {
  nlohmann::json j{{"args", launch.args}, {"cwd", launch.cwd}};
  // With `replace`, bytes that are not valid UTF-8 become U+FFFD; the default handler would throw.
  std::string body = j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  if (body.empty() || body.size() > kMaxMessage) {
    return fail(fmt::format("the launch message is {} bytes, more than {}", body.size(), kMaxMessage));
  }
  std::string out(4, '\0');
  auto n = static_cast<std::uint32_t>(body.size());
  // Most significant byte first: a body of 300 bytes gets the header 00 00 01 2C.
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((n >> (8 * (3 - i))) & 0xFF);
  return out + body;
}

Result<std::size_t> body_length(const std::array<unsigned char, 4>& h) {
  std::size_t n = (std::size_t{h[0]} << 24) | (std::size_t{h[1]} << 16) | (std::size_t{h[2]} << 8) | h[3];
  if (n == 0 || n > kMaxMessage) return fail(fmt::format("a launch message of {} bytes is refused", n));
  return n;
}

Result<Launch> decode(std::string_view body) {
  auto j = nlohmann::json::parse(body, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return fail("a launch message is not a JSON object");
  auto args = j.find("args");
  auto cwd = j.find("cwd");
  if (args == j.end() || !args->is_array()) return fail("a launch message has no argument list");
  if (cwd == j.end() || !cwd->is_string()) return fail("a launch message has no working folder");
  Launch launch;
  launch.cwd = cwd->get<std::string>();
  for (const auto& a : *args) {
    if (!a.is_string()) return fail("a launch argument is not a text");
    launch.args.push_back(a.get<std::string>());
  }
  return launch;
}

}  // namespace velkor::single_instance::wire
