// The answer of db_query as JSON: the tree of a QueryResult (to_json), and the same bytes written
// as text (query_text), or straight from a client's CSV output (csv_query_text) without a
// QueryResult at all. Apart from the rest of the console so that it is fuzzed on its own
// (db_answer_fuzz, text against tree).
#include <nlohmann/json.hpp>

#include "commands/db_manager.h"
#include "text/text.h"

namespace velkor::commands::db_manager {

namespace {

void append_strings(std::string& out, const std::vector<std::string>& v) {
  out.push_back('[');
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (i) out.push_back(',');
    bridge::append_json_string(out, v[i]);
  }
  out.push_back(']');
}

// {"columns":[...],"rows":[...],"row_count":N,"error":E} after the rows: the members to_json
// writes, in its order.
void append_tail(std::string& out, std::uint64_t row_count, const std::optional<std::string>& error) {
  out += "],\"row_count\":";
  out += std::to_string(row_count);
  out += ",\"error\":";
  if (error) bridge::append_json_string(out, *error);
  else out += "null";
  out.push_back('}');
}

// Writes the answer as the CSV reader hands over its fields: the first record is the columns,
// each later one a row.
struct CsvAnswer final : text::CsvVisitor {
  std::string& out;
  std::uint64_t records = 0;
  bool first_field = true;
  explicit CsvAnswer(std::string& o) : out(o) {}
  void field(std::string_view value) override {
    if (first_field) {
      out += records == 0 ? "" : records == 1 ? "[" : ",[";
      first_field = false;
    } else {
      out.push_back(',');
    }
    bridge::append_json_string(out, value);
  }
  void record_end() override {
    // A record has at least one field: the reader gives an empty line one empty field.
    out += records == 0 ? "],\"rows\":[" : "]";
    ++records;
    first_field = true;
  }
};

}  // namespace

bridge::JsonText query_text(const QueryResult& r) {
  std::string out = "{\"columns\":";
  append_strings(out, r.columns);
  out += ",\"rows\":[";
  for (std::size_t i = 0; i < r.rows.size(); ++i) {
    if (i) out.push_back(',');
    append_strings(out, r.rows[i]);
  }
  append_tail(out, r.row_count, r.error);
  return bridge::JsonText(std::move(out));
}

bridge::JsonText csv_query_text(std::string_view csv) {
  std::string out;
  // Room for the text and its quotes, commas and brackets: capacity that is never written stays
  // virtual, so only what the answer needs becomes resident, and the text is never regrown (a
  // regrowth holds both copies at once).
  out.reserve(csv.size() * 2 + 4096);
  out.append("{\"columns\":[");
  CsvAnswer answer(out);
  text::read_csv(csv, answer);
  // No record at all: no header, no rows, as table_of reads it.
  if (answer.records == 0) out += "],\"rows\":[";
  append_tail(out, answer.records > 0 ? answer.records - 1 : 0, std::nullopt);
  return bridge::JsonText(std::move(out));
}

void to_json(Json& j, const QueryResult& r) {
  j = Json::object();
  j["columns"] = r.columns;
  j["rows"] = r.rows;
  j["row_count"] = r.row_count;
  j["error"] = r.error ? Json(*r.error) : Json(nullptr);
}

void to_json(Json& j, QueryResult&& r) {
  auto strings = [](std::vector<std::string>& v) {
    Json a = Json::array();
    auto& arr = a.get_ref<Json::array_t&>();
    arr.reserve(v.size());
    for (auto& s : v) arr.emplace_back(std::move(s));
    std::vector<std::string>().swap(v);
    return a;
  };
  j = Json::object();
  j["columns"] = strings(r.columns);
  Json rows = Json::array();
  auto& arr = rows.get_ref<Json::array_t&>();
  arr.reserve(r.rows.size());
  for (auto& row : r.rows) arr.push_back(strings(row));
  std::vector<std::vector<std::string>>().swap(r.rows);
  j["rows"] = std::move(rows);
  j["row_count"] = r.row_count;
  j["error"] = r.error ? Json(std::move(*r.error)) : Json(nullptr);
}

}  // namespace velkor::commands::db_manager
