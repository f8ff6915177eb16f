// Terminal output reaches pages as JSON text written with a fast path for plain runs: for any bytes
// it must be exactly what nlohmann writes, replacement of broken UTF-8 included.
#include <cstdint>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "host/message_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  velkor::Json message{{"t", "event"}, {"payload", {{"session_id", text.substr(0, size / 3)}, {"data", text}}}};
  if (velkor::host::json_text(message) != message.dump(-1, ' ', false, velkor::Json::error_handler_t::replace)) {
    std::abort();
  }
  return 0;
}
