#pragma once
// The JSON value of the bridge. Objects keep their members in insertion order, so records reach
// the interface with their members in the order they are declared.
#include <nlohmann/json_fwd.hpp>

namespace velkor {
using Json = nlohmann::ordered_json;
}
