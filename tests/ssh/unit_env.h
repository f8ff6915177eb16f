#pragma once
// One settings database and one application folder for the whole test program: the database
// folder is recorded once per process, as in the application.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>

#include "db/db.h"
#include "support/temp_dir.h"

namespace velkor::test {

class SshUnitEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    dir = std::make_unique<TempDir>();
    ::setenv("XDG_CONFIG_HOME", dir->path().c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", dir->path().c_str(), 1);
    // The key store falls back to its file in the application folder.
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    auto conn = db::init_database_at(dir->path() / "Velkor");
    ASSERT_TRUE(conn) << conn.error();
    state = std::make_shared<db::DatabaseState>(std::move(*conn));
  }
  void TearDown() override {
    state.reset();
    dir.reset();
  }
  static inline std::unique_ptr<TempDir> dir;
  static inline std::shared_ptr<db::DatabaseState> state;
};

}  // namespace velkor::test
