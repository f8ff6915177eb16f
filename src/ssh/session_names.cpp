/*
 * Derives a tmux session name from arbitrary text, and a connection id that does not repeat its
 * final number within the process.
 */
#include <atomic>
#include <chrono>

#include <fmt/format.h>

#include "ssh/client.h"

namespace velkor::ssh::client {

std::string tmux_session_name(std::string_view base) {
  constexpr std::size_t kMax = 48;
  // An existing prefix is not doubled, so passing a result back in returns it unchanged.
  if (base.starts_with("vlk_")) base.remove_prefix(4);
  std::string out = "vlk_";
  // The limit counts the prefix, leaving 44 characters for the base. "café" becomes "vlk_caf_".
  for (std::size_t i = 0; i < base.size() && out.size() < kMax;) {
    auto c = static_cast<unsigned char>(base[i]);
    // One "_" per character, however many bytes it takes.
    std::size_t len = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    bool keep = len == 1 &&
                ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_');
    out.push_back(keep ? static_cast<char>(c) : '_');
    i += len;
  }
  return out;
}

std::string make_session_id(std::string_view user, std::string_view host, std::uint16_t port) {
  static std::atomic<std::uint64_t> last{0};
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto ns = since.count() < 0
                ? 0
                : static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(since).count());
  // Two connections in the same clock tick still get different ids.
  auto prev = last.load();
  std::uint64_t pick;
  do {
    // With last at 100, a clock reading of 100 or an earlier 90 both give 101, so a clock set back
    // cannot repeat a number.
    pick = ns > prev ? ns : prev + 1;
  } while (!last.compare_exchange_weak(prev, pick));
  return fmt::format("{}@{}:{}:{}", user, host, port, pick);
}

}  // namespace velkor::ssh::client
