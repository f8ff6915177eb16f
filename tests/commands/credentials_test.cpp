// The credential and control-panel API key commands through the command bridge, over the
// fallback key store (no session bus in this process) and a real settings database.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>

#include "commands/credentials.h"
#include "bridge/bridge_fixture.h"
#include "platform/keystore/keystore.h"
#include "support/temp_dir.h"

namespace velkor {
namespace {

using json = velkor::Json;

// The process's key store is chosen once: point it at a folder of this run before first use.
class KeyStoreHome : public ::testing::Environment {
 public:
  // Runs before the first test. The runtime folder is moved as well as the bus address removed,
  // because a session bus is commonly found at a socket in that folder too; with neither in reach,
  // the store falls back to its file.
  void SetUp() override {
    dir = std::make_unique<test::TempDir>();
    setenv("XDG_CONFIG_HOME", dir->path().c_str(), 1);
    setenv("XDG_RUNTIME_DIR", dir->path().c_str(), 1);
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
  void TearDown() override { dir.reset(); }
  // Static, so that the fixtures can find the folder. It must last for the whole run: the store
  // keeps using the path it was given at its first use.
  static inline std::unique_ptr<test::TempDir> dir;
};
// Initialized before main() starts the tests, which is when an environment has to be registered.
// GoogleTest takes ownership of the object, so nothing here deletes it.
[[maybe_unused]] auto* const kHome = ::testing::AddGlobalTestEnvironment(new KeyStoreHome);

// Each test has its own database, but the key store is shared by the whole process, so its file
// has to be cleared between tests. `state` is the same object the commands find in the bridge's
// states, which lets a test prepare rows and inspect what a command left behind.
class Credentials : public ::testing::Test {
 protected:
  void SetUp() override {
    keyfile = KeyStoreHome::dir->path() / "Velkor" / keystore::kFileName;
    // remove_all and not a plain remove, because a test that called break_store() can leave a
    // folder with content of its own at this path.
    std::filesystem::remove_all(keyfile);
    auto conn = db::init_database_at(tmp.path());
    ASSERT_TRUE(conn) << conn.error();
    state = std::make_shared<db::DatabaseState>(std::move(*conn));
    f.shared->states.manage(state);
    commands::credentials::register_commands(f.table);
  }
  // The guard ends with this function, so the database is free again before the next command runs.
  // A failed ASSERT here leaves only this helper; the test itself goes on.
  void exec(const std::string& sql) {
    auto g = state->lock();
    ASSERT_TRUE(g);
    auto r = (*g)->exec(sql);
    ASSERT_TRUE(r) << r.error();
  }
  // Returns the whole table, so a comparison also catches rows that should have been removed.
  // ASSERT macros cannot be used in a function that returns a value.
  std::map<std::string, std::string> settings() {
    auto g = state->lock();
    auto s = (*g)->prepare("SELECT key, value FROM settings");
    std::map<std::string, std::string> out;
    while (s->step().value()) out[s->column_text(0)] = s->column_text(1);
    return out;
  }
  // Reads the store directly, past the commands, so a test sees what was really written; no item
  // gives an empty optional.
  std::optional<std::string> item(const std::string& account) {
    return keystore::default_store().read(account).value();
  }
  // The key store's file replaced by a folder: every call to it fails.
  void break_store() {
    std::filesystem::remove_all(keyfile);
    std::filesystem::create_directories(keyfile);
  }
  // The last part is the system's own text for opening a folder as a file.
  std::string broken_text() { return "credential file " + keyfile.string() + ": Is a directory"; }
  // The exception destroys the guard while the stack unwinds, and that marks the lock as poisoned.
  // The exception is swallowed here; the mark stays, and later attempts to lock report an error.
  void poison() {
    try {
      auto g = state->lock();
      throw std::runtime_error("a holder fails");
    } catch (const std::runtime_error&) {
    }
  }

  test::TempDir tmp;
  std::filesystem::path keyfile;
  std::shared_ptr<db::DatabaseState> state;
  test::BridgeFixture f;
};

// The list is compared whole, so an added command, another order or a different lane fails the
// test.
TEST_F(Credentials, AllSevenAreSynchronous) {
  std::vector<std::pair<std::string, bridge::Lane>> want;
  for (const char* n : {"credential_store_availability", "delete_credential", "get_credential", "pandrel_api_key_get",
                        "pandrel_api_key_set", "pandrel_api_key_state", "save_credential"}) {
    want.emplace_back(n, bridge::Lane::Sync);
  }
  EXPECT_EQ(f.table.list(), want);
}

TEST_F(Credentials, SaveGetDelete) {
  EXPECT_EQ(f.call("get_credential", {{"key", "cpApiKey"}}).value(), json(nullptr));
  // Deleting a key that was never saved succeeds, with the same null answer as a real deletion.
  EXPECT_EQ(f.call("delete_credential", {{"key", "cpApiKey"}}).value(), json(nullptr));

  EXPECT_EQ(f.call("save_credential", {{"key", "cpApiKey"}, {"secret", "one"}}).value(), json(nullptr));
  // A second save under the same key replaces the first value.
  ASSERT_TRUE(f.call("save_credential", {{"key", "cpApiKey"}, {"secret", "two"}}));
  ASSERT_TRUE(f.call("save_credential", {{"key", " cpApiKey"}, {"secret", "   "}}));  // blanks are content
  EXPECT_EQ(f.call("get_credential", {{"key", "cpApiKey"}}).value(), "two");
  EXPECT_EQ(f.call("get_credential", {{"key", " cpApiKey"}}).value(), "   ");

  // Keys are matched exactly: the one with the leading blank is a different key and survives.
  ASSERT_TRUE(f.call("delete_credential", {{"key", "cpApiKey"}}));
  EXPECT_EQ(f.call("get_credential", {{"key", "cpApiKey"}}).value(), json(nullptr));
  EXPECT_EQ(f.call("get_credential", {{"key", " cpApiKey"}}).value(), "   ");

  struct stat st {};
  ASSERT_EQ(::stat(keyfile.c_str(), &st), 0);
  // The file holds secrets, so only its owner may read or write it. The mask removes the file type
  // bits that st_mode also carries.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(Credentials, RefusedArguments) {
  struct Case {
    std::string command;
    json args;
    std::string want;
  };
  // A key is refused when it is blank, Unicode spaces such as U+3000 included. save_credential
  // refuses only an empty secret, while pandrel_api_key_set also refuses a blank one.
  const std::vector<Case> cases = {
      {"save_credential", {{"key", "k"}, {"secret", ""}}, "credential value is required"},
      {"save_credential", {{"key", "  "}, {"secret", ""}}, "credential value is required"},  // value first
      {"save_credential", {{"key", "  "}, {"secret", "s"}}, "credential key is required"},
      {"save_credential", {{"key", "\t\u3000\n"}, {"secret", "s"}}, "credential key is required"},
      {"get_credential", {{"key", ""}}, "credential key is required"},
      {"delete_credential", {{"key", " "}}, "credential key is required"},
      {"pandrel_api_key_set", {{"secret", " \u00a0\n"}}, "credential value is required"},
      {"save_credential",
       {{"key", "k"}},
       "invalid args `secret` for command `save_credential`: command save_credential missing required key secret"},
      {"get_credential",
       {{"key", 1}},
       "invalid args `key` for command `get_credential`: invalid type: integer `1`, expected a string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " " + c.args.dump());
    EXPECT_EQ(f.call(c.command, c.args).error(), c.want);
  }
  // None of the refused calls got as far as the store, which would have created its file.
  EXPECT_FALSE(std::filesystem::exists(keyfile));
}

TEST_F(Credentials, KeyStoreFailuresAnswerItsOwnText) {
  break_store();
  EXPECT_EQ(f.call("get_credential", {{"key", "k"}}).error(), broken_text());
  EXPECT_EQ(f.call("save_credential", {{"key", "k"}, {"secret", "s"}}).error(), broken_text());
  EXPECT_EQ(f.call("delete_credential", {{"key", "k"}}).error(), broken_text());
  // Availability is an answer, not an error: a store that fails is reported as unavailable.
  EXPECT_EQ(f.call("credential_store_availability", json::object()).value().dump(),
            R"({"available":false,"backend":"unavailable"})");
  EXPECT_EQ(f.call("pandrel_api_key_set", {{"secret", "k"}}).error(), broken_text());
  // The flag row is not written when the store refuses the key, or the settings would claim a key
  // that is nowhere stored.
  EXPECT_TRUE(settings().empty());
}

TEST_F(Credentials, ApiKeySetAndGet) {
  exec("INSERT INTO settings (key, value) VALUES ('panDrelApiKey', 'old')");
  EXPECT_EQ(f.call("pandrel_api_key_set", {{"secret", "  new-key \n"}}).value(), json(nullptr));
  EXPECT_EQ(item("panDrelApiKey"), "new-key");
  // The new key is trimmed and goes to the store alone: the old plain row is gone, and the
  // database keeps only the flag.
  EXPECT_EQ(settings(), (std::map<std::string, std::string>{{"panDrelApiKeyStored", "1"}}));
  EXPECT_EQ(f.call("pandrel_api_key_get", json::object()).value(), "new-key");

  ASSERT_TRUE(f.call("delete_credential", {{"key", "panDrelApiKey"}}));
  EXPECT_EQ(f.call("pandrel_api_key_get", json::object()).value(), json(nullptr));
  EXPECT_EQ(settings().at("panDrelApiKeyStored"), "1");  // never reset
}

TEST_F(Credentials, LegacyKeyMovesIntoTheKeyStore) {
  exec("INSERT INTO settings (key, value) VALUES ('panDrelApiKey', '  legacy-key \n')");
  // While the key store refuses the copy, the row is the only copy and stays.
  break_store();
  // The caller still gets the key, trimmed, although moving it failed; the row keeps its original
  // blanks.
  EXPECT_EQ(f.call("pandrel_api_key_get", json::object()).value(), "legacy-key");
  EXPECT_EQ(settings(), (std::map<std::string, std::string>{{"panDrelApiKey", "  legacy-key \n"}}));

  std::filesystem::remove_all(keyfile);
  ASSERT_TRUE(keystore::default_store().store("panDrelApiKey", " \t "));  // a blank item counts as none
  // With the store working again, the same call completes the move: the trimmed key goes to the
  // store, the flag replaces the row.
  EXPECT_EQ(f.call("pandrel_api_key_get", json::object()).value(), "legacy-key");
  EXPECT_EQ(item("panDrelApiKey"), "legacy-key");
  EXPECT_EQ(settings(), (std::map<std::string, std::string>{{"panDrelApiKeyStored", "1"}}));

  // An item is answered exactly as stored.
  ASSERT_TRUE(keystore::default_store().store("panDrelApiKey", " padded "));
  EXPECT_EQ(f.call("pandrel_api_key_get", json::object()).value(), " padded ");
}

TEST_F(Credentials, ApiKeyState) {
  struct Case {
    std::map<std::string, std::string> rows;
    bool configured;
  };
  // The rule behind the cases: the URL must not be blank, and either the flag is 1 after trimming
  // or the old key row is not blank. So " 1 " counts with a URL, while "0" does not.
  const std::vector<Case> cases = {
      {{}, false},
      {{{"panDrelApiKeyStored", "1"}}, false},  // no URL, no control panel
      {{{"panDrelUrl", "  "}, {"panDrelApiKeyStored", "1"}}, false},
      {{{"panDrelUrl", "https://cp"}}, false},
      {{{"panDrelUrl", "https://cp"}, {"panDrelApiKeyStored", " 1 "}}, true},
      {{{"panDrelUrl", "https://cp"}, {"panDrelApiKeyStored", "0"}}, false},
      {{{"panDrelUrl", "https://cp"}, {"panDrelApiKey", " k "}}, true},
      {{{"panDrelUrl", "https://cp"}, {"panDrelApiKey", " \n "}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(json(c.rows).dump());
    exec("DELETE FROM settings");
    for (const auto& [k, v] : c.rows) {
      // Locked anew for each row and released at the end of the loop body, before the command
      // below needs the database.
      auto g = state->lock();
      auto s = (*g)->prepare("INSERT INTO settings (key, value) VALUES (?1, ?2)");
      s->bind(1, std::string_view(k)).bind(2, std::string_view(v));
      ASSERT_TRUE(s->run());
    }
    EXPECT_EQ(f.call("pandrel_api_key_state", json::object()).value().dump(),
              c.configured ? R"({"configured":true})" : R"({"configured":false})");
  }
  // The key store plays no part: a stored key without the flag is not looked at.
  exec("DELETE FROM settings");
  exec("INSERT INTO settings (key, value) VALUES ('panDrelUrl', 'https://cp')");
  ASSERT_TRUE(keystore::default_store().store("panDrelApiKey", "k"));
  EXPECT_EQ(f.call("pandrel_api_key_state", json::object()).value(), json({{"configured", false}}));
}

// The order of steps shows in the errors. get fails although the store has the item, set leaves
// the stored item unchanged, and an empty secret gets the lock's error and not the one about a
// required value: the lock comes before all of these.
TEST_F(Credentials, PoisonedDatabase) {
  ASSERT_TRUE(keystore::default_store().store("panDrelApiKey", "kept"));
  poison();
  EXPECT_EQ(f.call("pandrel_api_key_get", json::object()).error(), "poisoned lock: another task failed inside");
  EXPECT_EQ(f.call("pandrel_api_key_set", {{"secret", "new"}}).error(), "poisoned lock: another task failed inside");
  EXPECT_EQ(f.call("pandrel_api_key_set", {{"secret", ""}}).error(), "poisoned lock: another task failed inside");
  // The state command has no error for this case and answers that nothing is configured.
  EXPECT_EQ(f.call("pandrel_api_key_state", json::object()).value(), json({{"configured", false}}));
  EXPECT_EQ(item("panDrelApiKey"), "kept");
  // The credential commands do not use the database.
  EXPECT_EQ(f.call("get_credential", {{"key", "panDrelApiKey"}}).value(), "kept");
}

TEST_F(Credentials, DatabaseErrorsAnswerTheDatabaseText) {
  // A database without tables (the start-up fallback when the file cannot be opened).
  auto bare = std::make_shared<db::DatabaseState>(db::Connection::open_in_memory().value());
  // A second bridge with states of its own, so its commands find the database without tables. The
  // key store is still the shared one, which is why item() sees what `g` writes.
  test::BridgeFixture g;
  g.shared->states.manage(bare);
  commands::credentials::register_commands(g.table);
  EXPECT_EQ(g.call("pandrel_api_key_set", {{"secret", "k"}}).error(), "no such table: settings");
  EXPECT_EQ(item("panDrelApiKey"), "k");  // the key store was written first
  // An item in the store is answered without needing the settings table.
  EXPECT_EQ(g.call("pandrel_api_key_get", json::object()).value(), "k");
  EXPECT_EQ(g.call("pandrel_api_key_state", json::object()).value(), json({{"configured", false}}));
  ASSERT_TRUE(g.call("delete_credential", {{"key", "panDrelApiKey"}}));
  // With the item gone, only the old row could supply a key. That table cannot be read, and the
  // answer is null, not the database's error.
  EXPECT_EQ(g.call("pandrel_api_key_get", json::object()).value(), json(nullptr));
}

}  // namespace
}  // namespace velkor
