// db_query's answer written as text against the tree it used to be written from: byte for byte,
// for cells that need escaping, replacing or quoting, and for CSV as clients print it or worse.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/db_manager.h"
#include "text/text.h"

namespace velkor::test {
namespace {

using commands::db_manager::csv_query_text;
using commands::db_manager::query_text;
using commands::db_manager::QueryResult;
using Records = std::vector<std::vector<std::string>>;

// The old way: the QueryResult's tree, written by the JSON library.
std::string tree_text(QueryResult r) {
  Json j;
  commands::db_manager::to_json(j, std::move(r));
  return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The QueryResult exec_query reads CSV output as: the header, then the rows.
QueryResult table_of(Records records) {
  QueryResult r;
  if (records.empty()) return r;
  r.columns = std::move(records.front());
  records.erase(records.begin());
  r.rows = std::move(records);
  r.row_count = r.rows.size();
  return r;
}

// RFC 4180 as psql writes it: a field in quotes when it holds a quote, a comma, a line break or
// nothing at all (psql's NULL is the bare empty field; the quoted one is the empty text).
std::string csv_of(const Records& records) {
  std::string out;
  for (const auto& record : records) {
    for (std::size_t i = 0; i < record.size(); ++i) {
      if (i) out.push_back(',');
      const std::string& f = record[i];
      if (f.find_first_of("\",\r\n") == std::string::npos && !f.empty()) {
        out += f;
        continue;
      }
      out.push_back('"');
      for (char c : f) {
        if (c == '"') out.push_back('"');
        out.push_back(c);
      }
      out.push_back('"');
    }
    out.push_back('\n');
  }
  return out;
}

const std::vector<std::string> kOddCells = {
    "plain",
    "",
    "NULL",
    "\\N",
    "say \"hi\"",
    "\"\"",
    "a,b",
    ",",
    "line\nbreak",
    "crlf\r\nend\r",
    "tab\there\f\b",
    std::string("nul\0byte", 8),
    "\x01\x1f\x7f control",
    "back\\slash \\u0041",
    "</script><!--",
    "\xC3\xBCn\xC3\xAF\xE6\xBC\xA2\xF0\x9F\x98\x80",  // ün, a CJK sign, an emoji
    "\xE2\x80\xA8\xE2\x80\xA9 line separators",
    "\xFF\xFE not UTF-8",
    "cut \xC3",
    "\xED\xA0\x80 surrogate",
    "\xF4\x90\x80\x80 past U+10FFFF",
    "\xC0\xAF overlong",
    std::string(70, 'x') + "\"" + std::string(40, 'y'),  // past the 16-byte runs, then a quote
};

TEST(DbAnswerText, QueryResultsWriteAsTheirTrees) {
  std::vector<QueryResult> cases;
  cases.push_back({});
  cases.push_back({{"affected_rows"}, {{"3"}}, 1, std::nullopt});
  cases.push_back({{}, {}, 0, std::string("ERROR:  syntax error at or near \"SELEC\"\nLINE 1: SELEC 1\n\xFF")});
  QueryResult odd;
  odd.columns = kOddCells;
  for (std::size_t i = 0; i < kOddCells.size(); ++i) {
    // Rows of every width from one cell to all of them, and a row with none (mongosh's objects).
    odd.rows.emplace_back(kOddCells.begin() + static_cast<std::ptrdiff_t>(i), kOddCells.end());
  }
  odd.rows.emplace_back();
  odd.row_count = odd.rows.size();
  cases.push_back(odd);
  for (const auto& r : cases) {
    EXPECT_EQ(query_text(r).text(), tree_text(r));
    // The text is a JSON value: what callers in the process parse back.
    EXPECT_FALSE(Json::parse(query_text(r).text(), nullptr, false).is_discarded());
  }
}

TEST(DbAnswerText, CsvWritesAsTheTreeOfItsReading) {
  Records odd{kOddCells};
  for (const auto& cell : kOddCells) odd.push_back({cell, cell, "after"});
  std::vector<std::string> texts = {
      csv_of(odd),
      csv_of({{"g", "md5"}, {"1", "c4ca4238a0b923820dcc509a6f75849b"}, {"2", "c81e728d9d4c2f636f067f89cc14862c"}}),
      csv_of({{"only_header"}}),
      csv_of({{"v"}, {""}, {""}}),  // one-column rows of NULL and of the empty text
      "",                           // no header at all
      "\n",
      "\n\n\n",
      "a",
      "a,",
      "a,b\r\n1,2\r\n",
      "a,b\n1\n1,2,3\n",  // ragged rows stay as they are
      "\"open quote runs, to the end\n",
      "\"q\"stray,after\n",
      "\"\"\"\"\n\"a\"\"\",\"\"\"b\"\n",
      "x\"y,\"\"\n",
      ",,\n,\n",
      "\"\xFF\",\xC3\n",
  };
  for (const auto& csv : texts) {
    EXPECT_EQ(csv_query_text(csv).text(), tree_text(table_of(text::parse_csv(csv)))) << testing::PrintToString(csv);
  }
}

}  // namespace
}  // namespace velkor::test
