#pragma once
// The JSON text of the messages pages receive. It is exactly what nlohmann's
// dump(-1, ' ', false, error_handler_t::replace) writes, byte for byte, but strings are copied in
// runs: terminal output is mostly printable text that needs no escaping, and escaping it one
// character at a time was a third of a terminal reader's time.
#include <string>
#include <string_view>

#include "bridge/json.h"

namespace velkor::host {

// Appends `value` as JSON text, without white space.
void append_json(std::string& out, const Json& value);
std::string json_text(const Json& value);

// Appends `text` as a JSON string; bytes that are not UTF-8 become U+FFFD as nlohmann replaces them.
void append_json_string(std::string& out, std::string_view text);

}  // namespace velkor::host
