#pragma once
// The database console's commands through a command bridge of their own, for the tests of each
// database kind.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bridge/bridge_fixture.h"
#include "commands/db_manager.h"

namespace velkor::test {

using commands::db_manager::ClientLimits;
using commands::db_manager::DbManagerState;

class DbConsole : public ::testing::Test {
 protected:
  // A fixture that needs the clients stopped sooner says so here.
  virtual ClientLimits limits() const { return {}; }
  void SetUp() override {
    state = std::make_shared<DbManagerState>(limits());
    f.shared->states.manage(state);
    commands::db_manager::register_commands(f.table);
  }

  // Records a connection under `id`; the connection's fields as the interface sends them.
  void connect(const std::string& id, const std::string& type, const std::string& host, int port,
               const std::string& user, const std::string& password, const std::string& database,
               Json extra = Json::object()) {
    Json args{{"id", id},     {"name", "n"},      {"dbType", type},       {"host", host},
              {"port", port}, {"username", user}, {"password", password}, {"database", database}};
    for (auto& [k, v] : extra.items()) args[k] = v;
    auto r = f.call("db_connect", args);
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(*r, Json(id));
  }
  // The answer's value; its text must be the bytes the value's tree is written as, so a
  // comparison of values is one of texts too.
  Result<Json> query(const std::string& id, const std::string& sql) {
    auto text = f.d().call_text("db_query", {{"connId", id}, {"query", sql}});
    if (!text) return fail(text.error());
    Json value = Json::parse(*text);
    EXPECT_EQ(*text, value.dump(-1, ' ', false, Json::error_handler_t::replace)) << sql;
    return value;
  }
  Result<Json> test_connection(const std::string& type, const std::string& host, int port, const std::string& user,
                               const std::string& password, const std::string& database) {
    return f.call("db_test_connection", {{"dbType", type},
                                         {"host", host},
                                         {"port", port},
                                         {"username", user},
                                         {"password", password},
                                         {"database", database}});
  }
  // A call's error text, or what it answered instead, for a comparison that reads well either way.
  static std::string error_of(const Result<Json>& r) { return r ? "answered " + r->dump() : r.error(); }
  // The error a query answered as its result (the client ran and failed), else how it answered.
  static std::string answered_error(const Result<Json>& r) {
    if (!r) return "failed: " + r.error();
    if (!(*r)["error"].is_string()) return "no error: " + r->dump();
    return (*r)["error"].get<std::string>();
  }
  // A QueryResult as JSON, in its key order.
  static Json result(std::vector<std::string> columns, std::vector<std::vector<std::string>> rows) {
    Json r = Json::object();
    r["columns"] = columns;
    r["rows"] = rows;
    r["row_count"] = rows.size();
    r["error"] = nullptr;
    return r;
  }
  static Json affected(const std::string& n) { return result({"affected_rows"}, {{n}}); }
  static Json tables(const std::vector<std::string>& names) {
    Json out = Json::array();
    for (const auto& n : names) out.push_back(Json{{"name", n}, {"schema", Json::array()}});
    return out;
  }

  BridgeFixture f;
  std::shared_ptr<DbManagerState> state;
};

}  // namespace velkor::test
