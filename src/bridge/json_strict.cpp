#include "bridge/json_strict.h"

#include <string>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

namespace velkor::bridge {

namespace {

// The library's own value builder, with every key checked first so that a second one stops the
// parse.
class StrictBuilder {
 public:
  using Inner = nlohmann::detail::json_sax_dom_parser<Json>;
  using String = Json::string_t;

  explicit StrictBuilder(Json& root) : inner_(root, false) {}

  bool null() { return inner_.null(); }
  bool boolean(bool v) { return inner_.boolean(v); }
  bool number_integer(Json::number_integer_t v) { return inner_.number_integer(v); }
  bool number_unsigned(Json::number_unsigned_t v) { return inner_.number_unsigned(v); }
  bool number_float(Json::number_float_t v, const String& s) { return inner_.number_float(v, s); }
  bool string(String& v) { return inner_.string(v); }
  bool binary(Json::binary_t& v) { return inner_.binary(v); }
  bool start_object(std::size_t n) {
    scopes_.emplace_back();
    return inner_.start_object(n);
  }
  bool key(String& k) {
    if (!scopes_.back().insert(k).second) return false;
    return inner_.key(k);
  }
  bool end_object() {
    scopes_.pop_back();
    return inner_.end_object();
  }
  bool start_array(std::size_t n) {
    scopes_.emplace_back();
    return inner_.start_array(n);
  }
  bool end_array() {
    scopes_.pop_back();
    return inner_.end_array();
  }
  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception&) {
    return false;
  }

 private:
  Inner inner_;
  // The keys met so far in each open container (an array's set stays empty).
  std::vector<std::unordered_set<String>> scopes_;
};

}  // namespace

std::optional<Json> parse_json_strict(std::string_view text) {
  Json value;
  StrictBuilder builder(value);
  if (!Json::sax_parse(text.begin(), text.end(), &builder)) return std::nullopt;
  return value;
}

}  // namespace velkor::bridge
