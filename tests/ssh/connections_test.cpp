// Saved connections through the command bridge, on a real settings database and the file
// key store; the change-of-folder line; the connection record's two JSON forms.
#include <gtest/gtest.h>

#include "commands/ssh_cmd.h"
#include "bridge/bridge_fixture.h"
#include "ssh_secrets/ssh_secrets.h"
#include "unit_env.h"

namespace velkor::commands::ssh {
namespace {

using test::SshUnitEnvironment;

// Saves, lists and deletes connections through the command table and checks the JSON answers
// against what the database holds. `save`, `list` and `row` go through the commands, while `exec`
// and `stored_secret` reach the same database by SQL, to plant rows and to see a secret in its
// stored form. The database belongs to the environment and outlives a test, so SetUp empties the
// table each time. The last two tests need no database: they call the change-of-folder function
// and the JSON conversion directly. A global registers the environment so that this happens before
// the tests run.
[[maybe_unused]] auto* const kEnv = ::testing::AddGlobalTestEnvironment(new SshUnitEnvironment);

class SavedConnections : public ::testing::Test {
 protected:
  // Both states are handed over before a command is called. The settings state is the
  // environment's shared one, while the SshState is new for each test.
  void SetUp() override {
    f.shared->states.manage(SshUnitEnvironment::state);
    f.shared->states.manage(std::make_shared<SshState>());
    register_commands(f.table);
    exec("DELETE FROM ssh_connections");
  }
  // Returns void because the ASSERT macros leave the function with a bare return. A failure
  // therefore ends only this helper, and the calling test goes on with the failure recorded.
  void exec(const std::string& sql) {
    auto conn = SshUnitEnvironment::state->lock();
    ASSERT_TRUE(conn);
    auto r = (*conn)->exec(sql);
    ASSERT_TRUE(r) << r.error();
  }
  // Reads the column as it is stored, without the unsealing that the list command does. SQL NULL
  // gives nullopt and an empty text gives an empty string, which the tests tell apart. The row
  // must exist.
  std::optional<std::string> stored_secret(std::int64_t id) {
    auto conn = SshUnitEnvironment::state->lock();
    auto stmt = (*conn)->prepare("SELECT passphrase FROM ssh_connections WHERE id = ?1");
    stmt->bind(1, id);
    EXPECT_TRUE(stmt->step().value());
    if (stmt->column_type(0) == db::ColumnType::Null) return std::nullopt;
    return stmt->column_text(0);
  }
  // Lays `args` over a full set of defaults, so a test names only the fields it is about. With an
  // "id" among them the command updates that row instead of adding one, and the defaults are then
  // written to it as well.
  Json save(Json args) {
    Json base{{"name", "Web Server"},
              {"host", "web.example"},
              {"port", 22},
              {"username", "deploy"},
              {"authType", "password"}};
    for (auto& [k, v] : args.items()) base[k] = v;
    auto r = f.call("save_ssh_connection", base);
    EXPECT_TRUE(r) << r.error();
    return r ? *r : Json();
  }
  Json list() { return f.call("get_ssh_connections", Json::object()).value(); }
  // Searches the listed rows, so a row that the list command leaves out gives null just as an
  // unknown id does.
  Json row(std::int64_t id) {
    for (const auto& r : list()) {
      if (r["id"] == id) return r;
    }
    return nullptr;
  }

  test::BridgeFixture f;
};

TEST_F(SavedConnections, InsertAnswersTheNewRowIdAndListsAllThirteenKeys) {
  auto a = save({{"passphrase", "s3cret"}}).get<std::int64_t>();
  auto b = save({{"name", "Other"}}).get<std::int64_t>();
  EXPECT_NE(a, b);
  auto r = row(b);
  std::vector<std::string> keys;
  for (auto& [k, v] : r.items()) keys.push_back(k);
  // Compared as a list, so the order of the keys counts as well as their names.
  EXPECT_EQ(keys,
            (std::vector<std::string>{"id", "uniqueId", "name", "host", "port", "username", "authType", "keyPath",
                                      "passphrase", "secretError", "defaultPath", "mcpEnabled", "lastConnected"}));
  // Row b was saved without a folder or a flag, so these are the values a new row gets by default.
  EXPECT_EQ(r["defaultPath"], "/");
  EXPECT_EQ(r["mcpEnabled"], true);
  EXPECT_EQ(r["passphrase"], nullptr);
  EXPECT_EQ(row(a)["passphrase"], "s3cret");
  // Sealed in the table, never the plain text.
  auto stored = stored_secret(a);
  ASSERT_TRUE(stored);
  EXPECT_TRUE(stored->starts_with("enc:v1:")) << *stored;
  EXPECT_EQ(stored->find("s3cret"), std::string::npos);
}

TEST_F(SavedConnections, SecretsAreStoredAsTheyShouldBe) {
  // An empty secret is stored as empty text and not sealed. The list then shows null with no
  // error, the same as for no secret.
  auto empty = save({{"passphrase", ""}}).get<std::int64_t>();
  EXPECT_EQ(stored_secret(empty), "");
  EXPECT_EQ(row(empty)["passphrase"], nullptr);
  EXPECT_EQ(row(empty)["secretError"], nullptr);

  // This value already has the sealed form, so the save must leave it alone; sealed again, it
  // would be listed as sealed text instead of "already".
  auto sealed = ssh_secrets::encrypt_if_needed("already").value();
  auto again = save({{"name", "B"}, {"passphrase", sealed}}).get<std::int64_t>();
  EXPECT_EQ(stored_secret(again), sealed);  // not sealed twice
  EXPECT_EQ(row(again)["passphrase"], "already");

  // Planted by SQL because a save would seal the text. A secret stored in plain form is listed as
  // it stands.
  exec(
      "INSERT INTO ssh_connections (name, unique_id, host, username, passphrase) VALUES ('legacy', 'legacy', 'h', 'u', "
      "'plain-old')");
  // A secret sealed with a different master key cannot be opened here. Its row is still listed,
  // with a null passphrase and the reason in `secretError`, so one bad secret does not fail the
  // whole list.
  ssh_secrets::MasterKey other;
  other.fill(7);
  auto foreign = ssh_secrets::encrypt(other, "not ours").value();
  exec(
      "INSERT INTO ssh_connections (name, unique_id, host, username, passphrase) VALUES ('foreign', 'foreign', 'h', "
      "'u', '" +
      foreign + "')");
  for (const auto& r : list()) {
    if (r["name"] == "legacy") {
      EXPECT_EQ(r["passphrase"], "plain-old");
    }
    if (r["name"] == "foreign") {
      EXPECT_EQ(r["passphrase"], nullptr);
      EXPECT_EQ(r["secretError"], "the saved secret could not be unlocked (keychain access or corrupt data)");
    }
  }
}

TEST_F(SavedConnections, UpdateRewritesTheRowAndKeepsOrClearsFieldsAsGiven) {
  // Each of these four fields is given a value other than its default, so that a reset by the
  // update shows.
  auto id = save({{"keyPath", "/k"}, {"passphrase", "p"}, {"defaultPath", "/srv"}, {"mcpEnabled", false}})
                .get<std::int64_t>();
  // The update answers the same id. It rewrites the row whole: the key path, secret and folder are
  // not given, so they go back to null, null and "/".
  EXPECT_EQ(save({{"id", id}, {"name", "Renamed Box"}}), id);
  auto r = row(id);
  EXPECT_EQ(r["name"], "Renamed Box");
  // The unique id is made again from the new name, in lower case with a hyphen for the space.
  EXPECT_EQ(r["uniqueId"], "renamed-box");
  EXPECT_EQ(r["keyPath"], nullptr);
  EXPECT_EQ(r["passphrase"], nullptr);
  EXPECT_EQ(r["defaultPath"], "/");
  EXPECT_EQ(r["mcpEnabled"], false);  // absent flag keeps the stored one
  // A flag that is given replaces the stored one, unlike the absent flag in the update before.
  save({{"id", id}, {"mcpEnabled", true}});
  EXPECT_EQ(row(id)["mcpEnabled"], true);
}

TEST_F(SavedConnections, UpdateOfAMissingIdIsAnErrorAndWritesNothing) {
  // 0 and -1 are tried besides a large id, so that neither is taken to mean "no id" and turned
  // into an insert.
  for (std::int64_t missing : {0, -1, 999999}) {
    Json args{{"name", "Ghost"}, {"host", "h"}, {"port", 22}, {"username", "u"}, {"authType", "key"}, {"id", missing}};
    auto r = f.call("save_ssh_connection", args);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), fmt::format("SSH connection {} does not exist", missing));
  }
  EXPECT_EQ(list().size(), 0u);
}

TEST_F(SavedConnections, UniqueIdsFollowTheNameAndStayWithTheirRow) {
  auto a = save({{"name", "Web Server"}}).get<std::int64_t>();
  // This name gives the same unique id as "Web Server", so the second row gets a "-1" at its end.
  auto b = save({{"name", "web-server"}}).get<std::int64_t>();
  EXPECT_EQ(row(a)["uniqueId"], "web-server");
  EXPECT_EQ(row(b)["uniqueId"], "web-server-1");
  // A row's own unique id does not count as taken when it is saved again. Row b finds "web-server"
  // held by a and keeps "web-server-1"; row a keeps "web-server" and is not pushed on to a further
  // number.
  save({{"id", b}, {"name", "web-server"}});
  save({{"id", a}, {"name", "Web Server"}});
  EXPECT_EQ(row(a)["uniqueId"], "web-server");
  EXPECT_EQ(row(b)["uniqueId"], "web-server-1");
}

TEST_F(SavedConnections, ListIsByLastUseAndSkipsUnreadableRows) {
  auto never = save({{"name", "never"}}).get<std::int64_t>();
  auto old = save({{"name", "old"}}).get<std::int64_t>();
  auto recent = save({{"name", "recent"}}).get<std::int64_t>();
  exec(fmt::format("UPDATE ssh_connections SET last_connected = '2024-01-01 10:00:00' WHERE id = {}", old));
  exec(fmt::format("UPDATE ssh_connections SET last_connected = '2025-06-01 10:00:00' WHERE id = {}", recent));
  // Ports that do not fit: 70000 is above 65535, and the next row holds a text. Both rows are left
  // out, and the three good ones are still listed.
  exec(
      "INSERT INTO ssh_connections (name, unique_id, host, port, username) VALUES ('big port', 'bp', 'h', 70000, 'u')");
  exec("INSERT INTO ssh_connections (name, unique_id, host, port, username) VALUES ('text port', 'tp', 'h', 'x', 'u')");
  auto rows = list();
  ASSERT_EQ(rows.size(), 3u) << rows.dump();
  EXPECT_EQ(rows[0]["id"], recent);
  EXPECT_EQ(rows[1]["id"], old);
  // A row that was never used has no time and comes after those that have one.
  EXPECT_EQ(rows[2]["id"], never);
  EXPECT_EQ(rows[0]["lastConnected"], "2025-06-01 10:00:00");
}

TEST_F(SavedConnections, DeleteIsIdempotent) {
  auto id = save({}).get<std::int64_t>();
  EXPECT_EQ(f.call("delete_ssh_connection", {{"id", id}}).value(), nullptr);
  // The second call finds no row and still answers null, not an error.
  EXPECT_EQ(f.call("delete_ssh_connection", {{"id", id}}).value(), nullptr);
  EXPECT_EQ(list().size(), 0u);
}

// No folder, an empty one and "/" give no line at all. The others give a line that ends in a
// newline, so the shell runs it at once.
TEST(ChangeFolderLine, QuotesForTheRemoteShell) {
  // A leading `~` alone or before a slash stays outside the quotes, or the shell would not expand
  // it. In "~/it's" the rest becomes 'it'\''s': the quote closes, an escaped one follows, and a
  // new quote opens. "~user" and "$(reboot)" are quoted whole, so the shell takes them as plain
  // names. The `&&` keeps a failed cd's message on the screen.
  struct Case {
    std::optional<std::string> cwd;
    std::optional<std::string> line;
  } cases[] = {
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {"/", std::nullopt},
      {"~", "cd ~ && clear\n"},
      {"/srv/my app", "cd '/srv/my app' && clear\n"},
      {"~/it's", "cd ~/'it'\\''s' && clear\n"},
      {"$(reboot)", "cd '$(reboot)' && clear\n"},
      {"~user", "cd '~user' && clear\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(change_folder_line(c.cwd), c.line) << c.cwd.value_or("<none>");
}

TEST(SshConfigArgument, ObjectOrSixValueArray) {
  // A null `keyPath` counts as absent, and the unknown key "extra" is ignored.
  auto obj = bridge::Kind<SshConfig>::from(
      Json{{"host", "h"}, {"port", 2222}, {"username", "u"}, {"authType", "key"}, {"keyPath", nullptr}, {"extra", 1}});
  ASSERT_TRUE(obj) << obj.error();
  EXPECT_EQ(obj->port, 2222);
  EXPECT_EQ(obj->key_path, std::nullopt);
  // The array goes by position: host, port, user name, kind of login, key path, passphrase.
  auto arr = bridge::Kind<SshConfig>::from(Json::array({"h", 22, "u", "password", "/k", "pw"}));
  ASSERT_TRUE(arr) << arr.error();
  EXPECT_EQ(arr->passphrase, "pw");
  EXPECT_EQ(arr->key_path, "/k");
  // Five values are refused: the passphrase may be null, as in the last array of this test, but
  // its place may not be missing.
  EXPECT_FALSE(bridge::Kind<SshConfig>::from(Json::array({"h", 22, "u", "password", "/k"})));
  auto missing = bridge::Kind<SshConfig>::from(Json{{"host", "h"}, {"port", 22}, {"authType", "key"}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "missing field `username`");
  // 70000 does not fit in a port, whose largest value is 65535.
  EXPECT_FALSE(
      bridge::Kind<SshConfig>::from(Json{{"host", "h"}, {"port", 70000}, {"username", "u"}, {"authType", "key"}}));
  // The key file's path would be cut at a NUL and name another file.
  auto cut = bridge::Kind<SshConfig>::from(Json::array({"h", 22, "u", "key", std::string("/k\0.pub", 7), nullptr}));
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error(), "invalid value: string \"/k\\u0000.pub\", expected a path without NUL bytes");
}

}  // namespace
}  // namespace velkor::commands::ssh
