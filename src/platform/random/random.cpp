#include "platform/random/random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdlib>

namespace velkor::platform {

std::string random_uuid_hex() {
  unsigned char b[16];
  std::size_t got = 0;
  while (got < sizeof b) {
    ssize_t n = ::getrandom(b + got, sizeof b - got, 0);
    if (n < 0 && errno == EINTR) continue;
    // The kernel's random source does not fail once the system has booted; a failure here
    // must not yield a guessable secret.
    if (n < 0) std::abort();
    got += static_cast<std::size_t>(n);
  }
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(32);
  for (unsigned char c : b) {
    out += kHex[c >> 4];
    out += kHex[c & 0x0f];
  }
  return out;
}

}  // namespace velkor::platform
