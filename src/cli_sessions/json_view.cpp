/*
 * Renders JSON the same way whatever its key order, by copying it into nlohmann's default value,
 * whose objects are key-sorted maps, before dumping it.
 */
#include "cli_sessions/json_view.h"
#include "cli_sessions/records.h"

namespace velkor::cli_sessions {

namespace {
// Recurses so that nested objects are sorted too: {"b":1,"a":{"d":2,"c":3}} gives
// {"a":{"c":3,"d":2},"b":1}. Arrays keep their order.
nlohmann::json sorted(const Json& v) {
  if (v.is_object()) {
    nlohmann::json o = nlohmann::json::object();
    for (auto it = v.begin(); it != v.end(); ++it) o[it.key()] = sorted(it.value());
    return o;
  }
  if (v.is_array()) {
    nlohmann::json a = nlohmann::json::array();
    for (const auto& e : v) a.push_back(sorted(e));
    return a;
  }
  return nlohmann::json(v);
}
}  // namespace

std::string input_summary(const nlohmann::json* input) {
  if (!input) return tool_input_summary(nullptr);
  const Json value(*input);
  return tool_input_summary(&value);
}

std::string compact_sorted(const Json& v) {
  // With `replace`, invalid UTF-8 becomes U+FFFD instead of making dump throw.
  return sorted(v).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string pretty_sorted(const Json& v) {
  return sorted(v).dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace velkor::cli_sessions
