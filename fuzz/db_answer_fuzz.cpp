// db_query's answer written as text straight from a client's CSV output must be, for any bytes,
// exactly the text of the tree it used to be built as (the CSV read into records, the records
// into a QueryResult, its tree written by the JSON library); and a QueryResult written as text,
// the text of its tree.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "commands/db_manager.h"
#include "text/text.h"

namespace dbm = velkor::commands::db_manager;

namespace {

std::string tree_text(dbm::QueryResult r) {
  velkor::Json j;
  dbm::to_json(j, std::move(r));
  return j.dump(-1, ' ', false, velkor::Json::error_handler_t::replace);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view csv(reinterpret_cast<const char*>(data), size);
  auto records = velkor::text::parse_csv(csv);
  dbm::QueryResult table;
  if (!records.empty()) {
    table.columns = records.front();
    table.rows.assign(records.begin() + 1, records.end());
    table.row_count = table.rows.size();
  }
  if (dbm::csv_query_text(csv).text() != tree_text(table)) std::abort();

  // The records as they are, a ragged row count, and the input as the client's error text.
  dbm::QueryResult failed{records.empty() ? std::vector<std::string>{} : records.back(), records, size * 31,
                          std::string(csv)};
  if (dbm::query_text(failed).text() != tree_text(failed)) std::abort();
  return 0;
}
