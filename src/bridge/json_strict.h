#pragma once
// Reading JSON text that stands for a record: a file or a stored setting whose keys each mean
// one thing. nlohmann keeps the last of two equal keys without a word, so a hand-edited file that
// names a key twice would be read as whichever came last; here such a text is not read at all.
#include <optional>
#include <string_view>

#include "bridge/json.h"

namespace velkor::bridge {

// The value of `text`, or nothing when it is not one JSON value (trailing text included), holds
// an object that names a key twice at any depth, or holds a string that is not UTF-8.
std::optional<Json> parse_json_strict(std::string_view text);

}  // namespace velkor::bridge
