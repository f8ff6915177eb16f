// The registry's overrides start from what the settings database holds: its own process, since
// the registry and the database folder are both fixed by their first use.
#include <gtest/gtest.h>

#include "db/db.h"
#include "lib/application.h"
#include "support/temp_dir.h"
#include "tool_registry/tool_registry.h"

namespace velkor {
namespace {

TEST(StoredToolOverrides, TheFirstChangeKeepsWhatWasStored) {
  test::TempDir tmp;
  test::ScopedEnv xdg("XDG_CONFIG_HOME", tmp.path().c_str());
  test::ScopedEnv runtime("XDG_RUNTIME_DIR", nullptr);
  {
    auto conn = db::init_database_at(tmp / "Velkor");
    ASSERT_TRUE(conn);
    ASSERT_TRUE(conn->exec(
        R"(INSERT INTO settings (key, value) VALUES ('agentToolRegistry', '{"global": {"zorp": "read_file"}}'))"));
  }
  auto app = Application::start({"velkor"});
  ASSERT_TRUE(app);

  auto text = tool_registry::upsert_override(std::nullopt, "blip", "web_fetch");
  ASSERT_TRUE(text);
  auto stored = tool_registry::overrides_from_text(*text);
  ASSERT_TRUE(stored) << *text;
  EXPECT_EQ(stored->global, (std::map<std::string, std::string>{{"blip", "web_fetch"}, {"zorp", "read_file"}}));
  EXPECT_EQ(tool_registry::canonicalize("amp", "zorp").kind, tool_registry::MatchKind::Alias);
}

}  // namespace
}  // namespace velkor
