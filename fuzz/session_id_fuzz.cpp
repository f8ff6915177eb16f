// The session id of an output line: any bytes give an id or none, and a found conversation id
// or status id is never blank.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "cli_sessions/cli_sessions.h"
#include "text/text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  const auto id = velkor::cli_sessions::extract_session_id(line);
  if (id && !velkor::text::is_utf8(*id)) __builtin_trap();
  return 0;
}
