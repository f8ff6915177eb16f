// The chat view's agent-session commands through the dispatcher.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "bridge/bridge_fixture.h"
#include "commands/cli_sessions.h"

namespace velkor {
namespace {

TEST(CliToolPolicySupport, FifteenRowsOfTheContract) {
  test::BridgeFixture fx;
  commands::cli_sessions::register_commands(fx.table);
  const auto* entry = fx.table.find("cli_tool_policy_support");
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->lane, bridge::Lane::Async);

  const auto got = fx.call("cli_tool_policy_support", Json::object());
  ASSERT_TRUE(got) << got.error();
  std::string want = "[";
  const std::vector<std::tuple<std::string, std::string, std::string>> flags = {
      {"claude", "--allowedTools", "--disallowedTools"}, {"copilot", "--allow-tool", "--deny-tool"},
      {"gemini", "--allowed-tools", ""}, {"pi", "--tools", "--exclude-tools"}, {"amp", "", ""}, {"opencode", "", ""},
      {"codex", "", ""}, {"cursor", "", ""}, {"crush", "", ""}, {"goose", "", ""}, {"kilo", "", ""}, {"mimo", "", ""},
      {"cline", "", ""}, {"aider", "", ""}, {"muse", "", ""}};
  for (const auto& [agent, allow, deny] : flags) {
    if (want.size() > 1) want += ",";
    want += R"({"agent":")" + agent + R"(","supported":)" + (allow.empty() && deny.empty() ? "false" : "true") +
            R"(,"allow_flag":")" + allow + R"(","deny_flag":")" + deny + R"(","auto_answered_ask":)" +
            (agent == "cline" ? "true" : "false") + "}";
  }
  want += "]";
  EXPECT_EQ(got->dump(), want);

  // Arguments are not read; a stray one changes nothing.
  const auto again = fx.call("cli_tool_policy_support", Json{{"agent", "claude"}});
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->dump(), want);
}

}  // namespace
}  // namespace velkor
