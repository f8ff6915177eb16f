// The registration with OpenCode as velkor-testhost makes it: once at start-up on a thread of its
// own, with the resources staged beside the program, and by commands of a page meanwhile.
#include <atomic>
#include <thread>

#include <sys/stat.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/testhost_client.h"
#include "support/poll_until.h"
#include "support/temp_dir.h"

namespace velkor {
namespace {

namespace fs = std::filesystem;

TEST(McpThroughTesthost, StartUpRegistersAndCommandsRaceItSafely) {
  test::TempDir tmp;
  // The data folder's copy the registration cleans lies under the home: the test's own.
  test::ScopedEnv home("HOME", tmp.path().c_str());
  const auto config = tmp.path() / "config";
  const auto file = config / "opencode/opencode.json";
  fs::create_directories(file.parent_path());
  test::write_file(file, R"({"theme":"mine","mcp":{"servers":{"other":{"type":"remote"}}}})");

  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    while (!done) {
      if (!nlohmann::json::accept(test::read_file(file))) ++torn;
    }
  });
  auto host = test::HostProcess::start(VELKOR_TESTHOST_BIN, {}, config);
  ASSERT_TRUE(host) << host.error();
  auto ws = test::WsClient::connect((*host)->port(), "/ipc?token=" + (*host)->token());
  ASSERT_TRUE(ws) << ws.error();
  for (int i = 0; i < 20; ++i) {
    auto r = (*ws)->call("register_opencode_mcp", Json::object());
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, file.string());
  }
  done = true;
  reader.join();
  EXPECT_EQ(torn.load(), 0);

  const auto resources = fs::path(VELKOR_TESTHOST_BIN).parent_path() / "resources/mcp";
  auto doc = nlohmann::json::parse(test::read_file(file));
  EXPECT_EQ(doc["theme"], "mine");
  EXPECT_EQ(doc["mcp"]["servers"]["other"]["type"], "remote");
  const auto& entry = doc["mcp"]["servers"]["tarnix-mcp"];
  EXPECT_EQ(entry["command"][1], (resources / "tarnix-mcp/index.mjs").string());
  EXPECT_EQ(entry["environment"]["VELKOR_DB"], (config / "Velkor/velkor.db").string());
  auto dir = (*ws)->call("get_mcp_resource_dir", Json::object());
  ASSERT_TRUE(dir) << dir.error();
  EXPECT_EQ(*dir, entry["command"][1].get<std::string>());
  EXPECT_TRUE((*host)->stop(SIGTERM));
}

// Without a page ever asking, the start-up's own run leaves the entry.
TEST(McpThroughTesthost, TheStartUpRunAlone) {
  test::TempDir tmp;
  test::ScopedEnv home("HOME", tmp.path().c_str());
  const auto config = tmp.path() / "config";
  auto host = test::HostProcess::start(VELKOR_TESTHOST_BIN, {}, config);
  ASSERT_TRUE(host) << host.error();
  const auto file = config / "opencode/opencode.json";
  ASSERT_TRUE(test::poll_until([&] { return fs::exists(file); }, test::kEventBound));
  ASSERT_TRUE(test::poll_until([&] { return nlohmann::json::accept(test::read_file(file)); }, test::kEventBound));
  auto doc = nlohmann::json::parse(test::read_file(file));
  EXPECT_EQ(doc["$schema"], "https://opencode.ai/config.json");
  EXPECT_TRUE(doc["mcp"]["servers"]["tarnix-mcp"]["enabled"].get<bool>());
  EXPECT_TRUE((*host)->stop(SIGTERM));
}

// A start that finds the entry in place writes nothing: the user's file keeps its bytes (its
// order, its spacing, its repeated key) and is not replaced. The start-up's run is seen done by
// the data folder's copy losing its entry, which the same run takes away.
TEST(McpThroughTesthost, AStartWithTheEntryInPlaceLeavesTheFileAsItIs) {
  test::TempDir tmp;
  test::ScopedEnv home("HOME", tmp.path().c_str());
  const auto config = tmp.path() / "config";
  const auto file = config / "opencode/opencode.json";
  const auto data_copy = tmp.path() / ".local/share/opencode/opencode.json";
  {
    auto host = test::HostProcess::start(VELKOR_TESTHOST_BIN, {}, config);
    ASSERT_TRUE(host) << host.error();
    ASSERT_TRUE(test::poll_until([&] { return fs::exists(file) && nlohmann::json::accept(test::read_file(file)); },
                                 test::kEventBound));
    EXPECT_TRUE((*host)->stop(SIGTERM));
  }
  const auto entry = nlohmann::json::parse(test::read_file(file))["mcp"]["servers"]["tarnix-mcp"];
  const std::string mine = "{\"zeta\": 1,\n \"mcp\": {\"servers\": {\"tarnix-mcp\": " + entry.dump() +
                           "}},\n \"zeta\": 2, \"$schema\": \"https://opencode.ai/config.json\"}\n";
  test::write_file(file, mine);
  struct stat before {};
  ASSERT_EQ(::stat(file.c_str(), &before), 0);
  for (int start = 0; start < 2; ++start) {
    fs::create_directories(data_copy.parent_path());
    test::write_file(data_copy, R"({"mcp":{"servers":{"tarnix-mcp":{"type":"local"}}}})");
    auto host = test::HostProcess::start(VELKOR_TESTHOST_BIN, {}, config);
    ASSERT_TRUE(host) << host.error();
    ASSERT_TRUE(test::poll_until(
        [&] { return !nlohmann::json::parse(test::read_file(data_copy))["mcp"]["servers"].contains("tarnix-mcp"); },
        test::kEventBound));
    EXPECT_TRUE((*host)->stop(SIGTERM));
    EXPECT_EQ(test::read_file(file), mine);
    struct stat after {};
    ASSERT_EQ(::stat(file.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "the file was replaced though its entry was in place";
  }
}

}  // namespace
}  // namespace velkor
