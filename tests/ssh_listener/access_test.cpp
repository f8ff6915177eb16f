// The listener's files: the access file's load rules and private mode, the password's form, and
// the host key made by the real ssh-keygen once.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>

#include <nlohmann/json.hpp>

#include "platform/paths/paths.h"
#include "platform/process/process.h"
#include "ssh_listener/ssh_listener.h"
#include "ssh_secrets/ssh_secrets.h"
#include "support/temp_dir.h"

namespace velkor::ssh_listener {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

fs::path folder() { return platform::app_dir(); }
fs::path access_path() { return folder() / kAccessFile; }

// The mask drops the file type but keeps the set-id and sticky bits, so a comparison with 0600 is
// exact. When stat fails the zeroed record gives 0, and the expectation here has already failed.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// regex_match must cover the whole string, so 23 or 25 digits fail, and so do capital letters.
bool is_password(const std::string& s) { return std::regex_match(s, std::regex("[0-9a-f]{24}")); }

class AccessFile : public ::testing::Test {
 protected:
  // The key store's file shares the folder, so only the listener's own files are cleared.
  void SetUp() override {
    fs::create_directories(folder());
    fs::remove(access_path());
    // Both halves of the key pair go, since a private key left by an earlier test would be taken
    // instead of a new one being made.
    fs::remove(folder() / kHostKeyFile);
    fs::remove(folder() / (std::string(kHostKeyFile) + ".pub"));
  }
};

TEST_F(AccessFile, FirstLoadWritesASealedPasswordPrivatelyAndKeepsIt) {
  auto first = load_access();
  EXPECT_TRUE(is_password(first.password)) << first.password;
  EXPECT_EQ(first.port, 2222);
  EXPECT_EQ(mode_of(access_path()), 0600);

  auto doc = nlohmann::json::parse(read_file(access_path()));
  std::string stored = doc.at("password");
  EXPECT_TRUE(stored.starts_with("enc:v1:"));
  // The plain password must appear nowhere in the file, not just be absent from its own field.
  EXPECT_EQ(read_file(access_path()).find(first.password), std::string::npos);
  // Compares the exact bytes: key order, no spaces and no newline at the end. The sealed text is
  // put back in because it is not known beforehand.
  EXPECT_EQ(read_file(access_path()), R"({"password":")" + stored + R"(","port":2222})");

  // The second load has to unseal what the first one wrote; a new password here would lock out
  // whoever was given the first.
  auto again = load_access();
  EXPECT_EQ(again.password, first.password);
  EXPECT_EQ(again.port, 2222);
}

TEST_F(AccessFile, LoadRules) {
  struct Case {
    const char* name;
    std::string content;
    bool keeps_password;  // "secret-pw" comes back, else a new one
    std::uint16_t port;
  };
  // The two fields fail differently. A bad port costs only the port, so 70000 gives 2222 and the
  // password stays. A bad password costs the port too: an empty one with port 2300 gives a new
  // password and 2222. Port 0 counts as valid, while 2.3e3 is refused although it equals 2300,
  // because JSON reads it as a floating-point number.
  const std::vector<Case> cases = {
      {"plain password and port", R"({"password":"secret-pw","port":2300})", true, 2300},
      {"other keys ignored", R"({"x":1,"password":"secret-pw","port":0})", true, 0},
      {"port as a string", R"({"password":"secret-pw","port":"2300"})", true, 2222},
      {"port past 65535", R"({"password":"secret-pw","port":70000})", true, 2222},
      {"negative port", R"({"password":"secret-pw","port":-1})", true, 2222},
      {"fractional port", R"({"password":"secret-pw","port":2300.5})", true, 2222},
      {"exponent port", R"({"password":"secret-pw","port":2.3e3})", true, 2222},
      {"no port", R"({"password":"secret-pw"})", true, 2222},
      {"empty password", R"({"password":"","port":2300})", false, 2222},
      {"missing password", R"({"port":2300})", false, 2222},
      {"password not a string", R"({"password":5,"port":2300})", false, 2222},
      {"undecryptable password", R"({"password":"enc:v1:!!!","port":2300})", false, 2222},
      {"not JSON", "password=secret-pw", false, 2222},
      {"not an object", R"(["secret-pw"])", false, 2222},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case overwrites the whole file, so what an earlier case left there cannot matter.
    write_file(access_path(), c.content);
    auto a = load_access();
    EXPECT_EQ(a.port, c.port);
    if (c.keeps_password) {
      EXPECT_EQ(a.password, "secret-pw");
      // The bytes stay even when the port was refused: the file still says 70000 while the load
      // answers 2222. A plain password is not sealed by loading either.
      EXPECT_EQ(read_file(access_path()), c.content) << "a usable file is not rewritten";
    } else {
      EXPECT_TRUE(is_password(a.password)) << a.password;
      auto doc = nlohmann::json::parse(read_file(access_path()));
      EXPECT_EQ(doc.at("port"), 2222);
      // The password handed out must be the one on disk, or the next load would answer with
      // another.
      EXPECT_EQ(ssh_secrets::decrypt(doc.at("password").get<std::string>()).value(), a.password);
    }
  }
}

TEST_F(AccessFile, SavingSealsThePasswordAndForcesPrivateModeOnAnOpenFile) {
  write_file(access_path(), R"({"password":"secret-pw","port":2300})");
  // The file already exists with a wider mode, so a mode given only at creation would leave it at
  // 0644. Saving has to set the mode itself.
  ASSERT_EQ(::chmod(access_path().c_str(), 0644), 0);
  ASSERT_TRUE(save_access("new-pw", 2300));
  EXPECT_EQ(mode_of(access_path()), 0600);
  auto doc = nlohmann::json::parse(read_file(access_path()));
  EXPECT_TRUE(doc.at("password").get<std::string>().starts_with("enc:v1:"));
  // Loading gives the plain text back, so sealing is invisible to callers.
  auto a = load_access();
  EXPECT_EQ(a.password, "new-pw");
  EXPECT_EQ(a.port, 2300);
}

TEST(Password, TwentyFourHexDigitsEachTimeNew) {
  // A set drops duplicates, so 200 entries at the end mean that no password came twice.
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    auto p = generate_password();
    ASSERT_TRUE(is_password(p)) << p;
    seen.insert(p);
  }
  EXPECT_EQ(seen.size(), 200u);
}

TEST_F(AccessFile, HostKeyIsMadeOnceByTheRealKeygen) {
  auto made = ensure_host_key();
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(*made, folder() / kHostKeyFile);
  EXPECT_EQ(mode_of(*made), 0600);
  // With -y, ssh-keygen derives the public key from the private file. That shows the file is a
  // complete key, and the printed prefix shows its type.
  auto pub = platform::process::run("ssh-keygen", {"-y", "-f", made->string()});
  ASSERT_TRUE(pub && pub->success());
  EXPECT_TRUE(pub->out.starts_with("ssh-ed25519 "));
  EXPECT_NE(read_file(folder() / (std::string(kHostKeyFile) + ".pub")).find("velkor-ra"), std::string::npos);

  // The bytes are compared, since a key made again would have the same path and mode but different
  // content, and clients that remember the host key would then refuse the server.
  const std::string key = read_file(*made);
  ASSERT_TRUE(ensure_host_key());
  EXPECT_EQ(read_file(*made), key) << "an existing key is never made again";
}

TEST_F(AccessFile, AnExistingEmptyKeyFileIsTakenAsIs) {
  write_file(folder() / kHostKeyFile, "");
  test::ScopedEnv no_path("PATH", "");
  const std::vector<fs::path> none;
  // The folder list is empty and the call still succeeds: the file's existence alone decides, and
  // its content is not checked.
  auto r = ensure_host_key(std::span<const fs::path>(none));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(read_file(*r), "");
}

TEST_F(AccessFile, NoKeygenAnywhereNamesTheMissingTool) {
  test::TempDir empty;
  test::ScopedEnv no_path("PATH", "");
  // The only folder offered has nothing in it, so the search itself fails and no process is
  // started.
  const std::vector<fs::path> folders{empty.path()};
  auto r = ensure_host_key(std::span<const fs::path>(folders));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "ssh-keygen not found — install the OpenSSH client (Windows: Settings > Optional features > OpenSSH "
            "Client)");
}

TEST_F(AccessFile, AFailingKeygenReportsItsErrorText) {
  test::TempDir bin;
  write_file(bin / "ssh-keygen", "#!/bin/sh\necho '  no room  ' >&2\nexit 1\n");
  // Without the execute permission the script could not be run, and the test would meet another
  // error than the one it is about.
  fs::permissions(bin / "ssh-keygen", fs::perms::owner_all);
  const std::vector<fs::path> folders{bin.path()};
  auto r = ensure_host_key(std::span<const fs::path>(folders));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "ssh-keygen failed: no room");
}

}  // namespace
}  // namespace velkor::ssh_listener
