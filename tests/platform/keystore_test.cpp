// The key store without a session bus: the 0600 file, and how the store is chosen.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "commands/credentials.h"
#include "bridge/bridge_fixture.h"
#include "platform/keystore/keystore.h"
#include "support/temp_dir.h"

namespace velkor::keystore {
namespace {

// Binary mode keeps every byte, so contents can be compared exactly. A file that cannot be opened
// gives an empty string, not an error.
std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The mask drops the file type but keeps the setuid, setgid and sticky bits, so a comparison with
// 0600 fails on those too. If stat fails, the zeroed struct makes the result 0 next to the
// recorded failure.
unsigned mode_of(const std::filesystem::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0);
  return st.st_mode & 07777;
}

TEST(FileStore, ItemsLiveInAPrivateFile) {
  test::TempDir tmp;
  // Neither "a" nor "a/Velkor" exists yet, so the first store call has to create the folders.
  auto file = tmp / "a/Velkor/keystore.json";
  auto store = open_file_store(file, kService);
  EXPECT_EQ(store->backend(), "file");

  // A missing file counts as a store with no items: read succeeds with nullopt and remove succeeds
  // with false.
  EXPECT_EQ(store->read("cpApiKey").value(), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(file));  // reading creates nothing
  EXPECT_EQ(store->remove("cpApiKey").value(), false);

  ASSERT_TRUE(store->store("cpApiKey", "first"));
  EXPECT_EQ(mode_of(file), 0600u);
  ASSERT_TRUE(store->store("cpApiKey", "second"));
  ASSERT_TRUE(store->store(" cpApiKey", "  spaced \n"));
  ASSERT_TRUE(store->store("ünï", "🔑"));
  EXPECT_EQ(store->read("cpApiKey").value(), "second");
  EXPECT_EQ(store->read(" cpApiKey").value(), "  spaced \n");
  EXPECT_EQ(store->read("ünï").value(), "🔑");
  // The mode is checked again because every later write could replace the file and lose the
  // restriction set at its creation.
  EXPECT_EQ(mode_of(file), 0600u);

  // Another service's items and unknown members of the file are kept.
  test::write_file(file, R"({"other.app": {"cpApiKey": "theirs"}, ")" + std::string(kService) +
                             R"(": {"cpApiKey": "mine"}, "note": 1})");
  // The file was changed behind the back of a store already open, so this write must start from
  // the current content on disk; writing back remembered items would drop "theirs" and "note".
  ASSERT_TRUE(store->store("x", "y"));
  auto doc = nlohmann::json::parse(slurp(file));
  EXPECT_EQ(doc["other.app"]["cpApiKey"], "theirs");
  EXPECT_EQ(doc["note"], 1);
  EXPECT_EQ(doc[kService]["cpApiKey"], "mine");

  EXPECT_EQ(store->remove("cpApiKey").value(), true);
  EXPECT_EQ(store->remove("cpApiKey").value(), false);
  EXPECT_EQ(store->read("cpApiKey").value(), std::nullopt);
  EXPECT_EQ(store->read("x").value(), "y");

  // No temporary file is left beside it.
  int entries = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(file.parent_path())) ++entries;
  // The one entry allowed is keystore.json itself.
  EXPECT_EQ(entries, 1);
}

TEST(FileStore, AnUnreadableFileIsRefusedAndNeverOverwritten) {
  test::TempDir tmp;
  struct Case {
    std::string name, content;
  };
  // The cases go one level deeper each time: the text does not parse, the root is an array, the
  // service's value is a string, and the password of account "a", the one read below, is a number.
  const std::vector<Case> damaged = {
      {"not JSON", "{ not json"},
      {"not an object", "[1, 2]"},
      {"service not an object", R"({")" + std::string(kService) + R"(": "x"})"},
      {"password not a text", R"({")" + std::string(kService) + R"(": {"a": 5}})"},
  };
  for (const auto& c : damaged) {
    SCOPED_TRACE(c.name);
    auto file = tmp / "keystore.json";
    test::write_file(file, c.content);
    auto store = open_file_store(file, kService);
    auto r = store->read("a");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().fault, Fault::Refused);
    EXPECT_EQ(r.error().text, "credential file " + file.string() + ": the file is damaged; it is left as it is");
    // Changes must fail as well as reads: taking a damaged file for an empty one would replace it
    // and lose whatever could still be recovered by hand.
    EXPECT_FALSE(store->store("a", "b"));
    EXPECT_FALSE(store->remove("a"));
    EXPECT_EQ(slurp(file), c.content);
  }

  // A file where a folder should be, and a folder where the file should be.
  test::write_file(tmp / "plain", "x");
  // Unlike a missing file, which reads as empty, a path that runs through a regular file must be
  // reported as an error.
  auto under_file = open_file_store(tmp / "plain/keystore.json", kService);
  EXPECT_EQ(under_file->read("a").error().text,
            "credential file " + (tmp / "plain/keystore.json").string() + ": Not a directory");
  EXPECT_FALSE(under_file->store("a", "b"));
  std::filesystem::create_directories(tmp / "dir/keystore.json");
  auto is_dir = open_file_store(tmp / "dir/keystore.json", kService);
  EXPECT_EQ(is_dir->read("a").error().text,
            "credential file " + (tmp / "dir/keystore.json").string() + ": Is a directory");

  // A link in place of the file is not followed.
  test::write_file(tmp / "elsewhere.json", "{}");
  std::filesystem::create_symlink(tmp / "elsewhere.json", tmp / "link.json");
  auto linked = open_file_store(tmp / "link.json", kService);
  // The link's target is a valid file without items, so following it would give a successful
  // nullopt; a failed read shows the link itself was refused.
  EXPECT_FALSE(linked->read("a"));
}

TEST(StoreChoice, NoSessionBusMeansTheFileAnnouncedOnce) {
  test::TempDir tmp;
  // These variables must be set before the first default_store() call, since the choice is made
  // once per process. The fallback file lands under XDG_CONFIG_HOME, and XDG_RUNTIME_DIR points at
  // a folder with no bus socket.
  test::ScopedEnv xdg("XDG_CONFIG_HOME", tmp.path().c_str());
  test::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", nullptr);
  test::ScopedEnv run("XDG_RUNTIME_DIR", tmp.path().c_str());
  EXPECT_FALSE(secret_service_reachable());

  // A bus address that nothing answers on is no bus.
  {
    // The inner scope ends this override before the next case, which needs the address unset so
    // that the socket in XDG_RUNTIME_DIR is considered.
    test::ScopedEnv dead("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (tmp / "nothing").string()).c_str());
    EXPECT_FALSE(secret_service_reachable());
  }
  // Nor is a socket at $XDG_RUNTIME_DIR/bus that nobody listens on any more.
  {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    auto path = (tmp / "bus").string();
    // Copying one byte less than the array holds leaves the zero from the initialiser as
    // terminator.
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    // Binding creates the socket file, and closing the descriptor does not delete it. With no
    // listener, connecting is refused although the path exists, so a check for existence alone
    // would give the wrong answer.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
    EXPECT_FALSE(secret_service_reachable());
    std::filesystem::remove(tmp / "bus");
  }

  testing::internal::CaptureStderr();
  // Both calls sit inside one capture, so the exact comparison below also fails if the second call
  // repeats the warning.
  KeyStore& first = default_store();
  KeyStore& second = default_store();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(&first, &second);
  EXPECT_EQ(first.backend(), "file");
  auto file = tmp / "Velkor" / kFileName;
  EXPECT_EQ(err, "Warning: no Secret Service answers on the session bus; secrets are kept unencrypted in " +
                     file.string() + " (readable by this user only)\n");

  // The probe names the backend in use and writes nothing.
  test::BridgeFixture f;
  commands::credentials::register_commands(f.table);
  auto answer = f.call("credential_store_availability", Json::object()).value();
  EXPECT_EQ(answer.dump(), R"({"available":true,"backend":"file"})");
  // This has to come before the save, which creates the file.
  EXPECT_FALSE(std::filesystem::exists(file));
  ASSERT_TRUE(f.call("save_credential", {{"key", "cpApiKey"}, {"secret", "k"}}));
  EXPECT_EQ(mode_of(file), 0600u);

  // A store that cannot be read makes the probe answer "unavailable", without its reason.
  std::filesystem::remove(file);
  // The regular file is removed first because a folder cannot be created over it. The store chosen
  // earlier stays in use, so the probe must try it anew on each call to notice the change.
  std::filesystem::create_directories(file);
  EXPECT_EQ(f.call("credential_store_availability", Json::object()).value().dump(),
            R"({"available":false,"backend":"unavailable"})");
}

}  // namespace
}  // namespace velkor::keystore
