// The FTP commands: their arguments are decoded with the bridge's exact texts, then they say that
// FTP is not supported, except a listing (empty) and a disconnect (nothing to do).
#include <filesystem>

#include <gtest/gtest.h>

#include "commands/ftp.h"
#include "bridge/bridge_fixture.h"
#include "support/temp_dir.h"

namespace velkor {
namespace {

using json = velkor::Json;

// Calls the FTP commands by name through the bridge and compares their answers and error texts,
// with no server involved. Each test gets a fresh fixture, and SetUp must fill its command table
// before a call or a lane lookup can find anything. One test varies the config given to
// ftp_connect; the other covers the remaining commands, then the lane of all seven.
class FtpCommands : public ::testing::Test {
 protected:
  void SetUp() override { commands::ftp::register_commands(f.table); }
  test::BridgeFixture f;
};

TEST_F(FtpCommands, ConfigDecodesAsObjectOrArrayWithExactTexts) {
  const json full = {
      {"host", "ftp.example.org"}, {"port", 21}, {"username", "u"}, {"password", "p"}, {"use_ftps", false}};
  const std::string prefix = "invalid args `config` for command `ftp_connect`: ";
  // Copies the valid config and sets one key, so a case differs from it in a single field:
  // with("port", 70000) leaves the other four valid, and the error can only come from the port,
  // which is above the u16 maximum of 65535.
  auto with = [&full](const char* key, json value) {
    json out = full;
    out[key] = std::move(value);
    return out;
  };
  struct Case {
    const char* what;
    // The braces decide the JSON type: a list made only of pairs that start with a string becomes
    // an object, any other list an array. So {"h", 21, "u", "p"} is an array of four.
    json config;
    std::string reason;  // empty: decoded, then not supported
  } cases[] = {
      {"all five keys", full, ""},
      {"extra keys are ignored", with("passive", true), ""},
      {"an array of the five values", {"h", 21, "u", "p", true}, ""},
      {"no use_ftps", {{"host", "h"}, {"port", 21}, {"username", "u"}, {"password", "p"}}, "missing field `use_ftps`"},
      {"an array of four", {"h", 21, "u", "p"}, "invalid length 4, expected struct FtpConfig with 5 elements"},
      {"an array of six", {"h", 21, "u", "p", true, 1}, "invalid length 6, expected fewer elements in array"},
      {"a string", "ftp://h", "invalid type: string \"ftp://h\", expected struct FtpConfig"},
      {"port 70000", with("port", 70000), "invalid value: integer `70000`, expected u16"},
      {"port as text", with("port", "21"), "invalid type: string \"21\", expected u16"},
      {"use_ftps as text", with("use_ftps", "yes"), "invalid type: string \"yes\", expected a boolean"},
  };
  for (const auto& c : cases) {
    auto r = f.call("ftp_connect", {{"config", c.config}});
    // Even a config that decodes ends in an error, so the text alone tells how far the call got:
    // the prefix marks a decoding failure, the plain refusal a config that was accepted.
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error(), c.reason.empty() ? "FTP is not supported yet" : prefix + c.reason) << c.what;
  }
  auto missing = f.call("ftp_connect", json::object());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            "invalid args `config` for command `ftp_connect`: command ftp_connect missing required key config");
}

TEST_F(FtpCommands, NothingIsPretendedDone) {
  test::TempDir dir;
  // Nothing creates this file, so its absence after the loop shows that ftp_download left nothing
  // behind.
  const std::string local = (dir / "absent.txt").string();
  struct Case {
    const char* command;
    json args;
  } cases[] = {
      {"ftp_upload", {{"localPath", local}, {"remotePath", "/r.txt"}}},
      {"ftp_download", {{"remotePath", "/r.txt"}, {"localPath", local}}},
      {"ftp_delete", {{"path", "/r.txt"}}},
      {"ftp_mkdir", {{"path", "/d"}}},
  };
  for (const auto& c : cases) {
    auto r = f.call(c.command, c.args);
    ASSERT_FALSE(r) << c.command;
    EXPECT_EQ(r.error(), "FTP is not supported yet") << c.command;
  }
  EXPECT_FALSE(std::filesystem::exists(local)) << "no local file is touched";
  // These two succeed without an earlier connect: the listing answers an empty array, the
  // disconnect null.
  EXPECT_EQ(f.call("ftp_list_dir", {{"path", "/nowhere"}}), json::array());
  EXPECT_EQ(f.call("ftp_disconnect", json::object()), json(nullptr));
  // Arguments are still decoded first.
  auto bad = f.call("ftp_upload", {{"localPath", local}});
  // With remotePath left out, the error names the missing key instead of the refusal, which proves
  // the order of the two checks.
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(),
            "invalid args `remotePath` for command `ftp_upload`: command ftp_upload missing required key remotePath");
  for (const char* name :
       {"ftp_connect", "ftp_disconnect", "ftp_list_dir", "ftp_upload", "ftp_download", "ftp_delete", "ftp_mkdir"}) {
    EXPECT_EQ(f.table.find(name)->lane, bridge::Lane::Async) << name;
  }
}

}  // namespace
}  // namespace velkor
