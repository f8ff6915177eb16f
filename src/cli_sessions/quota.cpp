/*
 * Turns the JSON text of an Antigravity usage answer into one EngineQuotaResult holding groups of
 * buckets. Damaged entries are dropped or filled with defaults one by one, and the whole answer is
 * refused only when no named group remains.
 */
#include <nlohmann/json.hpp>

#include "cli_sessions/json_view.h"
#include "cli_sessions/models.h"
#include "cli_sessions/records.h"

namespace velkor::cli_sessions {

std::optional<EngineQuotaResult> parse_antigravity_usage_json(std::string_view text, std::uint64_t now_seconds) {
  // With exceptions off, malformed text gives a discarded value instead of a throw, and the groups
  // check below then returns nothing.
  const Json doc = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  const Json* groups = member(member(member(&doc, "command"), "data"), "groups");
  if (!groups || !groups->is_array()) return std::nullopt;
  auto opt_text = [](const Json& obj, const char* key) -> std::optional<std::string> {
    const auto* s = text_member(&obj, key);
    return s ? std::optional<std::string>(*s) : std::nullopt;
  };
  EngineQuotaResult result;
  result.agent = "antigravity";
  result.updated_at = now_seconds;
  for (const Json& g : *groups) {
    const auto* name = text_member(&g, "name");
    // A group needs a non-empty name, while a bucket without one is kept with empty text.
    if (!name || name->empty()) continue;
    EngineQuotaGroup group;
    group.name = *name;
    group.description = opt_text(g, "description");
    if (const Json* buckets = member(&g, "buckets"); buckets && buckets->is_array()) {
      for (const Json& b : *buckets) {
        EngineQuotaBucket bucket;
        bucket.id = opt_text(b, "id").value_or("");
        bucket.name = opt_text(b, "name").value_or("");
        bucket.description = opt_text(b, "description");
        bucket.window = opt_text(b, "window");
        const Json* fraction = member(&b, "remaining_fraction");
        // A missing or non-numeric fraction counts as 1.0, not as the struct's default of 0, so an
        // unreported quota doesn't read as used up.
        bucket.remaining_fraction = fraction && fraction->is_number() ? fraction->get<double>() : 1.0;
        bucket.reset_time = opt_text(b, "reset_time");
        group.buckets.push_back(std::move(bucket));
      }
    }
    result.groups.push_back(std::move(group));
  }
  if (result.groups.empty()) return std::nullopt;
  return result;
}

}  // namespace velkor::cli_sessions
