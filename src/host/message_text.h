#pragma once
// The JSON text of the messages pages receive: the bridge's writer (bridge/json_text.h), which
// command groups use too for the answers they write themselves, so a page gets the same bytes
// whichever side wrote them.
#include "bridge/json_text.h"

namespace velkor::host {

using bridge::append_json;
using bridge::append_json_string;
using bridge::json_text;

}  // namespace velkor::host
