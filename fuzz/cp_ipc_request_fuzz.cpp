// Arbitrary bytes as a loopback bridge request line, and as an error text to redact. A request
// is accepted only when it is one object of the known keys, each once, as the strict reader
// sees it; no redacted text keeps a marker, whatever its case.
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "bridge/json_strict.h"
#include "cp_ipc/cp_ipc.h"
#include "cp_ipc/ipc_protocol.h"
#include "text/text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  if (auto request = velkor::cp_ipc::parse_request(text)) {
    auto strict = velkor::bridge::parse_json_strict(text);
    if (!strict || !strict->is_object() || strict->size() > 14) std::abort();
    if ((*strict)["token"] != request->token || (*strict)["op"] != request->op) std::abort();
  }

  std::string lowered = velkor::text::ascii_lower(velkor::cp_ipc::redact_secrets(text));
  for (std::string_view marker : {"bearer ", "x-api-key", "token="}) {
    if (lowered.find(marker) != std::string::npos) std::abort();
  }
  return 0;
}
