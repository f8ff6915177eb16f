// The client installer of the resources with the real agent CLIs the set-up pins under
// <build>/agents: each registration is read back by the CLI's own `mcp list`, run in a network
// namespace of its own (`unshare -n`) with a temporary home, so nothing reaches the network or the
// machine's own configuration.
#include <sys/stat.h>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "bridge/bridge_fixture.h"
#include "commands/mcp.h"
#include "support/sshd_fixture.h"
#include "support/temp_dir.h"

namespace velkor {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

const fs::path kAgents = VELKOR_AGENTS_DIR;

class RealClients : public ::testing::Test {
 protected:
  void SetUp() override {
    auto probe = test::run_program({"/usr/bin/unshare", "-n", "/bin/true"});
    if (probe.status != 0) GTEST_SKIP() << "no network namespace here: " << probe.output;
    fs::create_directories(home());
    commands::mcp::register_commands(f.table);
  }
  fs::path home() const { return tmp.path() / "home"; }
  fs::path bin(const std::string& package, const std::string& name) const { return kAgents / package / "bin" / name; }
  void need(const fs::path& program) const {
    if (!fs::exists(program)) GTEST_SKIP() << program << " is missing (scripts/setup-deps.sh installs it)";
  }
  // The CLI in a namespace with only a loopback interface, in the temporary home.
  test::ProgramRun offline(const fs::path& program, const std::vector<std::string>& args) const {
    std::vector<std::string> argv{"/usr/bin/unshare", "-n", program.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return test::run_program(argv, {},
                             {"HOME=" + home().string(), "XDG_CONFIG_HOME=" + (home() / ".config").string(),
                              "CODEX_HOME=" + (home() / ".codex").string(), "NO_COLOR=1", "CI=1",
                              "PATH=" + fs::path(VELKOR_NODE_BIN).parent_path().string() + ":/usr/bin:/bin"},
                             std::chrono::seconds(120));
  }
  json apply(const std::string& id) {
    auto r = f.call("mcp_client_apply", {{"id", id}});
    EXPECT_TRUE(r) << r.error();
    return r ? json::parse(r->get<std::string>()) : json();
  }
  json client_status(const std::string& id) {
    auto all = json::parse(f.call("mcp_clients_status", json::object()).value().get<std::string>());
    for (const auto& c : all["clients"]) {
      if (c["id"] == id) return c;
    }
    return json();
  }
  std::string action(const json& r) const { return r["results"][0]["files"][0]["action"]; }

  test::TempDir tmp;
  test::ScopedEnv res{"VELKOR_RESOURCE_DIR", VELKOR_RESOURCES};
  test::ScopedEnv node{"VELKOR_NODE", VELKOR_NODE_BIN};
  test::ScopedEnv home_env{"HOME", (tmp.path() / "home").c_str()};
  test::ScopedEnv xdg{"XDG_CONFIG_HOME", (tmp.path() / "home/.config").c_str()};
  test::ScopedEnv codex_home{"CODEX_HOME", (tmp.path() / "home/.codex").c_str()};
  test::BridgeFixture f;
};

TEST_F(RealClients, ClaudeCode) {
  const auto claude = bin("claude-code", "claude");
  need(claude);
  const auto file = home() / ".claude.json";
  // The folder the CLI runs in is one the user trusts, as every folder it checks servers in is.
  json own = {{"numStartups", 3},
              {"mcpServers", {{"other", {{"type", "stdio"}, {"command", "true"}}}}},
              {"projects", {{fs::current_path().string(), {{"hasTrustDialogAccepted", true}}}}}};
  test::write_file(file, own.dump());
  ::chmod(file.c_str(), 0600);

  auto first = apply("claude");
  ASSERT_EQ(first["ok"], true) << first.dump();
  EXPECT_EQ(action(first), "updated");
  auto doc = json::parse(test::read_file(file));
  EXPECT_EQ(doc["numStartups"], 3);
  EXPECT_TRUE(doc["mcpServers"].contains("other"));
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  auto list = offline(claude, {"mcp", "list"});
  EXPECT_NE(list.output.find("tarnix-mcp"), std::string::npos) << list.output;
  EXPECT_NE(list.output.find("Connected"), std::string::npos) << list.output;
  EXPECT_EQ(client_status("claude")["registered"], true);

  // Claude Code has rewritten the file in its own way meanwhile: still unchanged, untouched.
  const auto bytes = test::read_file(file);
  auto again = apply("claude");
  EXPECT_EQ(action(again), "unchanged");
  EXPECT_EQ(test::read_file(file), bytes);

  // A file Claude Code could not read either is left alone.
  test::write_file(file, "{\"numStartups\": 3,");
  auto broken = apply("claude");
  EXPECT_EQ(broken["ok"], false);
  EXPECT_FALSE(broken["results"][0]["errors"].empty());
  EXPECT_EQ(test::read_file(file), "{\"numStartups\": 3,");
  EXPECT_EQ(client_status("claude")["canApply"], false);
}

TEST_F(RealClients, GeminiCli) {
  const auto gemini = bin("gemini-cli", "gemini");
  need(gemini);
  // The folder it runs in is one the user trusts (Gemini CLI starts no server elsewhere).
  fs::create_directories(home() / ".gemini");
  test::write_file(home() / ".gemini/trustedFolders.json", json{{fs::current_path().string(), "TRUST_FOLDER"}}.dump());
  auto first = apply("gemini");
  ASSERT_EQ(first["ok"], true) << first.dump();
  EXPECT_EQ(action(first), "created");
  auto list = offline(gemini, {"mcp", "list"});
  EXPECT_NE(list.output.find("tarnix-mcp"), std::string::npos) << list.output;
  EXPECT_NE(list.output.find("Connected"), std::string::npos) << list.output;
  EXPECT_EQ(client_status("gemini")["registered"], true);
  EXPECT_EQ(action(apply("gemini")), "unchanged");
}

TEST_F(RealClients, CodexKeepsEveryOtherLineOfItsToml) {
  const auto codex = bin("codex", "codex");
  need(codex);
  const auto file = home() / ".codex/config.toml";
  fs::create_directories(file.parent_path());
  const std::string before =
      "# my settings\nmodel = \"o3\" # the one I like\n\n[mcp_servers.tarnix-mcp]\ncommand = \"old\"\n\n"
      "# the docs server\n[mcp_servers.docs]\ncommand = \"docs-mcp\"\nargs = [\"--x\"]\n";
  test::write_file(file, before);

  auto first = apply("codex");
  ASSERT_EQ(first["ok"], true) << first.dump();
  EXPECT_EQ(action(first), "updated");
  const auto after = test::read_file(file);
  for (const char* kept : {"# my settings\n", "model = \"o3\" # the one I like\n",
                           "# the docs server\n[mcp_servers.docs]\n", "command = \"docs-mcp\"\nargs = [\"--x\"]\n"}) {
    EXPECT_NE(after.find(kept), std::string::npos) << kept << "\n" << after;
  }
  EXPECT_EQ(after.find("\"old\""), std::string::npos) << after;

  auto list = offline(codex, {"mcp", "list"});
  EXPECT_NE(list.output.find("tarnix-mcp"), std::string::npos) << list.output;
  EXPECT_NE(list.output.find("docs"), std::string::npos) << list.output;
  EXPECT_EQ(client_status("codex")["registered"], true);
  EXPECT_EQ(action(apply("codex")), "unchanged");
  EXPECT_EQ(test::read_file(file), after);
}

TEST_F(RealClients, UnknownClientWritesNothing) {
  auto r = apply("vim");
  EXPECT_EQ(r["ok"], false);
  EXPECT_EQ(r["results"][0]["errors"][0], "Unknown client: vim");
  EXPECT_TRUE(fs::is_empty(home()));
}

}  // namespace
}  // namespace velkor
