// The content search's answer: its value, and its text as the command answers it. Apart from the
// search so that the writer is fuzzed alone.
#include <string>

#include <nlohmann/json.hpp>

#include "bridge/json_text.h"
#include "commands/search.h"

namespace velkor::commands::search {

void to_json(Json& j, const SearchMatch& m) {
  j = Json{{"path", m.path}, {"line", m.line}, {"column", m.column}, {"content", m.content}};
}

void to_json(Json& j, const SearchResponse& r) { j = Json{{"results", r.results}, {"truncated", r.truncated}}; }

bridge::JsonText response_json_text(const SearchResponse& r) {
  std::string out = "{\"results\":[";
  for (std::size_t i = 0; i < r.results.size(); ++i) {
    const auto& m = r.results[i];
    out += i ? ",{\"path\":" : "{\"path\":";
    bridge::append_json_string(out, m.path);
    out += ",\"line\":";
    out += std::to_string(m.line);
    out += ",\"column\":";
    out += std::to_string(m.column);
    out += ",\"content\":";
    bridge::append_json_string(out, m.content);
    out.push_back('}');
  }
  out += r.truncated ? "],\"truncated\":true}" : "],\"truncated\":false}";
  return bridge::JsonText(std::move(out));
}

}  // namespace velkor::commands::search
