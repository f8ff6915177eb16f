#pragma once
// Reading JSON text from outside (an agent's transcript line) into the bridge's value in time that
// grows with the text. The ordered object's own insertion looks for an equal key among the members
// before it, so nlohmann's reader spends quadratic time on one wide object: half a minute for an
// object of 200,000 members.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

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

// The tree a SAX reader of outside JSON builds: its open containers, innermost last, and the
// placing of each value read. Shared by the readers of outside JSON (`parse_json`, the page
// messages' reader), each of which adds its own limits and reports around it.
class JsonTree {
 public:
  explicit JsonTree(Json& root) : root_(root) {}

  // Where `v` went: the root when nothing is open, else the next item of the innermost array or
  // the member of the innermost object under the key last given. A key named twice keeps its
  // first place and its last value, and sets `*repeated`; a new key finds no place (nothing)
  // once the object holds `max_members` members.
  Json* place(Json v, bool* repeated = nullptr, std::size_t max_members = SIZE_MAX);
  // `container`, just placed, is the innermost open one until `close`. Only the last member of a
  // container is ever open, so the pointer stays valid until then.
  void open(Json* container) { frames_.push_back(Frame{container, {}, {}}); }
  void close() { frames_.pop_back(); }
  void set_key(Json::string_t key) { frames_.back().key = std::move(key); }

  // How many containers are open.
  std::size_t depth() const { return frames_.size(); }
  // The innermost open container and the key its next member takes (depth() > 0).
  const Json& innermost() const { return *frames_.back().container; }
  const Json::string_t& key() const { return frames_.back().key; }

 private:
  struct Frame {
    Json* container;
    Json::string_t key;  // the member whose value comes next
    MemberIndex members;
  };

  Json& root_;
  std::vector<Frame> frames_;
};

}  // namespace velkor::bridge
