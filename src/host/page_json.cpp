#include "host/page_json.h"

#include <set>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "bridge/json_read.h"
#include "text/text.h"

namespace velkor::host {

namespace {

// The four hex digits at `at`, or -1.
int hex4(std::string_view s, std::size_t at) {
  if (at + 4 > s.size()) return -1;
  int v = 0;
  for (std::size_t k = 0; k < 4; ++k) {
    int d = text::hex_digit(s[at + k]);
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

// `s` with every lone surrogate escape written as \ufffd, which has the same length; nothing
// when it has none, which is nearly always, so the text is then used without a copy. Escapes
// are walked whole, so the "u" of an escaped backslash followed by "ud83d" is never taken for
// one. A backslash outside a string makes the text invalid either way.
std::optional<std::string> mend_lone_surrogates(std::string_view s) {
  std::optional<std::string> out;
  std::size_t i = s.find('\\');
  while (i != std::string_view::npos && i + 1 < s.size()) {
    std::size_t next = i + 2;
    if (s[i + 1] == 'u') {
      int cp = hex4(s, i + 2);
      if (cp >= 0) next = i + 6;
      if (cp >= 0xD800 && cp <= 0xDFFF) {
        bool paired = false;
        if (cp <= 0xDBFF && i + 7 < s.size() && s[i + 6] == '\\' && s[i + 7] == 'u') {
          int low = hex4(s, i + 8);
          paired = low >= 0xDC00 && low <= 0xDFFF;
        }
        if (paired) {
          next = i + 12;
        } else {
          if (!out) out.emplace(s);
          out->replace(i, 6, "\\ufffd");
        }
      }
    }
    i = s.find('\\', next);
  }
  return out;
}

// Builds the value from the parser's events on the bridge's tree of outside JSON, which appends
// members without the linear search for an equal key that the ordered object's own insertion
// makes (quadratic work on a large object); duplicate keys still keep the first position and the
// last value. Around it: the depth and member limits, and the report of repeated keys.
class Builder {
 public:
  using String = Json::string_t;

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
    if (skipping_ == 0) tree_.set_key(std::move(k));
    return true;
  }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception&) {
    return false;
  }

  Builder(Json& root, std::optional<std::string>& refused, std::vector<RepeatedPath>* repeated)
      : tree_(root), refused_(refused), repeated_(repeated) {}

 private:
  // The step to the value about to be placed in the innermost open container.
  String next_step() const {
    const Json& c = tree_.innermost();
    return c.is_array() ? std::to_string(c.size()) : tree_.key();
  }

  void note_repeat(const String& key) {
    if (!repeated_) return;
    const std::size_t length = tree_.depth();
    std::vector<String> head;
    for (std::size_t i = 1; i < length && head.size() < 2; ++i) head.push_back(at_[i]);
    if (head.size() < 2) head.push_back(key);
    if (!heads_.insert(head).second) return;
    repeated_->push_back(RepeatedPath{std::move(head), key, length});
  }

  void refuse(std::string why) {
    if (!refused_) refused_ = std::move(why);
  }

  bool put(Json v) {
    if (skipping_ == 0) place(std::move(v));
    return true;
  }

  // A refused container is read to its end without building anything.
  bool open(Json v) {
    if (skipping_ > 0) {
      ++skipping_;
      return true;
    }
    if (tree_.depth() >= kMaxPageJsonDepth) {
      refuse(fmt::format("the message nests deeper than {} levels", kMaxPageJsonDepth));
      skipping_ = 1;
      return true;
    }
    String at;
    if (repeated_ && (tree_.depth() == 1 || tree_.depth() == 2)) at = next_step();
    Json* p = place(std::move(v));
    if (!p) {
      skipping_ = 1;
      return true;
    }
    tree_.open(p);
    at_.push_back(std::move(at));
    return true;
  }

  bool close() {
    if (skipping_ > 0) {
      --skipping_;
    } else {
      tree_.close();
      at_.pop_back();
    }
    return true;
  }

  // Where `v` went, or nothing when the object it belongs to is full.
  Json* place(Json v) {
    bool repeated = false;
    Json* slot = tree_.place(std::move(v), &repeated, kMaxPageJsonMembers);
    if (repeated) note_repeat(tree_.key());
    if (!slot) refuse(fmt::format("the message has an object of more than {} members", kMaxPageJsonMembers));
    return slot;
  }

  bridge::JsonTree tree_;
  std::optional<std::string>& refused_;
  std::vector<RepeatedPath>* repeated_;
  std::set<std::vector<String>> heads_;  // heads already reported
  // Where each open container sits in its parent, as `tree_` opens them; kept for the first two
  // levels below the top, the only steps a repeated key's report names.
  std::vector<String> at_;
  std::size_t skipping_ = 0;  // levels inside a refused value
};

}  // namespace

namespace {

bool read(std::string_view text, Json& value, std::optional<std::string>& refused,
          std::vector<RepeatedPath>* repeated) {
  auto mended = mend_lone_surrogates(text);
  std::string_view input = mended ? std::string_view(*mended) : text;
  value = Json();
  refused.reset();
  Builder builder(value, refused, repeated);
  return Json::sax_parse(input.begin(), input.end(), &builder);
}

}  // namespace

bool parse_page_json(std::string_view text, Json& value, std::optional<std::string>& refused) {
  return read(text, value, refused, nullptr);
}

bool parse_page_json(std::string_view text, Json& value, std::optional<std::string>& refused,
                     std::vector<RepeatedPath>& repeated) {
  repeated.clear();
  return read(text, value, refused, &repeated);
}

}  // namespace velkor::host
