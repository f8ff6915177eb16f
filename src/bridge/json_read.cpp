/*
 * Turns JSON text into a value by running nlohmann's SAX parser and passing its events through
 * LinearBuilder to a JsonTree. The tree keeps a stack of open containers: a key waits in the
 * innermost frame until its value is placed, and a nested container is placed first, then opened,
 * then popped at its end. MemberIndex spots repeated keys, by a scan in narrow objects and through
 * a hash map in wide ones.
 */
#include "bridge/json_read.h"

#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace velkor::bridge {

namespace {

// Past this many members an object gets a hash index of its keys; below it a scan is cheaper.
constexpr std::size_t kIndexFrom = 32;

// Builds the value from the parser's events, appending each new member to the object's vector
// without the ordered object's search for an equal key.
class LinearBuilder {
 public:
  using String = Json::string_t;

  explicit LinearBuilder(Json& root) : tree_(root) {}

  bool null() { return put(Json(nullptr)); }
  bool boolean(bool v) { return put(Json(v)); }
  bool number_integer(Json::number_integer_t v) { return put(Json(v)); }
  bool number_unsigned(Json::number_unsigned_t v) { return put(Json(v)); }
  bool number_float(Json::number_float_t v, const String&) { return put(Json(v)); }
  bool string(String& v) { return put(Json(std::move(v))); }
  bool binary(Json::binary_t& v) { return put(Json(std::move(v))); }
  bool start_object(std::size_t) { return open(Json::object()); }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool key(String& k) {
    tree_.set_key(std::move(k));
    return true;
  }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception&) {
    // Returning false makes sax_parse return false instead of throwing, which parse_json turns
    // into nothing.
    return false;
  }

 private:
  bool put(Json v) {
    tree_.place(std::move(v));
    return true;
  }
  bool open(Json v) {
    tree_.open(tree_.place(std::move(v)));
    return true;
  }
  bool close() {
    tree_.close();
    return true;
  }

  JsonTree tree_;
};

}  // namespace

Json* MemberIndex::find(Json::object_t& members, const Json::string_t& key) const {
  if (index_) {
    auto it = index_->find(key);
    // The index holds positions, not pointers, because the vector's storage moves as it grows.
    return it == index_->end() ? nullptr : &(members.begin() + static_cast<std::ptrdiff_t>(it->second))->second;
  }
  for (auto& [k, v] : members) {
    if (k == key) return &v;
  }
  return nullptr;
}

Json* MemberIndex::add(Json::object_t& members, Json::string_t key, Json value) {
  // Must run before the append: the size is still the new member's position, and the key has not
  // been moved away.
  if (index_) index_->emplace(key, members.size());
  members.emplace_back(std::move(key), std::move(value));
  // The 33rd member triggers this once, and the loop indexes it along with the 32 before it.
  if (!index_ && members.size() > kIndexFrom) {
    index_ = std::make_unique<std::unordered_map<Json::string_t, std::size_t>>();
    for (std::size_t i = 0; i < members.size(); ++i)
      index_->emplace((members.begin() + static_cast<std::ptrdiff_t>(i))->first, i);
  }
  return &members.back().second;
}

Json* JsonTree::place(Json v, bool* repeated, std::size_t max_members) {
  if (frames_.empty()) {
    root_ = std::move(v);
    return &root_;
  }
  Frame& f = frames_.back();
  if (f.container->is_array()) {
    auto& items = f.container->get_ref<Json::array_t&>();
    items.push_back(std::move(v));
    return &items.back();
  }
  auto& members = f.container->get_ref<Json::object_t&>();
  // {"a":1,"b":2,"a":3} becomes {"a":3,"b":2}; a repeated object replaces the earlier one and is
  // not merged with it.
  if (Json* slot = f.members.find(members, f.key)) {
    if (repeated) *repeated = true;
    *slot = std::move(v);
    return slot;
  }
  // Checked after the search, so a full object still accepts a new value for a key it already
  // holds.
  if (members.size() >= max_members) return nullptr;
  return f.members.add(members, std::move(f.key), std::move(v));
}

std::optional<Json> parse_json(std::string_view text) {
  Json value;
  LinearBuilder builder(value);
  if (!Json::sax_parse(text.begin(), text.end(), &builder)) return std::nullopt;
  return value;
}

}  // namespace velkor::bridge
