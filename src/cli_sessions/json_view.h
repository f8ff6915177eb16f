#pragma once
// Reading the agents' JSON as it comes: any member may be missing or of another type, and a
// member of the wrong type counts as missing. Private to the module.
#include <optional>
#include <string>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "bridge/json.h"

namespace velkor::cli_sessions {

inline const Json* member(const Json* obj, const char* key) {
  if (!obj || !obj->is_object()) return nullptr;
  auto it = obj->find(key);
  return it == obj->end() ? nullptr : &*it;
}

inline const std::string* text_member(const Json* obj, const char* key) {
  const auto* v = member(obj, key);
  return v && v->is_string() ? &v->get_ref<const std::string&>() : nullptr;
}

inline const Json* object_member(const Json* obj, const char* key) {
  const auto* v = member(obj, key);
  return v && v->is_object() ? v : nullptr;
}

// The same over the plain (key-sorted) JSON value, which the agents' output lines are read into:
// it parses faster than the bridge's value, and its compact text is already in key order.
inline const nlohmann::json* member(const nlohmann::json* obj, const char* key) {
  if (!obj || !obj->is_object()) return nullptr;
  auto it = obj->find(key);
  return it == obj->end() ? nullptr : &*it;
}

inline const std::string* text_member(const nlohmann::json* obj, const char* key) {
  const auto* v = member(obj, key);
  return v && v->is_string() ? &v->get_ref<const std::string&>() : nullptr;
}

inline const nlohmann::json* object_member(const nlohmann::json* obj, const char* key) {
  const auto* v = member(obj, key);
  return v && v->is_object() ? v : nullptr;
}

inline std::string compact_sorted(const nlohmann::json& v) {
  return v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

inline std::string pretty_sorted(const nlohmann::json& v) {
  return v.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

// `tool_input_summary` of an input read as the plain value: the shared tool rendering reads the
// bridge's value, and tool inputs are small.
std::string input_summary(const nlohmann::json* input);

// For this program's own records: missing or null is absent; a value of another type makes the
// record unreadable, as a changed type means a damaged file.
template <typename T>
bool optional_member(const Json& obj, const char* key, std::optional<T>& out) {
  const auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return true;
  if constexpr (std::is_same_v<T, bool>) {
    if (!it->is_boolean()) return false;
  } else {
    if (!it->is_string()) return false;
  }
  out = it->template get<T>();
  return true;
}

inline bool required_text(const Json& obj, const char* key, std::string& out) {
  const auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return false;
  out = it->template get<std::string>();
  return true;
}

// Compact text with every object's keys in ascending byte order, whatever order the file had:
// the same call then renders the same wherever it was read from.
std::string compact_sorted(const Json& v);
// The same with two-space indentation.
std::string pretty_sorted(const Json& v);

}  // namespace velkor::cli_sessions
