// Sealing the passphrases older versions kept in plain text, on a real settings database.
#include <gtest/gtest.h>

#include "db/db.h"
#include "platform/keystore/keystore.h"
#include "ssh_secrets/ssh_secrets.h"
#include "support/temp_dir.h"

namespace velkor::ssh_secrets {
namespace {

// Each test gets its own temporary folder, settings database, file-backed key store and empty key
// cache. Members are built in the order they are declared and destroyed in reverse, so tmp must
// stay first: the store's path comes from it, and the folder must outlast what lives in it.
class Migration : public ::testing::Test {
 protected:
  void SetUp() override {
    auto c = db::init_database_at(tmp / "Velkor");
    ASSERT_TRUE(c) << c.error();
    conn = std::move(*c);
  }
  // A failed ASSERT here leaves only this helper; the calling test records the failure and carries
  // on.
  void exec(const std::string& sql) {
    auto r = conn.exec(sql);
    ASSERT_TRUE(r) << r.error();
  }
  // A null pointer becomes SQL NULL while "" is stored as empty text, two cases the migration has
  // to keep apart.
  void add(const std::string& name, const char* passphrase) {
    auto s = conn.prepare("INSERT INTO ssh_connections (name, host, username, passphrase) VALUES (?1, 'h', 'u', ?2)");
    s->bind(1, std::string_view(name)).bind(2, passphrase ? std::optional<std::string>(passphrase) : std::nullopt);
    ASSERT_TRUE(s->run());
  }
  // Ordering by id makes index n the n-th row added. NULL and non-text values come back as
  // markers, so they cannot pass for an empty string.
  std::vector<std::string> passphrases() {
    auto s = conn.prepare("SELECT passphrase FROM ssh_connections ORDER BY id");
    std::vector<std::string> out;
    while (s->step().value()) {
      auto t = s->column_type(0);
      out.push_back(t == db::ColumnType::Null ? "<null>" : t == db::ColumnType::Text ? s->column_text(0) : "<other>");
    }
    return out;
  }

  test::TempDir tmp;
  db::Connection conn;
  std::unique_ptr<keystore::KeyStore> store = keystore::open_file_store(tmp / "keys/keystore.json", keystore::kService);
  KeyCache cache{[this]() -> keystore::KeyStore& { return *store; }};
};

TEST_F(Migration, SealsLegacyPassphrasesOnce) {
  auto sealed = encrypt_if_needed("already", cache).value();
  add("a", "first secret");
  add("b", sealed.c_str());
  add("c", nullptr);
  add("d", "");
  add("e", "second secret");
  // The blob's bytes spell "1234", so only the column type tells this row from a plain text
  // passphrase.
  exec("INSERT INTO ssh_connections (name, host, username, passphrase) VALUES ('f', 'h', 'u', X'31323334')");

  // Of the six rows only a and e are sealed: b already has the prefix, c is NULL, d is empty and f
  // is a blob.
  EXPECT_EQ(migrate_plaintext(conn, cache).value(), (MigrationCounts{2, 0}));
  auto after = passphrases();
  ASSERT_EQ(after.size(), 6u);
  EXPECT_TRUE(after[0].starts_with("enc:v1:"));
  EXPECT_EQ(after[1], sealed);
  EXPECT_EQ(after[2], "<null>");
  EXPECT_EQ(after[3], "");
  EXPECT_TRUE(after[4].starts_with("enc:v1:"));
  EXPECT_EQ(after[5], "<other>");  // a row that is not text is left as it is
  EXPECT_EQ(decrypt(after[0], cache).value(), "first secret");
  EXPECT_EQ(decrypt(after[4], cache).value(), "second secret");

  // Sealing uses a fresh nonce, so a value sealed again would differ from the text saved in
  // `after`.
  EXPECT_EQ(migrate_plaintext(conn, cache).value(), (MigrationCounts{0, 0}));
  EXPECT_EQ(passphrases(), after);
}

TEST_F(Migration, NothingToSealLeavesTheKeyStoreAlone) {
  add("a", nullptr);
  // The prefix alone marks a value as sealed; what follows it is not examined here.
  add("b", "enc:v1:whatever");
  // The key store's folder is a file: any use of it would fail.
  test::write_file(tmp / "keys", "not a folder");
  EXPECT_EQ(migrate_plaintext(conn, cache).value(), (MigrationCounts{0, 0}));

  db::Connection bare = db::Connection::open_in_memory().value();  // no tables: the probe fails
  EXPECT_EQ(migrate_plaintext(bare, cache).value(), (MigrationCounts{0, 0}));

  // One plain row is enough to need the key, so the blocked folder now surfaces as an error and
  // the row keeps its text.
  add("c", "legacy");
  EXPECT_EQ(migrate_plaintext(conn, cache).error(), "the OS keychain refused access to the SSH secrets key");
  EXPECT_EQ(passphrases().back(), "legacy");
}

TEST_F(Migration, AFailedUpdateUndoesTheWholeRun) {
  add("a", "one");
  add("b", "two");
  add("c", "three");
  // RAISE(ABORT) undoes only the failing statement and leaves an open transaction open, so updates
  // made before row b disappear only if the migration rolls back itself.
  exec(
      "CREATE TRIGGER refuse BEFORE UPDATE ON ssh_connections WHEN NEW.name = 'b' "
      "BEGIN SELECT RAISE(ABORT, 'row b is read-only'); END");
  EXPECT_EQ(migrate_plaintext(conn, cache).error(), "row b is read-only");
  EXPECT_EQ(passphrases(), (std::vector<std::string>{"one", "two", "three"}));

  // The connection is usable again and the next run completes.
  exec("DROP TRIGGER refuse");
  // A count of three shows that the failed run left no row sealed.
  EXPECT_EQ(migrate_plaintext(conn, cache).value(), (MigrationCounts{3, 0}));
}

}  // namespace
}  // namespace velkor::ssh_secrets
