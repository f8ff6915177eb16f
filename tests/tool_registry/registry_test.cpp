// The built-in tables and the lookup of tool names, over the process-wide registry.
#include <set>

#include <gtest/gtest.h>

#include "tool_registry/tool_registry.h"

namespace velkor::tool_registry {
namespace {

// Every test starts from empty overrides and no counted names.
class Registry : public ::testing::Test {
 protected:
  void SetUp() override {
    apply_overrides_json(std::nullopt);
    clear_unknown();
  }
  void TearDown() override { SetUp(); }
  static UnknownMap unknown() { return unknown_map().value; }
};

std::string_view group_of(std::string_view canonical) {
  for (const auto& t : CANONICAL_TOOLS) {
    if (t.name == canonical) return t.group;
  }
  return {};
}

TEST(Tables, RowsAreWholeAndPointAtCanonicalTools) {
  // The sizes are the arrays' own; an initializer list one row short would leave an empty row.
  std::set<std::string_view> names;
  for (const auto& t : CANONICAL_TOOLS) {
    EXPECT_FALSE(t.name.empty() || t.label.empty());
    EXPECT_NE(std::find(TOOL_GROUPS.begin(), TOOL_GROUPS.end(), t.group), TOOL_GROUPS.end()) << t.name;
    names.insert(t.name);
  }
  EXPECT_EQ(names.size(), 22u);
  EXPECT_EQ(CANONICAL_TOOLS.front().name, "read_file");
  EXPECT_EQ(CANONICAL_TOOLS.back().label, "Exit plan mode");
  EXPECT_EQ(std::set<std::string_view>(TOOL_GROUPS.begin(), TOOL_GROUPS.end()).size(), 7u);
  for (const auto& a : GLOBAL_ALIASES) EXPECT_TRUE(!a.alias.empty() && is_canonical(a.canonical)) << a.alias;
  for (const auto& a : AGENT_ALIASES) EXPECT_TRUE(!a.raw.empty() && is_canonical(a.canonical)) << a.raw;
  for (const auto& k : KEYWORD_RULES) {
    EXPECT_TRUE(!k.keyword.empty() && is_canonical(k.canonical)) << k.keyword;
    // Keys hold no capitals or underscores, so neither may a keyword.
    EXPECT_EQ(normalize_key(k.keyword), k.keyword);
  }
  EXPECT_EQ(GLOBAL_ALIASES.size(), 124u);
  EXPECT_EQ(AGENT_ALIASES.size(), 13u);
  EXPECT_EQ(KEYWORD_RULES.size(), 69u);
  EXPECT_EQ(KEYWORD_RULES[8].keyword, "readoutput");
  EXPECT_EQ(KEYWORD_RULES[59].keyword, "read");
  EXPECT_EQ(KEYWORD_RULES.back().keyword, "task");
  EXPECT_EQ(GLOBAL_ALIASES.back().alias, "ExitPlanMode");
  EXPECT_EQ(AGENT_ALIASES.back().raw, "team_task");
  for (const auto& row : TOOL_POLICY_TABLE) EXPECT_FALSE(row.agent.empty());
  for (const auto& row : HEADLESS_CLAIMS) EXPECT_FALSE(row.agent.empty() || row.versionArgs.empty());
  EXPECT_EQ(TOOL_POLICY_TABLE.size(), 15u);
  EXPECT_EQ(HEADLESS_CLAIMS.size(), 15u);
}

TEST(Tables, NoTwoGlobalAliasesShareAKeyWithDifferentTargets) {
  std::map<std::string, std::string_view> targets;
  for (const auto& a : GLOBAL_ALIASES) {
    auto [it, fresh] = targets.emplace(normalize_key(a.alias), a.canonical);
    EXPECT_EQ(it->second, a.canonical) << a.alias << " shares the key " << it->first;
  }
}

TEST(NormalizeKey, KeepsLettersAndDigitsOfAnyScript) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Read_File", "readfile"},
      {"read-file", "readfile"},
      {"readFile", "readfile"},
      {"mcp__tracker__create_issue", "mcptrackercreateissue"},
      {" a.b/c:d 9 ", "abcd9"},
      // Letters past ASCII are kept as they are, not lower-cased.
      {"Ärger_Über", "ÄrgerÜber"},
      {"読み込み-ファイル", "読み込みファイル"},
      // Numeric characters: an Arabic-Indic digit, a Roman numeral, a vulgar fraction.
      {"x\u0663\u216B\u00BD", "x\u0663\u216B\u00BD"},
      // Symbols, marks of punctuation and white space past ASCII are dropped.
      {"a\u00A0b\u2014c\U0001F642d", "abcd"},
      {"bad\xff\xfe", "bad"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(normalize_key(in), out) << in;
}

TEST_F(Registry, CanonicalizeEdgeCases) {
  using K = MatchKind;
  struct Case {
    std::string agent, raw;
    std::string canonical, group;
    K kind;
    std::string trimmed;  // the match's raw
  };
  const std::vector<Case> cases = {
      {"claude", "   ", "", "unknown", K::Unknown, ""},
      {"claude", "read_file", "read_file", "read", K::Canonical, "read_file"},
      {"claude", "ReadFile", "read_file", "read", K::Canonical, "ReadFile"},
      {"claude", "read-file", "read_file", "read", K::Canonical, "read-file"},
      {"claude", " READ_FILE ", "read_file", "read", K::Canonical, "READ_FILE"},
      {"claude", "Read", "read_file", "read", K::Alias, "Read"},
      {"claude", "READ", "read_file", "read", K::Normalized, "READ"},
      {" Cursor ", "run_terminal_cmd", "run_command", "exec", K::Alias, "run_terminal_cmd"},
      {"cline", "editor", "edit_file", "write", K::Alias, "editor"},
      {"claude", "editor", "edit_file", "write", K::Heuristic, "editor"},
      {"claude", "mcp__tracker__create_issue", "mcp", "agent", K::Heuristic, "mcp__tracker__create_issue"},
      {"claude", "MCP_tool", "mcp", "agent", K::Heuristic, "MCP_tool"},
      {"claude", "tracker__read_file", "read_file", "read", K::Normalized, "tracker__read_file"},
      {"claude", "tracker__", "tracker", "unknown", K::Unknown, "tracker__"},
      {"claude", "plain", "plain", "unknown", K::Unknown, "plain"},
      {"claude", "WebSearchTool", "web_search", "net", K::Heuristic, "WebSearchTool"},
      {"claude", "terminal_output_reader", "read_output", "exec", K::Heuristic, "terminal_output_reader"},
      {"claude", "frobnicate", "read_file", "read", K::Heuristic, "frobnicate"},
      {"Amp", "zorp", "zorp", "unknown", K::Unknown, "zorp"},
      // A goose-only row, and the same name elsewhere through the global alias.
      {"goose", "text_editor", "edit_file", "write", K::Alias, "text_editor"},
      {"goose", "Text-Editor", "edit_file", "write", K::Normalized, "Text-Editor"},
      // A namespaced name by its last part's key.
      {"claude", "srv__LS", "list_files", "read", K::Normalized, "srv__LS"},
      // "todoread" (row 28) comes before "todo" (row 32).
      {"claude", "my_todoread_tool", "todo_read", "meta", K::Heuristic, "my_todoread_tool"},
  };
  for (const auto& c : cases) {
    auto m = canonicalize(c.agent, c.raw);
    EXPECT_EQ(m, (ToolMatch{c.trimmed, c.canonical, c.group, c.kind})) << "'" << c.agent << "' '" << c.raw << "'";
  }
  // Only "zorp" was counted, under the agent's key; a blank name never is.
  EXPECT_EQ(unknown(), (UnknownMap{{{"amp", "zorp"}, 1}, {{"claude", "plain"}, 1}, {{"claude", "tracker__"}, 1}}));
  canonicalize(" AMP", "zorp ");
  EXPECT_EQ(unknown().at({"amp", "zorp"}), 2u);
}

TEST_F(Registry, IgnoredNamesAreMatchedButNotCounted) {
  ASSERT_TRUE(ignore_unknown("ZORP"));
  auto m = canonicalize("amp", "zorp");
  EXPECT_EQ(m.kind, MatchKind::Unknown);
  EXPECT_TRUE(unknown().empty());
}

TEST_F(Registry, UnknownMapStopsGrowingAt500Keys) {
  for (std::size_t i = 0; i < MAX_UNKNOWN_ENTRIES; ++i) {
    ASSERT_EQ(canonicalize("amp", "zq" + std::to_string(i)).kind, MatchKind::Unknown);
  }
  ASSERT_EQ(unknown().size(), 500u);
  canonicalize("amp", "zqnew");
  canonicalize("other", "zq1");
  canonicalize("amp", "zq7");
  auto map = unknown();
  EXPECT_EQ(map.size(), 500u);
  EXPECT_FALSE(map.contains({"amp", "zqnew"}));
  EXPECT_FALSE(map.contains({"other", "zq1"}));
  EXPECT_EQ(map.at({"amp", "zq7"}), 2u);
}

TEST_F(Registry, OverridesCannotRedirectCanonicalNamesNorBeatBuiltInAgentRows) {
  ASSERT_TRUE(upsert_override(std::nullopt, "shell", "read_output"));
  EXPECT_EQ(canonicalize("claude", "shell").canonical, "read_output");
  EXPECT_EQ(canonicalize("", "shell").canonical, "read_output");
  EXPECT_EQ(canonicalize("goose", "shell"), (ToolMatch{"shell", "run_command", "exec", MatchKind::Alias}));

  ASSERT_TRUE(upsert_override(std::nullopt, "task", "read_file"));
  ASSERT_TRUE(upsert_override(std::nullopt, "Task_", "read_file"));
  ASSERT_TRUE(upsert_override("claude", "Task_", "read_file"));
  EXPECT_EQ(canonicalize("claude", "task").kind, MatchKind::Canonical);
  EXPECT_EQ(canonicalize("claude", "Task_"), (ToolMatch{"Task_", "task", "agent", MatchKind::Canonical}));

  // A per-agent override wins over the global alias at the same level, for that agent only.
  ASSERT_TRUE(upsert_override("claude", "grep", "run_command"));
  EXPECT_EQ(canonicalize("Claude", "grep").canonical, "run_command");
  EXPECT_EQ(canonicalize("codex", "grep").canonical, "search_content");
  // A global exact alias beats a per-agent normalised override.
  ASSERT_TRUE(upsert_override("codex", "G-R-E-P", "run_command"));
  EXPECT_EQ(canonicalize("codex", "grep"), (ToolMatch{"grep", "search_content", "search", MatchKind::Alias}));
  EXPECT_EQ(canonicalize("codex", "GREP"), (ToolMatch{"GREP", "run_command", "exec", MatchKind::Normalized}));
}

TEST_F(Registry, TargetsThatAreNotCanonicalAreKeptButNotMatched) {
  apply_overrides_json(R"({"global": {"zorp": "nonsense"}, "map": {"Amp": {"blip": "read_file"}}})");
  EXPECT_EQ(canonicalize("amp", "zorp").kind, MatchKind::Unknown);
  // The agent key of a stored override is lower-cased when the maps are built.
  EXPECT_EQ(canonicalize("amp", "blip"), (ToolMatch{"blip", "read_file", "read", MatchKind::Alias}));
  EXPECT_EQ(dump().overrides.global.at("zorp"), "nonsense");
}

TEST(MakeMatch, FillsTheGroupFromTheTable) {
  EXPECT_EQ(make_match("x", "web_fetch", MatchKind::Alias), (ToolMatch{"x", "web_fetch", "net", MatchKind::Alias}));
  EXPECT_EQ(make_match("x", "nope", MatchKind::Alias).group, "unknown");
  EXPECT_EQ(group_of("exit_plan"), "meta");
}

}  // namespace
}  // namespace velkor::tool_registry
