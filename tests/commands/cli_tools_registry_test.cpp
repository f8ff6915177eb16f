// The registry commands through the dispatcher with a real settings database: what each change
// stores, what it answers, what one change costs among thousands of names, and what happens when
// the store refuses the write.
#include <cstdio>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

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

  // What the store's rows hold, as the overrides' JSON.
  Json stored_json() {
    Json o = tool_registry::overrides_to_json({});
    auto conn = state->lock();
    // The maps by name, as the overrides keep them; the ignored names in the order they came.
    auto st = (*conn)->prepare(
        "SELECT kind, agent, raw, canonical FROM tool_registry_names "
        "ORDER BY kind = 'ignored', CASE kind WHEN 'ignored' THEN rowid END, agent, raw");
    EXPECT_TRUE(st) << st.error();
    if (!st) return o;
    while (true) {
      auto row = st->step();
      if (!row || !*row) break;
      const std::string kind = st->column_text(0), agent = st->column_text(1), raw = st->column_text(2);
      if (kind == "map") o["map"][agent][raw] = st->column_text(3);
      else if (kind == "ignored") o["ignored"].push_back(raw);
      else o[kind][raw] = st->column_text(3);
    }
    return o;
  }
  Json empty_overrides() { return tool_registry::overrides_to_json({}); }
  // The text an older version stored under "agentToolRegistry".
  void store_setting(const std::string& text) {
    auto conn = state->lock();
    auto st = (*conn)->prepare("INSERT OR REPLACE INTO settings (key, value) VALUES ('agentToolRegistry', ?1)");
    ASSERT_TRUE(st) << st.error();
    st->bind(1, std::string_view(text));
    ASSERT_TRUE(st->run());
  }
  std::optional<std::string> setting() {
    auto conn = state->lock();
    auto v = (*conn)->query_value<std::string>("SELECT value FROM settings WHERE key = ?1", "agentToolRegistry");
    if (!v) return std::nullopt;
    return *v;
  }
  // Bytes the database file took from the shared connection since the last call: its pages written.
  std::int64_t written_bytes() {
    auto conn = state->lock();
    int pages = 0, high = 0;
    sqlite3_db_status((*conn)->raw(), SQLITE_DBSTATUS_CACHE_WRITE, &pages, &high, 1);
    auto page_size = (*conn)->query_value<std::int64_t>("SELECT page_size FROM pragma_page_size() WHERE ?1", 1);
    EXPECT_TRUE(page_size) << page_size.error();
    return static_cast<std::int64_t>(pages) * page_size.value_or(0);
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

TEST_F(Registry, MapStoresItsNameUnderTheTrimmedLowerCasedAgentOrGlobally) {
  struct Case {
    std::optional<Json> agent;  // none: the key left out
    Json want_map;
    Json want_global;
    std::string want_kind, want_agent;
  };
  const Json global = {{"FancyRead", "read_file"}};
  const std::vector<Case> cases = {
      {Json("  CLAUDE "), {{"claude", {{"FancyRead", "read_file"}}}}, Json::object(), "map", "claude"},
      {Json(nullptr), Json::object(), global, "global", ""},
      {Json("   "), Json::object(), global, "global", ""},
      {std::nullopt, Json::object(), global, "global", ""},
  };
  for (const auto& c : cases) {
    sql("DELETE FROM tool_registry_names");
    tool_registry::apply_overrides_json(std::nullopt);
    Json args = {{"rawTool", "FancyRead"}, {"canonical", "read_file"}};
    if (c.agent) args["agent"] = *c.agent;
    auto r = bridge.call("cli_tool_registry_map", args);
    ASSERT_TRUE(r) << r.error();
    // The answer is what changed; the listing and the rows hold the whole overrides.
    EXPECT_EQ(
        *r,
        Json({{"removed", Json::array()},
              {"put",
               {{{"kind", c.want_kind}, {"agent", c.want_agent}, {"raw", "FancyRead"}, {"canonical", "read_file"}}}},
              {"unknown", Json::array()}}))
        << args.dump();
    auto listing = bridge.call("cli_tool_registry", Json::object());
    ASSERT_TRUE(listing) << listing.error();
    EXPECT_EQ((*listing)["overrides"]["map"], c.want_map) << args.dump();
    EXPECT_EQ((*listing)["overrides"]["global"], c.want_global) << args.dump();
    EXPECT_EQ(stored_json(), (*listing)["overrides"]);
    EXPECT_EQ((*listing)["canonical"].size(), 22u);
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
      // A name is stored and listed: one past the bound is refused.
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
    EXPECT_EQ(stored_json(), empty_overrides()) << c.command;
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
  // Unmapping what has no override changes nothing and says so.
  auto unmapped = bridge.call("cli_tool_registry_unmap", {{"rawTool", "never"}});
  ASSERT_TRUE(unmapped) << unmapped.error();
  EXPECT_EQ((*unmapped)["removed"], Json::array());
  EXPECT_EQ((*unmapped)["put"], Json::array());
  EXPECT_EQ(stored_json(), empty_overrides());

  // Unknown names counted by turns, in two letter cases and two agents.
  tool_registry::canonicalize("claude", "WeirdTool");
  tool_registry::canonicalize("codex", "weirdtool");
  tool_registry::canonicalize("codex", "Other");
  auto before = bridge.call("cli_tool_registry", Json::object());
  ASSERT_TRUE(before);
  EXPECT_EQ(unknown_raws(*before).size(), 3u);

  // Ignoring twice, the second time in other letters, keeps one entry and drops every counter.
  auto first = bridge.call("cli_tool_registry_ignore", {{"rawTool", "WeirdTool"}});
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ((*first)["put"],
            Json::array({{{"kind", "ignored"}, {"agent", ""}, {"raw", "WeirdTool"}, {"canonical", ""}}}));
  auto ignored = bridge.call("cli_tool_registry_ignore", {{"rawTool", "WEIRDTOOL"}});
  ASSERT_TRUE(ignored) << ignored.error();
  EXPECT_EQ((*ignored)["put"], Json::array());
  EXPECT_EQ(unknown_raws(*ignored), std::vector<std::string>{"codex/Other"});
  EXPECT_EQ(stored_json()["ignored"], Json::array({"WeirdTool"}));

  // Mapping a raw name takes it off the ignored list, in any letter case.
  auto mapped = bridge.call("cli_tool_registry_map", {{"rawTool", "weirdTOOL"}, {"canonical", "run_command"}});
  ASSERT_TRUE(mapped) << mapped.error();
  EXPECT_EQ((*mapped)["removed"],
            Json::array({{{"kind", "ignored"}, {"agent", ""}, {"raw", "WeirdTool"}, {"canonical", ""}}}));
  EXPECT_TRUE(stored_json()["ignored"].empty()) << stored_json().dump();
  EXPECT_EQ(stored_json()["global"], Json({{"weirdTOOL", "run_command"}}));

  // Clearing the unknown names stores nothing.
  const auto rows = stored_json();
  (void)written_bytes();
  auto cleared = bridge.call("cli_tool_registry_clear_unknown", Json::object());
  ASSERT_TRUE(cleared) << cleared.error();
  EXPECT_TRUE((*cleared)["unknown"].empty());
  EXPECT_EQ(written_bytes(), 0);
  EXPECT_EQ(stored_json(), rows);
  auto again = bridge.call("cli_tool_registry", Json::object());
  EXPECT_TRUE((*again)["unknown"].empty());
}

// A name of 1 KiB, the longest a change takes.
std::string kib_name(std::string prefix, char fill) {
  prefix.resize(1024, fill);
  return prefix;
}

// Overrides of `n` names of 1 KiB each (the longest a change takes), a third mapped for one
// agent, a third for all, a third ignored, as the text an older version kept in the setting.
std::string old_row_of(std::size_t n) {
  tool_registry::Overrides o;
  for (std::size_t i = 0; i < n; ++i) {
    const std::string name = kib_name("tool_" + std::to_string(i) + "_", 'n');
    if (i % 3 == 0) o.map["agent" + std::to_string(i % 4)][name] = "read_file";
    else if (i % 3 == 1) o.global[name] = "edit_file";
    else o.ignored.push_back(name);
  }
  return tool_registry::overrides_text(o);
}

// Among 6,000 names of 1 KiB, one change writes and answers about what its own name takes, not
// the 6 MB of all of them; the listing still answers every name.
TEST_F(Registry, OneChangeAmongSixThousandNamesWritesAndAnswersWhatItChanges) {
  const std::string old_row = old_row_of(6000);
  store_setting(old_row);
  tool_registry::apply_overrides_json(old_row);
  // The first change reads the older version's setting into the store, once.
  ASSERT_TRUE(bridge.call("cli_tool_registry_ignore", {{"rawTool", "first"}}));
  const std::string probe = kib_name("probe_", 'p');
  const std::int64_t most = 64 << 10;
  const std::vector<std::pair<const char*, Json>> changes = {
      {"cli_tool_registry_map", {{"rawTool", probe}, {"canonical", "web_fetch"}}},
      {"cli_tool_registry_map", {{"agent", "agent1"}, {"rawTool", probe}, {"canonical", "search_files"}}},
      {"cli_tool_registry_unmap", {{"rawTool", probe}}},
      {"cli_tool_registry_ignore", {{"rawTool", "ignored_too"}}},
      // An ignored name of the old row mapped: off the list.
      {"cli_tool_registry_map", {{"rawTool", kib_name("tool_2_", 'n')}, {"canonical", "read_file"}}},
  };
  (void)written_bytes();
  for (const auto& [command, args] : changes) {
    auto r = bridge.call(command, args);
    ASSERT_TRUE(r) << command << ": " << r.error();
    const std::int64_t written = written_bytes();
    const std::size_t answered = r->dump().size();
    std::printf("%s: %lld bytes written, %zu answered\n", command, static_cast<long long>(written), answered);
    EXPECT_LT(written, most) << command;
    EXPECT_LT(answered, std::size_t{8 << 10}) << command;
  }
  auto listing = bridge.call("cli_tool_registry", Json::object());
  ASSERT_TRUE(listing);
  EXPECT_EQ(tool_registry::override_names(tool_registry::dump().overrides), 6000u + 3u);
  EXPECT_EQ((*listing)["overrides"]["ignored"].size(), 2000u + 2u - 1u);
  EXPECT_EQ((*listing)["overrides"]["map"]["agent1"].size(), 500u + 1u);
}

// Past the bound a change is refused with a text that says why, and the store keeps what it held.
TEST_F(Registry, TheBoundIsAClearRefusal) {
  const auto holding = [](std::size_t n) {
    Json o = tool_registry::overrides_to_json({});
    for (std::size_t i = 0; i < n; ++i) o["ignored"].push_back("ignored_" + std::to_string(i));
    return o;
  };
  store_setting(holding(tool_registry::MAX_OVERRIDE_NAMES).dump(2));
  ASSERT_TRUE(bridge.call("cli_tool_registry", Json::object()));
  const auto rows = stored_json();
  ASSERT_EQ(rows["ignored"].size(), tool_registry::MAX_OVERRIDE_NAMES);
  for (const auto& [command, args] : std::vector<std::pair<const char*, Json>>{
           {"cli_tool_registry_ignore", {{"rawTool", "past"}}},
           {"cli_tool_registry_map", {{"rawTool", "past"}, {"canonical", "search_content"}}},
           {"cli_tool_registry_map", {{"agent", "amp"}, {"rawTool", "past"}, {"canonical", "search_content"}}}}) {
    auto refused = bridge.call(command, args);
    ASSERT_FALSE(refused) << command;
    EXPECT_EQ(refused.error(), "The tool registry holds 10000 names, the most it keeps; unmap one first");
    EXPECT_EQ(stored_json(), rows) << command;
  }
  EXPECT_EQ(tool_registry::override_names(tool_registry::dump().overrides), tool_registry::MAX_OVERRIDE_NAMES);
  // An ignored name mapped makes its own room.
  auto mapped = bridge.call("cli_tool_registry_map", {{"rawTool", "IGNORED_17"}, {"canonical", "search_content"}});
  ASSERT_TRUE(mapped) << mapped.error();
  EXPECT_EQ(stored_json()["global"], Json({{"IGNORED_17", "search_content"}}));
  EXPECT_EQ(stored_json()["ignored"].size(), tool_registry::MAX_OVERRIDE_NAMES - 1);
}

// The setting an older version wrote is read into the store at the first command and left as it
// was; written again (by that version after a downgrade), it is read again and its names win.
TEST_F(Registry, TheOlderSettingIsReadIntoTheStoreWheneverItIsWritten) {
  const std::string old_row = R"({"map": {"Amp": {"blip": "read_file"}}, "global": {"zorp": "web_fetch"},)"
                              R"( "rename": {"a": "b"}, "ignored": ["Zeta", "alpha"]})";
  store_setting(old_row);
  auto listing = bridge.call("cli_tool_registry", Json::object());
  ASSERT_TRUE(listing) << listing.error();
  const Json want = {{"map", {{"Amp", {{"blip", "read_file"}}}}},
                     {"global", {{"zorp", "web_fetch"}}},
                     {"rename", {{"a", "b"}}},
                     {"ignored", {"Zeta", "alpha"}}};
  EXPECT_EQ((*listing)["overrides"], want);
  EXPECT_EQ(stored_json(), want);
  ASSERT_TRUE(bridge.call("cli_tool_registry_map", {{"rawTool", "new"}, {"canonical", "search_files"}}));
  EXPECT_EQ(setting(), old_row);
  EXPECT_EQ(stored_json()["global"], Json({{"new", "search_files"}, {"zorp", "web_fetch"}}));

  store_setting(R"({"global": {"older": "read_file"}})");
  auto mapped = bridge.call("cli_tool_registry_map", {{"rawTool", "newer"}, {"canonical", "search_files"}});
  ASSERT_TRUE(mapped) << mapped.error();
  EXPECT_EQ(stored_json(), Json({{"map", Json::object()},
                                 {"global", {{"newer", "search_files"}, {"older", "read_file"}}},
                                 {"rename", Json::object()},
                                 {"ignored", Json::array()}}));
  // A setting taken away, or one that is not the overrides' text, leaves no names, as it did.
  sql("DELETE FROM settings WHERE key = 'agentToolRegistry'");
  ASSERT_TRUE(bridge.call("cli_tool_registry", Json::object()));
  EXPECT_EQ(stored_json(), empty_overrides());
  EXPECT_EQ(tool_registry::dump().overrides, tool_registry::Overrides{});
}

TEST_F(Registry, AWriteTheDatabaseRefusesAnswersItsTextAndKeepsTheChangeInMemory) {
  ASSERT_TRUE(bridge.call("cli_tool_registry_map", {{"rawTool", "First"}, {"canonical", "read_file"}}));
  const auto rows = stored_json();
  sql("CREATE TRIGGER no_registry BEFORE INSERT ON tool_registry_names "
      "BEGIN SELECT RAISE(ABORT, 'the store is read-only'); END");
  auto r = bridge.call("cli_tool_registry_map", {{"rawTool", "Second"}, {"canonical", "write_file"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "the store is read-only");
  EXPECT_EQ(stored_json(), rows);
  // The registry holds the change all the same.
  EXPECT_EQ(tool_registry::canonicalize("codex", "Second").canonical, "write_file");
  auto snap = bridge.call("cli_tool_registry", Json::object());
  EXPECT_EQ((*snap)["overrides"]["global"]["Second"], "write_file");
}

}  // namespace
}  // namespace velkor
