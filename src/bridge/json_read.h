#pragma once
// Reading JSON text from outside (an agent's transcript line) into the bridge's value in time that
// grows with the text. The ordered object's own insertion looks for an equal key among the members
// before it, so nlohmann's reader spends quadratic time on one wide object: half a minute for an
// object of 200,000 members.
#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "bridge/json.h"

namespace velkor::bridge {

// The value of `text`, or nothing when it is not one JSON value (trailing text included) or holds
// text that is not UTF-8. A key named twice keeps its first place and its last value, as
// nlohmann's own reading does.
std::optional<Json> parse_json(std::string_view text);

// The members of one object as a reader adds them, in the order read, found by key in constant
// time once the object is wide (a scan below that). Shared by the readers of outside JSON, each
// of which adds its own limits around it.
class MemberIndex {
 public:
  // The value of `key` among `members`, or null.
  Json* find(Json::object_t& members, const Json::string_t& key) const;
  // Appends a member whose key is not among `members` yet and answers its value's place.
  Json* add(Json::object_t& members, Json::string_t key, Json value);

 private:
  std::unique_ptr<std::unordered_map<Json::string_t, std::size_t>> index_;
};

}  // namespace velkor::bridge
