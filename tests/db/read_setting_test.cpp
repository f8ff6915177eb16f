// read_setting works through the database folder fixed by the first init of the process, so
// these run in their own process and in this order.
#include <gtest/gtest.h>

#include "db/db.h"
#include "support/temp_dir.h"

namespace velkor::db {
namespace {

TEST(ReadSetting, FollowsTheFirstDatabaseFolder) {
  EXPECT_EQ(read_setting("language").error(), "app database path is not initialised yet");

  test::TempDir a, b;
  {
    auto conn = init_database_at(a.path());
    ASSERT_TRUE(conn);
    ASSERT_TRUE(conn->exec("INSERT INTO settings (key, value) VALUES ('language', '  de ')"));
  }
  EXPECT_EQ(read_setting("language").value(), std::optional<std::string>("  de "));
  EXPECT_EQ(read_setting("missing").value(), std::nullopt);

  // A later init elsewhere does not move it.
  ASSERT_TRUE(init_database_at(b.path()));
  EXPECT_EQ(database_folder(), a.path());
  EXPECT_EQ(read_setting("language").value(), std::optional<std::string>("  de "));

  std::filesystem::remove(a / "velkor.db");
  EXPECT_EQ(read_setting("language").error(), "app database not found at " + (a / "velkor.db").string());
  // It never creates the file.
  EXPECT_FALSE(std::filesystem::exists(a / "velkor.db"));
}

TEST(ReadSetting, ReportsUnreadableFiles) {
  test::TempDir c;
  {
    auto conn = Connection::open_shared(c / "velkor.db");
    ASSERT_TRUE(conn->exec("CREATE TABLE other (x)"));
  }
  EXPECT_EQ(read_setting_in(c.path(), "k").error(), "cannot read setting k: no such table: settings");
  test::write_file(c / "velkor.db", std::string(4096, 'x'));
  auto r = read_setting_in(c.path(), "k");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("cannot read setting k: file is not a database")) << r.error();
}

}  // namespace
}  // namespace velkor::db
