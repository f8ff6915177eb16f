// The registry commands through the dispatcher with a real settings database: what each change
// stores, what it answers, and what happens when the store refuses the write.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "bridge/bridge_fixture.h"
#include "commands/cli_tools.h"
#include "db/db.h"
#include "support/temp_dir.h"
#include "tool_registry/tool_registry.h"

namespace velkor {
namespace {

namespace cmd = commands::cli_tools;

class Registry : public ::testing::Test {
 protected:
  Registry() {
    cmd::register_commands(bridge.table);
    auto conn = db::init_database_at(dir.path());
    EXPECT_TRUE(conn) << conn.error();
    state = std::make_shared<db::DatabaseState>(std::move(*conn));
    bridge.shared->states.manage(state);
    // Every test starts from no overrides and no unknown names.
    tool_registry::apply_overrides_json(std::nullopt);
    tool_registry::clear_unknown();
  }

  std::optional<std::string> stored() {
    auto conn = state->lock();
    auto v = (*conn)->query_value<std::string>("SELECT value FROM settings WHERE key = 'agentToolRegistry'");
    if (!v) return std::nullopt;
    return *v;
  }
  Json stored_json() {
    auto s = stored();
    return s ? Json::parse(*s) : Json(nullptr);
  }
  void sql(const std::string& text) {
    auto conn = state->lock();
    auto r = (*conn)->exec(text);
    ASSERT_TRUE(r) << r.error();
  }
  std::vector<std::string> unknown_raws(const Json& snapshot) {
    std::vector<std::string> out;
    for (const auto& u : snapshot["unknown"])
      out.push_back(u["agent"].get<std::string>() + "/" + u["raw"].get<std::string>());
    return out;
  }

  test::TempDir dir;
  test::BridgeFixture bridge;
  std::shared_ptr<db::DatabaseState> state;
};

TEST_F(Registry, MapStoresTheWholeOverridesUnderTheTrimmedLowerCasedAgentOrGlobally) {
  struct Case {
    std::optional<Json> agent;  // none: the key left out
    Json want_map;
    Json want_global;
  };
  const Json global = {{"FancyRead", "read_file"}};
  const std::vector<Case> cases = {
      {Json("  CLAUDE "), {{"claude", {{"FancyRead", "read_file"}}}}, Json::object()},
      {Json(nullptr), Json::object(), global},
      {Json("   "), Json::object(), global},
      {std::nullopt, Json::object(), global},
  };
  for (const auto& c : cases) {
    tool_registry::apply_overrides_json(std::nullopt);
    Json args = {{"rawTool", "FancyRead"}, {"canonical", "read_file"}};
    if (c.agent) args["agent"] = *c.agent;
    auto r = bridge.call("cli_tool_registry_map", args);
    ASSERT_TRUE(r) << r.error();
    const Json want_overrides = (*r)["overrides"];
    EXPECT_EQ(want_overrides["map"], c.want_map) << args.dump();
    EXPECT_EQ(want_overrides["global"], c.want_global) << args.dump();
    // The stored row is the overrides exactly as the change answered them, pretty-printed.
    auto text = stored();
    ASSERT_TRUE(text);
    EXPECT_EQ(Json::parse(*text), want_overrides);
    EXPECT_NE(text->find("\n  "), std::string::npos) << *text;
    EXPECT_EQ((*r)["canonical"].size(), 22u);
  }
}

TEST_F(Registry, RefusedChangesStoreNothing) {
  struct Case {
    const char* command;
    Json args;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"cli_tool_registry_map", {{"rawTool", "x"}, {"canonical", "Read_File"}}, "Unknown canonical tool: Read_File"},
      {"cli_tool_registry_map", {{"rawTool", "  "}, {"canonical", "read_file"}}, "Raw tool name is empty"},
      // Both wrong: the canonical name is checked first.
      {"cli_tool_registry_map", {{"rawTool", ""}, {"canonical", "nope"}}, "Unknown canonical tool: nope"},
      {"cli_tool_registry_ignore", {{"rawTool", " "}}, "Raw tool name is empty"},
      // A name is stored and answered whole at every change: one past the bound is refused.
      {"cli_tool_registry_ignore", {{"rawTool", std::string(1025, 'n')}}, "Raw tool name is longer than 1024 bytes"},
      {"cli_tool_registry_ignore",
       {{"rawTool", std::string(16 << 20, 'n')}},
       "Raw tool name is longer than 1024 bytes"},
      {"cli_tool_registry_map",
       {{"rawTool", std::string(1025, 'n')}, {"canonical", "read_file"}},
       "Raw tool name is longer than 1024 bytes"},
      {"cli_tool_registry_map",
       {{"agent", std::string(1025, 'a')}, {"rawTool", "x"}, {"canonical", "read_file"}},
       "Agent key is longer than 1024 bytes"},
  };
  for (const auto& c : cases) {
    auto r = bridge.call(c.command, c.args);
    ASSERT_FALSE(r) << c.command;
    EXPECT_EQ(r.error(), c.error);
    EXPECT_FALSE(stored()) << c.command;
  }
  // At the bound, and with blanks around it, a name is still taken.
  auto longest = bridge.call("cli_tool_registry_ignore", {{"rawTool", "  " + std::string(1024, 'n') + " "}});
  ASSERT_TRUE(longest) << longest.error();
  EXPECT_EQ(stored_json()["ignored"], Json::array({std::string(1024, 'n')}));
  // A missing key is the bridge's own refusal.
  auto missing = bridge.call("cli_tool_registry_map", {{"canonical", "read_file"}});
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("rawTool"), std::string::npos) << missing.error();
}

TEST_F(Registry, UnmapIgnoreAndClearUnknown) {
  // Unmapping what has no override still stores the (unchanged) overrides.
  auto unmapped = bridge.call("cli_tool_registry_unmap", {{"rawTool", "never"}});
  ASSERT_TRUE(unmapped) << unmapped.error();
  EXPECT_EQ(stored_json(), (*unmapped)["overrides"]);

  // Unknown names counted by turns, in two letter cases and two agents.
  tool_registry::canonicalize("claude", "WeirdTool");
  tool_registry::canonicalize("codex", "weirdtool");
  tool_registry::canonicalize("codex", "Other");
  auto before = bridge.call("cli_tool_registry", Json::object());
  ASSERT_TRUE(before);
  EXPECT_EQ(unknown_raws(*before).size(), 3u);

  // Ignoring twice, the second time in other letters, keeps one entry and drops every counter.
  ASSERT_TRUE(bridge.call("cli_tool_registry_ignore", {{"rawTool", "WeirdTool"}}));
  auto ignored = bridge.call("cli_tool_registry_ignore", {{"rawTool", "WEIRDTOOL"}});
  ASSERT_TRUE(ignored) << ignored.error();
  EXPECT_EQ((*ignored)["overrides"]["ignored"].size(), 1u) << (*ignored)["overrides"].dump();
  EXPECT_EQ(unknown_raws(*ignored), std::vector<std::string>{"codex/Other"});
  EXPECT_EQ(stored_json(), (*ignored)["overrides"]);

  // Mapping a raw name takes it off the ignored list, in any letter case.
  auto mapped = bridge.call("cli_tool_registry_map", {{"rawTool", "weirdTOOL"}, {"canonical", "run_command"}});
  ASSERT_TRUE(mapped) << mapped.error();
  EXPECT_TRUE((*mapped)["overrides"]["ignored"].empty()) << (*mapped)["overrides"].dump();

  // Clearing the unknown names stores nothing.
  const auto row = stored();
  sql("UPDATE settings SET value = 'marker' WHERE key = 'agentToolRegistry'");
  auto cleared = bridge.call("cli_tool_registry_clear_unknown", Json::object());
  ASSERT_TRUE(cleared) << cleared.error();
  EXPECT_TRUE((*cleared)["unknown"].empty());
  EXPECT_EQ(stored(), std::optional<std::string>("marker"));
  auto again = bridge.call("cli_tool_registry", Json::object());
  EXPECT_TRUE((*again)["unknown"].empty());
}

// Thousands of names stay stored with each change; past the bound a change is refused with a text
// that says why, and the stored row keeps what it held.
TEST_F(Registry, ThousandsOfNamesStayStoredAndTheBoundIsAClearRefusal) {
  const auto holding = [](std::size_t n) {
    Json o = tool_registry::overrides_to_json({});
    for (std::size_t i = 0; i < n; ++i) o["ignored"].push_back("ignored_" + std::to_string(i));
    return o;
  };
  tool_registry::apply_overrides_json(holding(6000).dump(2));
  auto r = bridge.call("cli_tool_registry_ignore", {{"rawTool", "one_more"}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(stored_json()["ignored"].size(), 6001u);
  EXPECT_EQ(stored_json(), (*r)["overrides"]);
  auto mapped = bridge.call("cli_tool_registry_map", {{"rawTool", "IGNORED_17"}, {"canonical", "search_content"}});
  ASSERT_TRUE(mapped) << mapped.error();
  EXPECT_EQ(stored_json()["global"], Json({{"IGNORED_17", "search_content"}}));
  EXPECT_EQ(stored_json()["ignored"].size(), 6000u);

  tool_registry::apply_overrides_json(holding(tool_registry::MAX_OVERRIDE_NAMES).dump(2));
  const auto row = stored();
  for (const auto& [command, args] : std::vector<std::pair<const char*, Json>>{
           {"cli_tool_registry_ignore", {{"rawTool", "past"}}},
           {"cli_tool_registry_map", {{"rawTool", "past"}, {"canonical", "search_content"}}},
           {"cli_tool_registry_map", {{"agent", "amp"}, {"rawTool", "past"}, {"canonical", "search_content"}}}}) {
    auto refused = bridge.call(command, args);
    ASSERT_FALSE(refused) << command;
    EXPECT_EQ(refused.error(), "The tool registry holds 10000 names, the most it keeps; unmap one first");
    EXPECT_EQ(stored(), row) << command;
  }
  EXPECT_EQ(tool_registry::override_names(tool_registry::dump().overrides), tool_registry::MAX_OVERRIDE_NAMES);
}

TEST_F(Registry, AWriteTheDatabaseRefusesAnswersItsTextAndKeepsTheChangeInMemory) {
  ASSERT_TRUE(bridge.call("cli_tool_registry_map", {{"rawTool", "First"}, {"canonical", "read_file"}}));
  const auto row = stored();
  ASSERT_TRUE(row);
  sql("CREATE TRIGGER no_registry BEFORE INSERT ON settings WHEN NEW.key = 'agentToolRegistry' "
      "BEGIN SELECT RAISE(ABORT, 'settings are read-only'); END");
  auto r = bridge.call("cli_tool_registry_map", {{"rawTool", "Second"}, {"canonical", "write_file"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "settings are read-only");
  EXPECT_EQ(stored(), row);
  // The registry holds the change all the same.
  EXPECT_EQ(tool_registry::canonicalize("codex", "Second").canonical, "write_file");
  auto snap = bridge.call("cli_tool_registry", Json::object());
  EXPECT_EQ((*snap)["overrides"]["global"]["Second"], "write_file");
}

}  // namespace
}  // namespace velkor
