// The code of an agent's code-mode call is the model's own text: the scanner finds at most six
// calls of at most twenty arguments in any of it, and their text always writes.
#include <cstddef>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "cli_sessions/cli_sessions.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace cs = velkor::cli_sessions;
  const std::string code(reinterpret_cast<const char*>(data), size);
  velkor::Json state = velkor::Json::object();
  state["input"] = velkor::Json{{"code", code}};
  if (auto calls = cs::mcp_requests_from_tool("execute", &state)) {
    if (calls->empty() || calls->size() > 6) __builtin_trap();
    for (const auto& c : *calls)
      if (c.args.size() > 20) __builtin_trap();
    cs::mcp_request_text(*calls, code);
  }
  cs::unescape_js_string(code);
  return 0;
}
