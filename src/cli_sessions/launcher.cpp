// The output of an agent the launcher started, as the chat view receives it.
#include <unistd.h>

#include <cerrno>

#include "cli_sessions/runs.h"
#include "platform/paths/paths.h"

namespace velkor::cli_sessions {

void pump_output(int fd, const std::function<void(std::string)>& on_chunk) {
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    on_chunk(platform::utf8_lossy(std::string_view(buf, static_cast<std::size_t>(n))));
  }
}

}  // namespace velkor::cli_sessions
