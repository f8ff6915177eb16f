// An OpenCode row's data is another program's JSON: any value gives messages or nothing, and the
// turn figures fold without a crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "cli_sessions/cli_sessions.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace cs = velkor::cli_sessions;
  if (size == 0) return 0;
  static constexpr std::string_view TYPES[] = {"user", "assistant", "compaction", "other"};
  const auto type = TYPES[data[0] % 4];
  const velkor::Json row = velkor::Json::parse(data + 1, data + size, nullptr, false);
  if (row.is_discarded()) return 0;
  auto msgs = cs::v2_row_to_messages(type, row, cs::v2_row_ts(row, 0));
  cs::fold_transcript_stats(msgs);
  for (const auto& m : msgs) cs::to_json_text(cs::to_json(m));
  return 0;
}
