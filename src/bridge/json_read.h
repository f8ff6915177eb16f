#pragma once
// Reading JSON text from outside (an agent's transcript line) into the bridge's value in time that
// grows with the text. The ordered object's own insertion looks for an equal key among the members
// before it, so nlohmann's reader spends quadratic time on one wide object: half a minute for an
// object of 200,000 members.
#include <optional>
#include <string_view>

#include "bridge/json.h"

namespace velkor::bridge {

// The value of `text`, or nothing when it is not one JSON value (trailing text included) or holds
// text that is not UTF-8. A key named twice keeps its first place and its last value, as
// nlohmann's own reading does.
std::optional<Json> parse_json(std::string_view text);

}  // namespace velkor::bridge
