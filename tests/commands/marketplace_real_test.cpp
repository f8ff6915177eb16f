// The marketplace's listing and actions with the real Claude Code and Gemini CLI that the set-up
// pins under <build>/agents, offline (this test moves into a network namespace of its own before
// anything starts) in a temporary home: a plugin of a local Claude Code marketplace and a local
// Gemini extension are listed, disabled, enabled and uninstalled through the commands.
#include <sched.h>
#include <sys/ioctl.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "bridge/bridge_fixture.h"
#include "commands/marketplace.h"
#include "support/sshd_fixture.h"
#include "support/temp_dir.h"

namespace velkor {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

const fs::path kAgents = VELKOR_AGENTS_DIR;

// Only the loopback interface, up; false where the machine gives no namespace. Made while the
// process has one thread, at static initialization: every thread made later, and every program
// any of them starts, is in it.
const bool kOffline = [] {
  {
    if (::unshare(CLONE_NEWNET) != 0) return false;
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    ifreq ifr{};
    std::snprintf(ifr.ifr_name, IFNAMSIZ, "lo");
    bool up = fd >= 0 && ::ioctl(fd, SIOCGIFFLAGS, &ifr) == 0;
    ifr.ifr_flags |= IFF_UP;
    up = up && ::ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
    if (fd >= 0) ::close(fd);
    return up;
  }
}();

class RealMarketplace : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!kOffline) GTEST_SKIP() << "no network namespace here";
    fs::create_directories(home() / ".local/bin");
    commands::marketplace::register_commands(f.table);
  }
  fs::path home() const { return tmp.path() / "home"; }
  void need(const std::string& package, const std::string& name) {
    const auto program = kAgents / package / "bin" / name;
    if (!fs::exists(program)) GTEST_SKIP() << program << " is missing (scripts/setup-deps.sh installs it)";
    fs::create_symlink(program, home() / ".local/bin" / name);
  }
  test::ProgramRun run(const std::string& name, std::vector<std::string> args, const std::string& input = {}) const {
    args.insert(args.begin(), (home() / ".local/bin" / name).string());
    return test::run_program(args, input, {}, std::chrono::seconds(120));
  }
  // The agent's entries as (id, enabled) pairs, through the command.
  std::map<std::string, bool> listed(const std::string& agent) {
    auto r = f.call("marketplace_list", {{"agent", agent}});
    EXPECT_TRUE(r) << r.error();
    std::map<std::string, bool> out;
    if (r) {
      for (const auto& e : *r) out[e["id"]] = e["enabled"].get<bool>();
    }
    return out;
  }
  Result<Json> act(const std::string& agent, const std::string& action, const std::string& id) {
    return f.call("marketplace_action", {{"agent", agent}, {"action", action}, {"id", id}});
  }

  test::TempDir tmp;
  test::ScopedEnv home_env{"HOME", (tmp.path() / "home").c_str()};
  test::ScopedEnv xdg{"XDG_CONFIG_HOME", (tmp.path() / "home/.config").c_str()};
  test::ScopedEnv path_env{"PATH", (fs::path(VELKOR_NODE_BIN).parent_path().string() + ":/usr/bin:/bin").c_str()};
  test::ScopedEnv no_color{"NO_COLOR", "1"};
  test::BridgeFixture f;
};

TEST_F(RealMarketplace, ClaudeCodePluginOfALocalMarketplace) {
  need("claude-code", "claude");
  const auto market = tmp.path() / "market";
  fs::create_directories(market / ".claude-plugin");
  fs::create_directories(market / "plugins/hello/.claude-plugin");
  fs::create_directories(market / "plugins/hello/commands");
  test::write_file(
      market / ".claude-plugin/marketplace.json",
      R"({"name":"local-market","owner":{"name":"Tester"},"plugins":[{"name":"hello","source":"./plugins/hello","description":"Says hello","version":"1.0.0"}]})");
  test::write_file(market / "plugins/hello/.claude-plugin/plugin.json",
                   R"({"name":"hello","version":"1.0.0","description":"Says hello"})");
  test::write_file(market / "plugins/hello/commands/hello.md", "Say hello.\n");
  ASSERT_EQ(run("claude", {"plugin", "marketplace", "add", market.string()}).status, 0);
  auto installed = run("claude", {"plugin", "install", "hello@local-market"});
  ASSERT_EQ(installed.status, 0) << installed.output;

  const std::string id = "hello@local-market";
  auto rows = f.call("marketplace_list", {{"agent", "claude"}, {"query", "HELLO"}}).value();
  ASSERT_EQ(rows.size(), 1u) << rows.dump();
  EXPECT_EQ(rows[0]["id"], id);
  EXPECT_EQ(rows[0]["name"], "hello");
  EXPECT_EQ(rows[0]["tags"], json::array({"v1.0.0"}));
  EXPECT_EQ(rows[0]["enabled"], true);

  ASSERT_TRUE(act("claude", "disable", id)) << act("claude", "disable", id).error();
  EXPECT_EQ(listed("claude").at(id), false);
  ASSERT_TRUE(act("claude", "enable", id));
  EXPECT_EQ(listed("claude").at(id), true);
  ASSERT_TRUE(act("claude", "uninstall", id));
  EXPECT_EQ(listed("claude").count(id), 0u);
  // An action the CLI refuses is its own text.
  auto again = act("claude", "uninstall", id);
  ASSERT_FALSE(again);
  EXPECT_FALSE(again.error().empty());
}

TEST_F(RealMarketplace, GeminiLocalExtension) {
  need("gemini-cli", "gemini");
  const auto ext = tmp.path() / "ext";
  fs::create_directories(ext);
  test::write_file(ext / "gemini-extension.json",
                   R"({"name":"hello-ext","version":"1.2.0","description":"Says hello"})");
  auto installed = run("gemini", {"extensions", "install", ext.string(), "--consent"}, "y\n");
  ASSERT_EQ(installed.status, 0) << installed.output;

  auto rows = f.call("marketplace_list", {{"agent", "gemini"}, {"kind", "plugin"}}).value();
  ASSERT_EQ(rows.size(), 1u) << rows.dump();
  EXPECT_EQ(rows[0]["id"], "hello-ext");
  EXPECT_EQ(rows[0]["tags"], json::array({"v1.2.0"}));
  EXPECT_EQ(rows[0]["enabled"], true);

  ASSERT_TRUE(act("gemini", "disable", "hello-ext"));
  EXPECT_EQ(listed("gemini").at("hello-ext"), false);
  ASSERT_TRUE(act("gemini", "enable", "hello-ext"));
  EXPECT_EQ(listed("gemini").at("hello-ext"), true);
  ASSERT_TRUE(act("gemini", "uninstall", "hello-ext"));
  EXPECT_TRUE(listed("gemini").empty());
}

}  // namespace
}  // namespace velkor
