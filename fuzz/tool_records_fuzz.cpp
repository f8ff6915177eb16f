// The registry's stored overrides, the contract's lock file and muse's output lines come from
// outside: any bytes give a record or nothing, never a crash, and a record read back from its own
// text is the same record.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "bridge/json_strict.h"
#include "tool_contract_probe/tool_contract_probe.h"
#include "tool_registry/tool_registry.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace reg = velkor::tool_registry;
  namespace probe = velkor::tool_contract_probe;
  std::string_view text(reinterpret_cast<const char*>(data), size);

  velkor::bridge::parse_json_strict(text);
  if (auto o = reg::overrides_from_text(text)) {
    auto again = reg::overrides_from_text(reg::overrides_text(*o));
    if (!again || *again != *o) __builtin_trap();
  }
  if (auto lock = probe::lock_from_text(text)) {
    auto again =
        probe::lock_from_text(probe::lock_to_json(*lock).dump(-1, ' ', false, velkor::Json::error_handler_t::replace));
    if (!again || again->rows != lock->rows) __builtin_trap();
  }
  reg::check_envelope("muse", text);
  reg::normalize_key(text);
  return 0;
}
