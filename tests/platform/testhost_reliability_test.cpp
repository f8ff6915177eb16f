// velkor-testhost driven from outside as a page drives it, with real files: a damaged settings
// database.
#include <sqlite3.h>

#include <gtest/gtest.h>

#include <random>

#include "platform/testhost_client.h"
#include "support/temp_dir.h"

namespace velkor {
namespace {

namespace fs = std::filesystem;
using test::HostProcess;
using test::WsClient;

// A real settings file with one row, made by SQLite itself.
std::string real_database(const fs::path& scratch) {
  sqlite3* db = nullptr;
  sqlite3_open(scratch.c_str(), &db);
  sqlite3_exec(db,
               "CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT NOT NULL, updated_at DATETIME);"
               "INSERT INTO settings (key, value) VALUES ('language', 'de');",
               nullptr, nullptr, nullptr);
  sqlite3_close(db);
  return test::read_file(scratch);
}

struct Page {
  std::unique_ptr<WsClient> ws;
  WsClient* operator->() const { return ws.get(); }
};

Page open_page(const HostProcess& host, const std::string& label = "main") {
  auto ws = WsClient::connect(host.port(), "/ipc?token=" + host.token() + "&label=" + label);
  EXPECT_TRUE(ws) << ws.error();
  return Page{ws ? std::move(*ws) : nullptr};
}

TEST(TesthostReliability, ADamagedDatabaseFailsEverySaveAndIsLeftAsItWas) {
  test::TempDir scratch;
  std::string real = real_database(scratch / "real.db");
  std::mt19937 rng(14);
  std::string random(8192, '\0');
  for (auto& c : random) c = static_cast<char>(rng());
  std::string bad_header = real;
  bad_header.replace(0, 15, "SQLite format 2");

  struct Case {
    const char* name;
    std::optional<std::string> bytes;  // none: a folder in the file's place
  };
  const std::vector<Case> cases = {
      {"text file", std::string("settings, one per line\nlanguage=de\n")},
      {"random bytes", random},
      {"truncated", real.substr(0, 1000)},
      {"bad header", bad_header},
      {"folder", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir tmp;
    fs::path file = tmp / "Velkor/velkor.db";
    fs::create_directories(file.parent_path());
    if (c.bytes) test::write_file(file, *c.bytes);
    else fs::create_directory(file);

    auto host = HostProcess::start(VELKOR_TESTHOST_BIN, {}, tmp.path());
    ASSERT_TRUE(host) << host.error();
    auto page = open_page(**host);
    ASSERT_TRUE(page.ws);
    // The database's own text, so the interface can say what is wrong; never a success that
    // is gone at the next start.
    EXPECT_EQ(page->call("save_setting", {{"key", "language"}, {"value", "fr"}}).error(), "no such table: settings");
    EXPECT_EQ(page->call("get_setting", {{"key", "language"}}).error(), "no such table: settings");
    auto ssh = page->call("save_ssh_connection",
                          {{"name", "box"}, {"host", "h"}, {"port", 22}, {"username", "u"}, {"authType", "password"}});
    ASSERT_FALSE(ssh) << ssh->dump();
    EXPECT_EQ(ssh.error(), "no such table: ssh_connections");
    ASSERT_TRUE((*host)->stop(SIGTERM));

    if (c.bytes) {
      EXPECT_EQ(test::read_file(file), *c.bytes);
    } else {
      EXPECT_TRUE(fs::is_directory(file));
      EXPECT_TRUE(fs::is_empty(file));
    }
    for (const char* side : {"velkor.db-journal", "velkor.db-wal"}) EXPECT_FALSE(fs::exists(file.parent_path() / side));
  }
}

}  // namespace
}  // namespace velkor
