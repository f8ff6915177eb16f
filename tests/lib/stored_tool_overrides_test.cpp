// The registry's overrides start from what the settings database holds: its own process, since
// the registry and the database folder are both fixed by their first use.
#include <gtest/gtest.h>

#include "db/db.h"
#include "lib/application.h"
#include "support/temp_dir.h"
#include "tool_registry/tool_registry.h"

namespace velkor {
namespace {

std::int64_t rows(db::Connection& conn) {
  auto n = conn.query_value<std::int64_t>("SELECT count(*) FROM tool_registry_names WHERE ?1", 1);
  EXPECT_TRUE(n) << n.error();
  return n.value_or(-1);
}

std::optional<std::string> setting(db::Connection& conn) {
  auto v = conn.query_value<std::string>("SELECT value FROM settings WHERE key = ?1", "agentToolRegistry");
  if (!v) return std::nullopt;
  return *v;
}

// An older version kept the overrides whole in the setting "agentToolRegistry" (the fixture is
// such a row). The first start reads it into the store name by name, leaves the setting as it
// was for that version, and the first change starts from it; the setting written again by that
// version (after a downgrade) is what the next turn reads.
TEST(StoredToolOverrides, AnOlderVersionsSettingComesThroughTheStartIntact) {
  const std::string old_row = test::read_file(VELKOR_OLD_REGISTRY_ROW);
  const auto want = tool_registry::overrides_from_text(old_row);
  ASSERT_TRUE(want);
  ASSERT_EQ(tool_registry::override_names(*want), 10u);

  test::TempDir tmp;
  test::ScopedEnv xdg("XDG_CONFIG_HOME", tmp.path().c_str());
  test::ScopedEnv runtime("XDG_RUNTIME_DIR", nullptr);
  const auto folder = tmp / "Velkor";
  {
    // The file as an older version left it: the settings table and its row, no store yet.
    std::filesystem::create_directories(folder);
    auto conn = db::Connection::open_shared(folder / db::kFileName);
    ASSERT_TRUE(conn);
    ASSERT_TRUE(
        conn->exec("CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT NOT NULL, "
                   "updated_at DATETIME DEFAULT CURRENT_TIMESTAMP)"));
    auto st = conn->prepare("INSERT INTO settings (key, value) VALUES ('agentToolRegistry', ?1)");
    ASSERT_TRUE(st);
    st->bind(1, std::string_view(old_row));
    ASSERT_TRUE(st->run());
  }
  auto app = Application::start({"velkor"});
  ASSERT_TRUE(app);

  EXPECT_EQ(tool_registry::dump().overrides, *want);
  EXPECT_EQ(tool_registry::canonicalize("amp", "FancyRead").kind, tool_registry::MatchKind::Alias);
  EXPECT_EQ(tool_registry::canonicalize("codex", "Überprüfen_Datei").canonical, "search_content");
  auto conn = db::Connection::open_shared(folder / db::kFileName);
  ASSERT_TRUE(conn);
  EXPECT_EQ(rows(*conn), 10);
  EXPECT_EQ(setting(*conn), old_row);

  ASSERT_TRUE(tool_registry::upsert_override(std::nullopt, "blip", "web_fetch"));
  auto global = want->global;
  global["blip"] = "web_fetch";
  EXPECT_EQ(tool_registry::dump().overrides.global, global);

  // The older version's own change, stored whole over the setting.
  auto older = *want;
  older.global.erase("zorp");
  older.ignored.push_back("beta");
  auto st = conn->prepare("UPDATE settings SET value = ?1 WHERE key = 'agentToolRegistry'");
  ASSERT_TRUE(st);
  st->bind(1, std::string_view(tool_registry::overrides_text(older)));
  ASSERT_TRUE(st->run());
  tool_registry::refresh_from_app_store();
  EXPECT_EQ(tool_registry::dump().overrides, older);
  EXPECT_EQ(rows(*conn), 10);
  EXPECT_EQ(tool_registry::canonicalize("amp", "zorp").kind, tool_registry::MatchKind::Unknown);
  // Read once: the next turn keeps what the registry holds.
  ASSERT_TRUE(tool_registry::upsert_override(std::nullopt, "kept", "web_fetch"));
  tool_registry::refresh_from_app_store();
  EXPECT_EQ(tool_registry::dump().overrides.global.count("kept"), 1u);
}

}  // namespace
}  // namespace velkor
