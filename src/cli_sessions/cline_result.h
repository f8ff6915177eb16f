#pragma once
// What a Cline tool call gave back, read the same from a stream's `content_end` and from a stored
// `tool_result`. Private to the module.
#include <string>

#include "cli_sessions/json_view.h"

namespace velkor::cli_sessions {

struct ClineToolResult {
  std::string text;
  bool success = true;
};

// Cline keeps a command call's result as a list, one entry a command ({query, result, success},
// with `error` when it failed); a subagent's as {text, ...}; other tools' as a text or any value.
// The texts are shown, the value's JSON only when it holds none; one failed entry fails the call.
template <class V>
ClineToolResult cline_tool_result(const V* output) {
  ClineToolResult r;
  if (!output || output->is_null()) return r;
  if (output->is_string()) {
    r.text = output->template get<std::string>();
    return r;
  }
  auto entry = [&r](const V& e) -> std::string {
    if (e.is_string()) return e.template get<std::string>();
    const V* ok = member(&e, "success");
    const auto* error = text_member(&e, "error");
    if ((ok && ok->is_boolean() && !ok->template get<bool>()) || (!ok && error)) r.success = false;
    if (const auto* t = text_member(&e, "result")) return *t;
    if (const auto* t = text_member(&e, "text")) return *t;
    if (error) return *error;
    return compact_sorted(e);
  };
  if (output->is_array()) {
    for (const auto& e : *output) {
      if (!r.text.empty() && r.text.back() != '\n') r.text += '\n';
      r.text += entry(e);
    }
    return r;
  }
  r.text = entry(*output);
  return r;
}

}  // namespace velkor::cli_sessions
