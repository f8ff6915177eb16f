// The agent catalogue: the names each row answers to, and its agreement with the tool registry's
// rows it names.
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agents/catalog.h"
#include "tool_registry/tool_registry.h"

namespace velkor {
namespace {

using agents::Agent;
using agents::agent_of;
using enum agents::AgentKind;
using enum agents::AgentName;

TEST(AgentCatalog, KeysAndOtherNamesNameTheirAgent) {
  const std::vector<std::pair<std::string, Agent>> cases = {
      {"claude", {Claude}},
      {"codex", {Codex}},
      {"opencode", {OpenCode}},
      {"kilo", {Kilo}},
      {"mimo", {MiMo}},
      {"amp", {Amp}},
      {"muse", {Muse}},
      {"cline", {Cline}},
      {"copilot", {Copilot}},
      {"gemini", {Gemini}},
      {"cursor", {Cursor}},
      {"crush", {Crush}},
      {"aider", {Aider}},
      {"goose", {Goose}},
      {"pi", {Pi}},
      {"antigravity", {Antigravity}},
      {"agy", {Antigravity, Program}},
      {"plan", {OpenCode, OpencodeAgent}},
      {"build", {OpenCode, OpencodeAgent}},
      {"general", {OpenCode, OpencodeAgent}},
      {"explore", {OpenCode, OpencodeAgent}},
      {"subagent", {OpenCode, OpencodeRow}},
      {"chat", {OpenCode, OpencodeRow}},
      // Exact keys only: no other letter case, no binary, no alias of a setting.
      {"Claude", {}},
      {"agent", {}},
      {"claude-code", {}},
      {"", {}},
  };
  for (const auto& [key, agent] : cases) EXPECT_EQ(agent_of(key), agent) << "'" << key << "'";
}

TEST(AgentCatalog, EveryKindHasOneRowAndNoNameTwoAgents) {
  std::set<std::string_view> keys, names, launcher_names;
  for (const auto& row : agents::rows()) {
    EXPECT_EQ(&agents::row(row.kind), &row) << row.key;
    EXPECT_EQ(agents::row_of_key(row.key), &row) << row.key;
    EXPECT_TRUE(launcher_names.insert(row.launcher).second) << row.launcher;
    for (auto n : {row.key, row.program_name}) {
      if (n.empty()) continue;
      EXPECT_TRUE(keys.insert(n).second) << n;
    }
    for (auto n : row.own_agents) EXPECT_TRUE(keys.insert(n).second) << n;
    for (auto n : row.row_agents) EXPECT_TRUE(keys.insert(n).second) << n;
    for (auto n : row.binary_names) EXPECT_TRUE(names.insert(n).second) << n;
    EXPECT_FALSE(row.version_flags.empty()) << row.key;
    EXPECT_FALSE(row.install.line.empty()) << row.key;
  }
  EXPECT_EQ(agents::rows().size(), static_cast<std::size_t>(Other));
}

// The registry's probe rows find and ask each agent's binary as its catalogue row does: the
// registry keeps its own copy for the contract probe.
TEST(AgentCatalog, RegistryRowsAgreeWithTheCatalogue) {
  std::set<std::string_view> linked;
  for (const auto& row : agents::rows()) {
    if (row.registry_key.empty()) continue;
    linked.insert(row.registry_key);
    const tool_registry::HeadlessClaim* claim = nullptr;
    for (const auto& c : tool_registry::HEADLESS_CLAIMS)
      if (c.agent == row.registry_key) claim = &c;
    ASSERT_NE(claim, nullptr) << row.key;
    EXPECT_EQ(claim->binaryName, row.binary) << row.key;
    EXPECT_EQ(std::vector<std::string_view>(claim->versionArgs.begin(), claim->versionArgs.end()),
              std::vector<std::string_view>(row.version_flags.begin(), row.version_flags.end()))
        << row.key;
    // The probe asks the same binaries, in whatever order.
    std::set<std::string_view> claimed(claim->altBinaries.begin(), claim->altBinaries.end());
    claimed.insert(claim->binaryName);
    std::set<std::string_view> probed(row.version_binaries.begin(), row.version_binaries.end());
    if (probed.empty()) probed.insert(row.key);
    EXPECT_EQ(claimed, probed) << row.key;
    EXPECT_NE(tool_registry::headless_contract(row.registry_key), nullptr) << row.key;
  }
  for (const auto& c : tool_registry::HEADLESS_CLAIMS) EXPECT_TRUE(linked.contains(c.agent)) << c.agent;
}

}  // namespace
}  // namespace velkor
