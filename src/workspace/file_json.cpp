// A workspace file's JSON: strict reading with the place of every failure, and printing.
#include <algorithm>
#include <iterator>
#include <set>
#include <unordered_map>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "bridge/decode.h"
#include "workspace/workspace.h"

namespace velkor::workspace {

namespace {

// An iterator over the text that tells how far the JSON reader has read, so that a failure the
// reader cannot see (a missing or repeated key, a wrong type) is placed where it was met.
struct Cursor {
  const char* at = nullptr;
};
// The parser copies its iterators freely, so the position is kept in one Cursor that the copies
// point to, not in the iterator itself.
struct CountingIt {
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;
  const char* p = nullptr;
  Cursor* cursor = nullptr;
  reference operator*() const { return *p; }
  CountingIt& operator++() {
    // Moving `at` together with `p` leaves it just past the last byte read, so its distance from
    // the start of the text is the count of bytes read.
    cursor->at = ++p;
    return *this;
  }
  CountingIt operator++(int) {
    CountingIt old = *this;
    ++*this;
    return old;
  }
  bool operator==(const CountingIt& o) const { return p == o.p; }
};

// "at line L column C" of the last byte read when `offset` bytes have been read.
std::string place(std::string_view text, std::size_t offset) {
  offset = std::min(offset, text.size());
  std::size_t line = 1, column = offset;
  if (offset > 0) {
    std::string_view before = text.substr(0, offset - 1);
    for (char c : before) line += c == '\n';
    auto nl = before.rfind('\n');
    // For "{\n  x" with 5 bytes read, the four bytes before the last hold a newline at 1, so the
    // line is 2 and the column is 5 - 1 - 1 = 3. A newline that is itself the last byte read still
    // belongs to the line it ends.
    column = nl == std::string_view::npos ? offset : offset - 1 - nl;
  }
  return fmt::format(" at line {} column {}", line, column);
}

// The outermost value has depth 0, so 128 nested containers are kept and one opened at depth 128
// is dropped.
constexpr int kMaxDepth = 128;

// Where each value of the document ended, by its place ("", "/folders", "/folders/0/path"), and
// the first key of this module given twice.
class Tracker {
 public:
  Tracker(std::string_view text, const Cursor& cursor) : text_(text), cursor_(cursor) {}

  // The parser calls this as it reads. Returning false makes it drop the value while parsing goes
  // on, so a failure is just noted here and must be asked for through failure() afterwards.
  bool event(int depth, Json::parse_event_t ev, Json& parsed) {
    using E = Json::parse_event_t;
    switch (ev) {
      case E::object_start:
      case E::array_start:
        // Deeper values are dropped as they are read, so nothing that walks the document
        // afterwards can recurse without bound.
        if (depth >= kMaxDepth) {
          if (!too_deep_) too_deep_ = "recursion limit exceeded" + here();
          return false;
        }
        // member_place() has to be taken before the push, while the parent's key or index is still
        // the one that leads here.
        frames_.push_back(Frame{ev == E::object_start, member_place(), {}, 0, {}});
        break;
      case E::key: {
        // A key's depth counts the containers open around it, which equals the number of frames
        // unless an outer container was dropped and got no frame.
        if (static_cast<std::size_t>(depth) != frames_.size()) break;  // inside a dropped value
        Frame& f = frames_.back();
        f.key = parsed.get<std::string>();
        if (!duplicate_ && known(f.place, f.key) && !f.seen.insert(f.key).second) {
          duplicate_ = fmt::format("duplicate field `{}`{}", f.key, here());
        }
        break;
      }
      case E::value:
        // Recorded before next(), since that moves an array on to the index of its following
        // element.
        ends_[member_place()] = offset();
        next();
        break;
      case E::object_end:
      case E::array_end:
        // A dropped container has no frame, so popping here would close its parent's instead.
        if (frames_.empty() || depth >= kMaxDepth) break;  // the end of a dropped value
        ends_[frames_.back().place] = offset();
        frames_.pop_back();
        next();
        break;
    }
    return true;
  }

  // The first failure met while reading: a key of ours given twice, or nesting too deep.
  const std::optional<std::string>& failure() const { return duplicate_ ? duplicate_ : too_deep_; }
  std::string at(const std::string& where) const {
    auto it = ends_.find(where);
    return place(text_, it == ends_.end() ? text_.size() : it->second);
  }
  std::string here() const { return place(text_, offset()); }

 private:
  struct Frame {
    bool object;
    std::string place;
    std::string key;
    std::size_t index;
    // Holds only the keys that known() accepts, so other repeated keys pass without a failure.
    std::set<std::string> seen;
  };
  static bool known(const std::string& where, const std::string& key) {
    if (where.empty()) return key == "folders" || key == "settings";
    // "/folders/" is 9 characters long, so a further '/' from there on means a value inside a
    // folder's member, such as "/folders/0/name", where these key names have no special meaning.
    if (where.starts_with("/folders/") && where.find('/', 9) == std::string::npos) {
      return key == "name" || key == "path" || key == "resolved_path";
    }
    return false;
  }
  std::size_t offset() const { return static_cast<std::size_t>(cursor_.at - text_.data()); }
  // Joins the open frame's place with its current key or index: in `{"folders":[{"path":"a"}]}`
  // the string is at "/folders/0/path". With no frame open it is the document itself, at "".
  std::string member_place() const {
    if (frames_.empty()) return "";
    const Frame& f = frames_.back();
    return f.place + "/" + (f.object ? f.key : std::to_string(f.index));
  }
  void next() {
    if (!frames_.empty() && !frames_.back().object) ++frames_.back().index;
  }
  std::string_view text_;
  const Cursor& cursor_;
  std::vector<Frame> frames_;
  std::unordered_map<std::string, std::size_t> ends_;
  std::optional<std::string> duplicate_;
  std::optional<std::string> too_deep_;
};

// nlohmann's own words without its prefix: "[json.exception.parse_error.101] parse error at line
// 1, column 2: " or "[json.exception.out_of_range.406] ".
std::string reader_words(const nlohmann::json::exception& e) {
  std::string_view what = e.what();
  auto column = what.find(", column ");
  // A message that carries a position is cut after the colon that follows it, because the caller
  // adds a position of its own; others lose just the bracketed id.
  if (column != std::string_view::npos) {
    auto colon = what.find(": ", column);
    if (colon != std::string_view::npos) return std::string(what.substr(colon + 2));
  }
  if (what.starts_with("[json.exception.")) {
    auto close = what.find("] ");
    if (close != std::string_view::npos) return std::string(what.substr(close + 2));
  }
  return std::string(what);
}

// The same value with every object's keys in byte order.
Json sorted(const Json& v) {
  if (v.is_object()) {
    std::vector<std::pair<std::string, const Json*>> members;
    for (auto it = v.begin(); it != v.end(); ++it) members.emplace_back(it.key(), &it.value());
    std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    Json out = Json::object();
    for (const auto& [k, m] : members) out[k] = sorted(*m);
    return out;
  }
  if (v.is_array()) {
    Json out = Json::array();
    for (const auto& m : v) out.push_back(sorted(m));
    return out;
  }
  return v;
}

// Gathers the members that `known` does not list, so that print() can write them back. Null stands
// for none, so users test the pointer before reading it.
std::shared_ptr<const Json> others(const Json& obj, std::initializer_list<std::string_view> known) {
  Json out = Json::object();
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    if (std::find(known.begin(), known.end(), it.key()) == known.end()) out[it.key()] = it.value();
  }
  if (out.empty()) return nullptr;
  return std::make_shared<const Json>(std::move(out));
}

// A missing key and an explicit null both give an empty optional; a value of another type is a
// failure placed where that value ended.
Result<std::optional<std::string>> optional_text(const Json& folder, const char* key, const Tracker& t,
                                                 const std::string& where) {
  auto it = folder.find(key);
  if (it == folder.end() || it->is_null()) return std::optional<std::string>{};
  if (!it->is_string()) return fail(bridge::invalid_type(*it, "a string") + t.at(where + "/" + key));
  return std::optional<std::string>(it->get<std::string>());
}

void put_folder(Json& j, const WorkspaceFolder& f, bool with_extra) {
  j = Json::object();
  j["name"] = f.name ? Json(*f.name) : Json(nullptr);
  j["path"] = f.path;
  j["resolved_path"] = f.resolved_path ? Json(*f.resolved_path) : Json(nullptr);
  if (with_extra && f.extra) {
    for (auto it = f.extra->begin(); it != f.extra->end(); ++it) j[it.key()] = it.value();
  }
}

void put_workspace(Json& j, const Workspace& w, bool with_extra) {
  j = Json::object();
  Json folders = Json::array();
  for (const auto& f : w.folders) {
    Json one;
    put_folder(one, f, with_extra);
    folders.push_back(std::move(one));
  }
  j["folders"] = std::move(folders);
  // Absent settings are written as null, which parse() reads back as absent.
  j["settings"] = w.settings ? *w.settings : Json(nullptr);
  if (with_extra && w.extra) {
    for (auto it = w.extra->begin(); it != w.extra->end(); ++it) j[it.key()] = it.value();
  }
}

}  // namespace

// These conversions leave the extras out. A file must be written through print() instead, or the
// members this module does not know would be lost.
void to_json(Json& j, const WorkspaceFolder& f) { put_folder(j, f, false); }
void to_json(Json& j, const Workspace& w) { put_workspace(j, w, false); }
void to_json(Json& j, const WorkspaceData& d) {
  j = Json::object();
  j["path"] = d.path;
  j["name"] = d.name;
  j["mainDirectory"] = d.main_directory;
  Json folders = Json::array();
  for (const auto& f : d.folders) folders.push_back(f);
  j["folders"] = std::move(folders);
}

Result<Workspace> parse(std::string_view text) {
  Cursor cursor{text.data()};
  Tracker tracker(text, cursor);
  Json doc;
  try {
    doc = Json::parse(
        CountingIt{text.data(), &cursor}, CountingIt{text.data() + text.size(), &cursor},
        [&tracker](int depth, Json::parse_event_t ev, Json& parsed) { return tracker.event(depth, ev, parsed); });
  } catch (const nlohmann::json::parse_error& e) {
    // What the tracker met came before whatever broke the text later.
    if (tracker.failure()) return fail(*tracker.failure());
    return fail(reader_words(e) + place(text, e.byte));
  } catch (const nlohmann::json::exception& e) {
    // A number too large for any type ("4E888"): the reader says so without a place of its own.
    if (tracker.failure()) return fail(*tracker.failure());
    return fail(reader_words(e) + tracker.here());
  }
  // A repeated key or a dropped value does not stop the parser, which returns a document that
  // looks whole, so the tracker is asked before `doc` is used.
  if (tracker.failure()) return fail(*tracker.failure());

  if (!doc.is_object()) return fail(bridge::invalid_type(doc, "struct Workspace") + tracker.at(""));
  Workspace w;
  auto folders = doc.find("folders");
  if (folders == doc.end()) return fail("missing field `folders`" + tracker.at(""));
  if (!folders->is_array()) return fail(bridge::invalid_type(*folders, "a sequence") + tracker.at("/folders"));
  for (std::size_t i = 0; i < folders->size(); ++i) {
    const Json& f = (*folders)[i];
    const std::string where = "/folders/" + std::to_string(i);
    if (!f.is_object()) return fail(bridge::invalid_type(f, "struct WorkspaceFolder") + tracker.at(where));
    WorkspaceFolder folder;
    // Members are checked in the order name, path, resolved_path, whatever their order in the
    // text, so with several bad ones the first in this order is reported.
    auto name = optional_text(f, "name", tracker, where);
    if (!name) return fail(name.error());
    folder.name = std::move(*name);
    auto path = f.find("path");
    if (path == f.end()) return fail("missing field `path`" + tracker.at(where));
    if (!path->is_string()) return fail(bridge::invalid_type(*path, "a string") + tracker.at(where + "/path"));
    folder.path = path->get<std::string>();
    auto resolved = optional_text(f, "resolved_path", tracker, where);
    if (!resolved) return fail(resolved.error());
    folder.resolved_path = std::move(*resolved);
    folder.extra = others(f, {"name", "path", "resolved_path"});
    w.folders.push_back(std::move(folder));
  }
  // sorted() recurses, and its depth is bounded because a document nested past kMaxDepth has been
  // refused above.
  if (auto s = doc.find("settings"); s != doc.end() && !s->is_null())
    w.settings = std::make_shared<const Json>(sorted(*s));
  w.extra = others(doc, {"folders", "settings"});
  return w;
}

// Writes the extras too, with an indent of two spaces and no newline at the end.
std::string print(const Workspace& w) {
  Json j;
  put_workspace(j, w, true);
  return j.dump(2);
}

}  // namespace velkor::workspace
