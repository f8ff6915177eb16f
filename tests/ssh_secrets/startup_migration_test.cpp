// The start-up seals legacy passphrases on a thread of its own, holding the database meanwhile.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "db/db.h"
#include "lib/application.h"
#include "platform/keystore/keystore.h"
#include "ssh_secrets/ssh_secrets.h"
#include "support/temp_dir.h"

namespace velkor {
namespace {

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  for (std::size_t pos = 0, next; pos < text.size(); pos = next + 1) {
    next = text.find('\n', pos);
    if (next == std::string::npos) next = text.size();
    out.push_back(text.substr(pos, next - pos));
  }
  return out;
}

TEST(StartupMigration, SealsLegacyPassphrasesAndSaysHowMany) {
  test::TempDir tmp;
  test::ScopedEnv xdg("XDG_CONFIG_HOME", tmp.path().c_str());
  test::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", nullptr);
  test::ScopedEnv run("XDG_RUNTIME_DIR", tmp.path().c_str());
  {
    auto conn = db::init_database_at(tmp / "Velkor").value();
    ASSERT_TRUE(
        conn.exec("INSERT INTO ssh_connections (name, host, username, passphrase) VALUES "
                  "('a', 'h', 'u', 'first'), ('b', 'h', 'u', NULL), ('c', 'h', 'u', 'second')"));
  }

  testing::internal::CaptureStderr();
  auto app = Application::start({"velkor"});
  ASSERT_TRUE(app) << app.error().text;
  auto state = (*app)->handle().states().try_get<db::DatabaseState>();
  ASSERT_TRUE(state);

  // The thread prints before it lets go of the database, so once the rows read sealed through
  // the lock the line is out too.
  std::vector<std::string> sealed;
  for (int attempt = 0; attempt < 3000 && sealed.empty(); ++attempt) {
    {
      auto guard = state->lock();
      ASSERT_TRUE(guard);
      auto s = (*guard)->prepare("SELECT passphrase FROM ssh_connections WHERE passphrase IS NOT NULL ORDER BY id");
      std::vector<std::string> now;
      while (s->step().value()) now.push_back(s->column_text(0));
      if (now.size() == 2 && now[0].starts_with("enc:v1:") && now[1].starts_with("enc:v1:")) sealed = now;
    }
    if (sealed.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_EQ(sealed.size(), 2u) << err;
  EXPECT_EQ(ssh_secrets::decrypt(sealed[0]).value(), "first");
  EXPECT_EQ(ssh_secrets::decrypt(sealed[1]).value(), "second");

  auto lines = lines_of(err);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "ssh secrets: encrypted 2, failed 0"), 1) << err;
  // With no session bus the key went to the fallback file, announced once.
  EXPECT_EQ(
      std::count_if(lines.begin(), lines.end(), [](auto& l) { return l.starts_with("Warning: no Secret Service"); }), 1)
      << err;
  EXPECT_TRUE(std::filesystem::exists(tmp / "Velkor" / keystore::kFileName));
}

}  // namespace
}  // namespace velkor
