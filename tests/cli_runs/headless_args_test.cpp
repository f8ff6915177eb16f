// The argument list of one headless turn with the tool policy's flags, the policy as the
// settings database holds it, and the probe of the installed OpenCode.
#include <sys/stat.h>

#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "agents/executables.h"
#include "cli_runs/step_test.h"
#include "cli_sessions/cli_sessions.h"
#include "db/db.h"
#include "support/poll_until.h"
#include "support/proc.h"
#include "support/temp_dir.h"

using namespace velkor::cli_sessions;
namespace fs = std::filesystem;

namespace {

using Args = std::vector<std::string>;

// Checks what a headless turn hands to each agent's command line, and the settings and probes that
// shape it. A table runs build_headless_args over inputs and tool policies, comparing the argument
// list and standard error; smaller tests cover id checks, failure text and number parsing. The
// policy tests write to a real settings database and read it through load_tool_policy, which also
// refreshes the overrides parse_cli_line uses. That database and those overrides last for the
// whole process, so such tests must set their own keys. The OpenCode tests put fake programs under
// a temporary HOME and move a clock by hand.
struct Inputs {
  std::string agent;
  std::string message = "fix it";
  std::optional<std::string> session;
  std::optional<std::string> model;
  std::optional<std::string> variant;
  std::string dir;
  ToolPolicy policy;
  OpencodeGen gen = OpencodeGen::First;
  bool auto_approve = false;
  std::optional<std::string> project;
};

// No value in want means the agent key gets no argument list at all, which differs from an empty
// list. An empty warning means standard error must stay empty.
struct Row {
  std::string name;
  Inputs in;
  std::optional<Args> want;
  std::string warning;  // what goes to standard error
};

// Every optional input given.
Inputs full(std::string agent) {
  // The padding in " high " is deliberate input: Muse's row expects it trimmed to "high", while
  // Kilo, Cline, OpenCode and Antigravity pass it on with its spaces.
  return Inputs{.agent = std::move(agent), .session = "S1", .model = "gpt-x", .variant = " high ", .dir = "/w"};
}
Inputs bare(std::string agent) { return Inputs{.agent = std::move(agent)}; }
Inputs with_policy(Inputs in, ToolPolicy p) {
  in.policy = std::move(p);
  return in;
}

const ToolPolicy kNoSubagents{.subagent = false};
// The names that subagent = false denies, in the order they are added, joined with commas as
// Claude's --disallowedTools takes them.
const std::string kSubagentList = "task,subagent,agent,spawn_agent,team";

// The exact line expected on standard error, line feed included. The kinds are "allow", "deny" or
// "allow/deny", after the lists that are not empty, and both lists are given as JSON text.
std::string warning(const std::string& agent, const std::string& kinds, const std::string& allow,
                    const std::string& deny) {
  return "[tool-policy] " + agent + " has no verified " + kinds + " flag \u2014 policy NOT enforced (allow=" + allow +
         " deny=" + deny + ")\n";
}

// A policy with a list also changes the approval flags: Copilot loses --allow-all-tools, and
// Gemini goes from yolo to default even when its deny list can only be warned about. Without that,
// tools outside the lists would still be approved wholesale.
TEST(HeadlessArgs, Table) {
  const std::string subagents_quoted = R"(["task", "subagent", "agent", "spawn_agent", "team"])";
  // Argument order matters in these rows. A message passed on its own follows "--", so one that
  // begins with a dash is not taken for an option; other agents get it joined to a flag, as in
  // --prompt=fix it. OpenCode's lists hold no message, since it arrives on standard input. A model
  // without a provider gets one for OpenCode: "gpt-x" becomes "pandrel/gpt-x", while "
  // openai/gpt-x " is only trimmed. Where Claude and Copilot get both a session and a model, the
  // session wins.
  std::vector<Row> rows = {
      // ---- Every key, with nothing optional and with everything.
      {"pi bare", bare("pi"), Args{"-p", "--mode", "text", "--", "fix it"}},
      {"pi full", full("pi"), Args{"-p", "--mode", "text", "--model", "gpt-x", "--session-id", "S1", "--", "fix it"}},
      {"amp full", full("amp"), Args{"--stream-json", "--stream-json-thinking", "--execute=fix it"}},
      {"kilo bare", bare("kilo"), Args{"run", "--format", "json", "--", "fix it"}},
      {"kilo full", full("kilo"),
       Args{"run", "--format", "json", "--session", "S1", "-m", "gpt-x", "--variant", " high ", "--", "fix it"}},
      {"mimo bare", bare("mimo"), Args{"run", "--format", "json", "--thinking", "--", "fix it"}},
      {"mimo full", full("mimo"),
       Args{"run", "--format", "json", "--thinking", "--session", "S1", "--dir", "/w", "-m", "gpt-x", "--", "fix it"}},
      {"muse bare", bare("muse"), Args{"exec", "--json", "--", "fix it"}},
      {"muse full", full("muse"),
       Args{"exec", "--json", "--session-id", "S1", "--model", "gpt-x", "--reasoning-effort", "high", "--", "fix it"}},
      {"cline bare", bare("cline"), Args{"--json", "--auto-approve", "true", "--", "fix it "}},
      {"cline full", full("cline"),
       Args{"--json", "--auto-approve", "true", "--model", "gpt-x", "--thinking", " high ", "--", "fix it "}},
      {"goose full", full("goose"), Args{"run", "--no-session", "--text=fix it"}},
      {"aider bare", bare("aider"), Args{"--message=fix it", "--yes-always", "--no-pretty"}},
      {"aider full", full("aider"), Args{"--message=fix it", "--yes-always", "--no-pretty", "--model", "gpt-x"}},
      {"crush bare", bare("crush"), Args{"--yolo", "run", "--quiet", "--", "fix it"}},
      {"crush full", full("crush"), Args{"--yolo", "run", "--quiet", "-m", "gpt-x", "--session", "S1", "--", "fix it"}},
      {"codex bare", bare("codex"), Args{"exec", "--skip-git-repo-check", "--", "fix it"}},
      {"codex full", full("codex"),
       Args{"exec", "resume", "S1", "--skip-git-repo-check", "-m", "gpt-x", "--", "fix it"}},
      {"claude bare", bare("claude"), Args{"-p", "--output-format", "stream-json", "--verbose", "--", "fix it"}},
      {"claude full: the session, never the model", full("claude"),
       Args{"-p", "--output-format", "stream-json", "--verbose", "--resume", "S1", "--", "fix it"}},
      {"claude model alone", Inputs{.agent = "claude", .model = "opus"},
       Args{"-p", "--output-format", "stream-json", "--verbose", "--model", "opus", "--", "fix it"}},
      {"cursor bare", bare("cursor"), Args{"-p", "--force", "--output-format", "text", "--", "fix it"}},
      {"cursor full", full("cursor"),
       Args{"-p", "--force", "--output-format", "text", "--model", "gpt-x", "--resume", "S1", "--", "fix it"}},
      {"gemini bare", bare("gemini"), Args{"--prompt=fix it", "--approval-mode", "yolo", "--output-format", "text"}},
      {"gemini full", full("gemini"),
       Args{"--prompt=fix it", "--approval-mode", "yolo", "--output-format", "text", "-m", "gpt-x", "--resume", "S1"}},
      {"copilot bare", bare("copilot"),
       Args{"--prompt=fix it", "--allow-all-tools", "--no-color", "--output-format", "json"}},
      {"copilot full: the session, never the model", full("copilot"),
       Args{"--prompt=fix it", "--allow-all-tools", "--no-color", "--output-format", "json", "--resume", "S1"}},
      {"copilot model alone", Inputs{.agent = "copilot", .model = "gpt-5"},
       Args{"--prompt=fix it", "--allow-all-tools", "--no-color", "--output-format", "json", "--model", "gpt-5"}},
      {"opencode bare", bare("opencode"), Args{"run", "--format", "json", "--thinking"}},
      {"opencode full", full("opencode"),
       Args{"run", "--session", "S1", "--format", "json", "--thinking", "--dir", "/w", "-m", "pandrel/gpt-x",
            "--variant", " high "}},
      {"antigravity bare", bare("antigravity"),
       Args{"--print=fix it", "--output-format", "stream-json", "--print-timeout", "0s"}},
      {"antigravity full", full("antigravity"),
       Args{"--print=fix it", "--output-format", "stream-json", "--print-timeout", "0s", "--conversation", "S1",
            "--model", "gpt-x", "--effort", " high ", "--add-dir", "/w", "--project", "proj-w"}},
      {"unknown key", full("zed"), std::nullopt},
      {"key in another case", full("Claude"), std::nullopt},
      {"empty key", full(""), std::nullopt},

      // ---- The rows' own rules.
      {"opencode model with provider, trimmed", Inputs{.agent = "opencode", .model = " openai/gpt-x "},
       Args{"run", "--format", "json", "--thinking", "-m", "openai/gpt-x"}},
      {"opencode second generation: no folder", Inputs{.agent = "opencode", .dir = "/w", .gen = OpencodeGen::Second},
       Args{"run", "--format", "json", "--thinking"}},
      {"plan with a folder", Inputs{.agent = "plan", .dir = "/w"},
       Args{"run", "--format", "json", "--thinking", "--dir", "/w"}},
      {"build, general, explore are opencode", full("explore"),
       Args{"run", "--session", "S1", "--format", "json", "--thinking", "--dir", "/w", "-m", "pandrel/gpt-x",
            "--variant", " high "}},
      {"opencode blank model and variant", Inputs{.agent = "opencode", .model = "  ", .variant = "\t"},
       Args{"run", "--format", "json", "--thinking"}},
      {"kilo: an empty model is still given, a blank variant not", Inputs{.agent = "kilo", .model = "", .variant = " "},
       Args{"run", "--format", "json", "-m", "", "--", "fix it"}},
      {"muse: the level is exact", Inputs{.agent = "muse", .variant = "High"}, Args{"exec", "--json", "--", "fix it"}},
      {"muse: ultra", Inputs{.agent = "muse", .variant = "ultra"},
       Args{"exec", "--json", "--reasoning-effort", "ultra", "--", "fix it"}},
      {"cline: blank variant", Inputs{.agent = "cline", .variant = "  "},
       Args{"--json", "--auto-approve", "true", "--", "fix it "}},
      {"antigravity: auto asks the folder", Inputs{.agent = "antigravity", .dir = "/w", .project = "auto"},
       Args{"--print=fix it", "--output-format", "stream-json", "--print-timeout", "0s", "--add-dir", "/w", "--project",
            "proj-w"}},
      {"antigravity: blank asks the folder", Inputs{.agent = "antigravity", .dir = "/w", .project = "  "},
       Args{"--print=fix it", "--output-format", "stream-json", "--print-timeout", "0s", "--add-dir", "/w", "--project",
            "proj-w"}},
      {"antigravity: ' auto' is a project id", Inputs{.agent = "antigravity", .dir = "/w", .project = " auto"},
       Args{"--print=fix it", "--output-format", "stream-json", "--print-timeout", "0s", "--add-dir", "/w", "--project",
            " auto"}},
      {"antigravity: auto without a folder", Inputs{.agent = "antigravity", .project = "auto"},
       Args{"--print=fix it", "--output-format", "stream-json", "--print-timeout", "0s"}},
      {"antigravity: a folder no project holds", Inputs{.agent = "antigravity", .dir = "/elsewhere"},
       Args{"--print=fix it", "--output-format", "stream-json", "--print-timeout", "0s", "--add-dir", "/elsewhere"}},
      {"antigravity: blank session and model, auto-approve",
       Inputs{.agent = "antigravity", .session = " ", .model = "", .auto_approve = true},
       Args{"--print=fix it", "--output-format", "stream-json", "--print-timeout", "0s",
            "--dangerously-skip-permissions"}},
      {"auto-approve is Antigravity's only", Inputs{.agent = "claude", .auto_approve = true},
       Args{"-p", "--output-format", "stream-json", "--verbose", "--", "fix it"}},

      // ---- Tool policy.
      {"claude without subagents", with_policy(bare("claude"), kNoSubagents),
       Args{"-p", "--output-format", "stream-json", "--verbose", "--disallowedTools", kSubagentList, "--", "fix it"}},
      {"opencode without subagents: the warning", with_policy(bare("opencode"), kNoSubagents),
       Args{"run", "--format", "json", "--thinking"}, warning("opencode", "deny", "[]", subagents_quoted)},
      {"a user's Task is not named twice",
       with_policy(bare("claude"), ToolPolicy{.deny_tools = {"Task"}, .subagent = false}),
       Args{"-p", "--output-format", "stream-json", "--verbose", "--disallowedTools",
            "Task,subagent,agent,spawn_agent,team", "--", "fix it"}},
      {"no questions", with_policy(bare("pi"), ToolPolicy{.ask_question = false}),
       Args{"-p", "--mode", "text", "--exclude-tools", "ask,question,ask_user,askuser,AskUserQuestion", "--",
            "fix it"}},
      {"copilot allow list", with_policy(bare("copilot"), ToolPolicy{.allow_tools = {"a", "b"}}),
       Args{"--prompt=fix it", "--no-color", "--output-format", "json", "--allow-tool", "a", "--allow-tool", "b"}},
      {"copilot both lists", with_policy(bare("copilot"), ToolPolicy{.allow_tools = {"a"}, .deny_tools = {"x", "y"}}),
       Args{"--prompt=fix it", "--no-color", "--output-format", "json", "--allow-tool", "a", "--deny-tool", "x",
            "--deny-tool", "y"}},
      {"claude allow list", with_policy(bare("claude"), ToolPolicy{.allow_tools = {"a", "b"}}),
       Args{"-p", "--output-format", "stream-json", "--verbose", "--allowedTools", "a,b", "--", "fix it"}},
      {"pi both lists", with_policy(bare("pi"), ToolPolicy{.allow_tools = {"r"}, .deny_tools = {"w"}}),
       Args{"-p", "--mode", "text", "--tools", "r", "--exclude-tools", "w", "--", "fix it"}},
      {"gemini deny list: no yolo, the warning", with_policy(bare("gemini"), ToolPolicy{.deny_tools = {"x"}}),
       Args{"--prompt=fix it", "--approval-mode", "default", "--output-format", "text"},
       warning("gemini", "deny", "[]", R"(["x"])")},
      {"gemini allow list", with_policy(bare("gemini"), ToolPolicy{.allow_tools = {"r", "s"}}),
       Args{"--prompt=fix it", "--approval-mode", "default", "--output-format", "text", "--allowed-tools", "r,s"}},
      {"opencode both lists", with_policy(bare("opencode"), ToolPolicy{.allow_tools = {"a"}, .deny_tools = {"b\"q"}}),
       Args{"run", "--format", "json", "--thinking"}, warning("opencode", "allow/deny", R"(["a"])", R"(["b\"q"])")},
      {"antigravity allow list: no row, the warning",
       with_policy(bare("antigravity"), ToolPolicy{.allow_tools = {"a"}}),
       Args{"--print=fix it", "--output-format", "stream-json", "--print-timeout", "0s"},
       warning("antigravity", "allow", R"(["a"])", "[]")},
      {"the default policy adds nothing anywhere", bare("amp"),
       Args{"--stream-json", "--stream-json-thinking", "--execute=fix it"}},
  };
  // Only "/w" belongs to a project. So an absent, blank or "auto" project with that folder gives
  // --project proj-w, "/elsewhere" gives no --project flag, and " auto" with its leading space is
  // passed through as an id without using this answer.
  const ProjectLookup lookup = [](std::string_view dir) -> std::optional<std::string> {
    if (dir == "/w") return "proj-w";
    return std::nullopt;
  };
  for (const auto& r : rows) {
    const auto& in = r.in;
    // The capture spans just the one call and must be closed before the next row, because gtest
    // allows a single open capture of standard error.
    testing::internal::CaptureStderr();
    const auto got = build_headless_args(in.agent, in.message, in.session, in.model, in.variant, in.dir, in.policy,
                                         in.gen, in.auto_approve, in.project, lookup);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(got, r.want) << r.name;
    // Compared for every row, so the rows without a warning also show that nothing is printed for
    // them.
    EXPECT_EQ(err, r.warning) << r.name;
  }
}

// OpenCode under each of its names reads the prompt, as typed, on its input; every other agent
// reads /dev/null.
TEST(HeadlessArgs, OnlyOpencodeReadsThePromptOnItsInput) {
  for (const char* a : {"opencode", "plan", "build", "general", "explore"})
    EXPECT_EQ(headless_input(a, "He said \"hi\""), std::optional<std::string>("He said \"hi\"")) << a;
  // "zed" is a key that build_headless_args rejects, so an absent input does not tell a known
  // agent from an unknown one.
  for (const char* a : {"claude", "codex", "gemini", "copilot", "cline", "kilo", "mimo", "antigravity", "pi", "zed"})
    EXPECT_EQ(headless_input(a, "fix it"), std::nullopt) << a;
}

// Ids are passed as separate arguments, where a leading dash could be read as another option. Only
// the very first character counts: " -x" and "a-b" pass, while a lone "-" is refused. The session
// is checked first, so when both are bad its error is the one returned.
TEST(HeadlessArgs, AnIdThatWouldBeAnOptionIsRefused) {
  struct Case {
    std::optional<std::string> session, model;
    std::string error;  // empty: accepted
  };
  const std::vector<Case> cases = {
      {"ses_1", "openai/gpt-x", ""},
      {std::nullopt, std::nullopt, ""},
      {" -x", "a-b", ""},
      {"--version", std::nullopt, "Invalid session id"},
      {"-", "gpt-x", "Invalid session id"},
      {std::nullopt, "--last", "Invalid model id"},
      {"--last", "--version", "Invalid session id"},
  };
  for (const auto& c : cases) {
    const auto r = check_headless_ids(c.session, c.model);
    // Success is turned into an empty string, so accepted and refused ids compare against the same
    // field.
    EXPECT_EQ(r ? std::string() : r.error(), c.error) << c.session.value_or("-") << " " << c.model.value_or("-");
  }
}

// Terminal escapes and outer blanks go for Claude's text too, but known chatter is removed only
// for the agent that prints it: the line about additional input is dropped for Codex and kept for
// Claude. For Codex, the banner between the dashed lines goes as well. If ERROR lines follow, they
// alone remain, with the repeated one given once, so e1, e1, e2 becomes e1, e2; otherwise the
// remaining text, "failed", is the answer.
TEST(HeadlessArgs, AgentFailureText) {
  struct Case {
    const char* agent;
    std::string err, want;
  };
  // The title case is split after \x07 because a hex escape takes every hex digit that follows,
  // and the "a" would become part of it.
  const std::vector<Case> cases = {
      {"claude", "  \x1b[31mboom\x1b[0m\r\n\n", "boom"},
      {"claude",
       "\x1b]0;title\x07"
       "a\x1b]8;;http://x\x1b\\b\x1b(Bc",
       "abc"},
      {"gemini",
       "YOLO mode is enabled. All tool calls will be automatically approved.\nApproval mode overridden to "
       "\"default\" because the current folder is not trusted.\n\x1b[31mNot trusted.\x1b[0m\n",
       "Not trusted."},
      {"codex",
       "Reading additional input from stdin...\nOpenAI Codex v0.1\n--------\nworkdir: /w\n--------\nuser\nhi\n"
       "ERROR: e1\nERROR: e1\nERROR: e2\n",
       "ERROR: e1\nERROR: e2"},
      {"codex", "Reading additional input from stdin...\nOpenAI Codex v0.1\n--------\nmodel: m\n--------\nfailed\n",
       "failed"},
      {"claude", "Reading additional input from stdin...\n", "Reading additional input from stdin..."},
  };
  for (const auto& c : cases) EXPECT_EQ(agent_failure_text(c.agent, c.err), c.want) << c.agent << " " << c.err;
}

TEST(HeadlessArgs, JsonAgentsAndLeadingNumbers) {
  for (const char* a : {"amp", "muse", "plan", "kilo", "mimo", "build", "cline", "claude", "general", "explore",
                        "copilot", "opencode", "antigravity"}) {
    EXPECT_TRUE(is_json_agent(a)) << a;
  }
  // Keys match by exact case, so "Claude" is not a JSON agent although "claude" is.
  for (const char* a : {"pi", "gemini", "cursor", "codex", "crush", "aider", "goose", "Claude", ""}) {
    EXPECT_FALSE(is_json_agent(a)) << a;
  }
  // The number is the first run of ASCII digits anywhere in the text, so "opencode 1.4.2" gives 1
  // and the Arabic-Indic digits are passed over to reach 3. The largest 64-bit value still fits;
  // one more gives no value instead of wrapping round to 0.
  const std::vector<std::pair<std::string, std::optional<std::uint64_t>>> numbers = {
      {"opencode 1.4.2", 1},
      {"v2.0", 2},
      {"  17", 17},
      {"none", std::nullopt},
      {"", std::nullopt},
      {"x 18446744073709551615", 18446744073709551615ull},
      {"18446744073709551616", std::nullopt},
      {"\u0661\u0662 then 3", 3},
  };
  for (const auto& [t, n] : numbers) EXPECT_EQ(leading_number(t), n) << t;
}

TEST(ToolPolicyRules, EffectiveDenyList) {
  EXPECT_TRUE(effective_deny_list(ToolPolicy{}).empty());
  // The user's names come first in their own spelling, then the five subagent names, then the
  // question names. Duplicates are found without regard to case, so "ASK" keeps "ask" from being
  // added: two names, five and four make the eleven expected.
  EXPECT_EQ(effective_deny_list(ToolPolicy{.deny_tools = {"ASK", "Bash"}, .subagent = false, .ask_question = false}),
            (std::vector<std::string>{"ASK", "Bash", "task", "subagent", "agent", "spawn_agent", "team", "question",
                                      "ask_user", "askuser", "AskUserQuestion"}));
  // Claude has a flag for denied tools, so the policy can be carried out and there is nothing to
  // warn about.
  EXPECT_EQ(tool_policy_warning("claude", ToolPolicy{.subagent = false}), "");
}

// ---- The policy from a real settings database ---------------------------------------------------

class StoredPolicy : public ::testing::Test {
 protected:
  // The settings database of a process is the first one opened in it, so one for the whole run
  // (repeats included).
  static void SetUpTestSuite() {
    // With repeated runs the suite is set up again in the same process. Returning early keeps the
    // directory the open database lives in; a new one would leave store() writing where the
    // process does not read.
    if (dir_) return;
    dir_ = new velkor::test::TempDir();
    auto conn = velkor::db::init_database_at(dir_->path());
    ASSERT_TRUE(conn) << conn.error();
  }
  // Replaces the row for a key by deleting it and inserting it anew. Without a value only the
  // delete happens, which is how a test gets an absent setting. The statements are asserted one by
  // one, so a failed write is not mistaken for a default policy later.
  void store(const std::string& key, const std::optional<std::string>& value, bool as_blob = false) {
    auto conn = velkor::db::Connection::open_shared(dir_->path() / "velkor.db");
    ASSERT_TRUE(conn) << conn.error();
    auto del = conn->prepare("DELETE FROM settings WHERE key = ?1");
    ASSERT_TRUE(del);
    del->bind(1, std::string_view(key));
    ASSERT_TRUE(del->run());
    if (!value) return;
    // The cast changes only the storage type: the bytes are the same JSON, but SQLite holds them
    // as a blob, which a read of text must reject.
    const std::string sql = as_blob ? "INSERT INTO settings(key, value) VALUES(?1, CAST(?2 AS BLOB))"
                                    : "INSERT INTO settings(key, value) VALUES(?1, ?2)";
    auto ins = conn->prepare(sql);
    ASSERT_TRUE(ins);
    ins->bind(1, std::string_view(key));
    ins->bind(2, std::string_view(*value));
    ASSERT_TRUE(ins->run());
  }
  static velkor::test::TempDir* dir_;
};
velkor::test::TempDir* StoredPolicy::dir_ = nullptr;

// Text that is blank, broken or not an object gives the default policy as a whole. Inside an
// object, each member is judged alone, so one bad member does not discard the others.
TEST_F(StoredPolicy, ReadBeforeEveryTurn) {
  struct Case {
    std::string name;
    std::optional<std::string> stored;
    ToolPolicy want;
  };
  // In the last case allowTools is a string and not a list, so it stays empty. From denyTools the
  // number, the blank and the null are dropped and "x " is trimmed, leaving {"x"}. The string and
  // the 0 are not booleans, so both switches keep their defaults.
  const std::vector<Case> cases = {
      {"absent", std::nullopt, ToolPolicy{}},
      {"blank", "  \n", ToolPolicy{}},
      {"not JSON", "{subagent: false", ToolPolicy{}},
      {"not an object", "[false]", ToolPolicy{}},
      {"every member", R"({"allowTools":[" Read ","Bash"],"denyTools":["Write"],"subagent":false,"askQuestion":false})",
       ToolPolicy{.allow_tools = {"Read", "Bash"}, .deny_tools = {"Write"}, .subagent = false, .ask_question = false}},
      {"members of other types",
       R"({"allowTools":"Bash","denyTools":[1," ","x ",null],"subagent":"no","askQuestion":0})",
       ToolPolicy{.deny_tools = {"x"}}},
  };
  for (const auto& c : cases) {
    store("agentToolPolicy", c.stored);
    EXPECT_EQ(load_tool_policy(), c.want) << c.name;
  }

  // A value that is not text is a failed read: said on standard error, then the defaults.
  store("agentToolPolicy", R"({"subagent":false})", true);
  testing::internal::CaptureStderr();
  EXPECT_EQ(load_tool_policy(), ToolPolicy{});
  const auto err = testing::internal::GetCapturedStderr();
  // Only the start of the message is matched, because the text after it depends on the database's
  // own error.
  EXPECT_NE(err.find("read_app_setting(agentToolPolicy): "), std::string::npos) << err;
}

// parse_cli_line takes no overrides as an argument. They reach it through state that
// load_tool_policy sets, so a changed registry has no effect until the policy is loaded again.
TEST_F(StoredPolicy, RegistryOverridesReachTheParsers) {
  const std::string call =
      R"({"type":"assistant","message":{"content":[{"type":"tool_use","id":"t","name":"FrobTool","input":{}}]}})";
  store("agentToolRegistry", std::nullopt);
  load_tool_policy();
  // This fixes the starting point: unless the tool first appears under its own name, the renaming
  // checked below would prove nothing.
  ASSERT_EQ(parse_cli_line("claude", call).at(0).tool, "FrobTool");

  store("agentToolRegistry", R"({"map":{"claude":{"FrobTool":"read_file"}}})");
  load_tool_policy();
  EXPECT_EQ(parse_cli_line("claude", call).at(0).tool, "read_file");
  // Overrides are kept per agent, so the same line parsed for Amp keeps the original name.
  EXPECT_EQ(parse_cli_line("amp", call).at(0).tool, "FrobTool");

  // A broken value leaves no overrides, never the previous ones.
  store("agentToolRegistry", R"({"map":{"claude":{"FrobTool":"read_file"}},"map":{}})");
  // The stored text names "map" twice. FrobTool comes back unchanged, so neither the first map nor
  // the one loaded before it is in force.
  load_tool_policy();
  EXPECT_EQ(parse_cli_line("claude", call).at(0).tool, "FrobTool");
  // Removing the row is not enough: the reload clears the overrides held in the process, which
  // would otherwise reach later tests.
  store("agentToolRegistry", std::nullopt);
  load_tool_policy();
}

// ---- The installed OpenCode -----------------------------------------------------------------

class OpencodeProbeTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(bin()); }
  // Lies under the temporary HOME and is not on the PATH set below, so the fake has to be found
  // through the home directory.
  fs::path bin() const { return tmp.path() / ".local" / "bin"; }
  fs::path log() const { return tmp.path() / "calls.log"; }
  // Writes an executable script that logs its arguments as one line before it runs the body. The
  // order matters: a body that hangs or exits with an error has still been counted. Calling it
  // again replaces the program.
  void fake(const std::string& body) {
    const auto p = bin() / "opencode";
    velkor::test::write_file(p, "#!/bin/sh\necho \"$@\" >> '" + log().string() + "'\n" + body + "\n");
    ::chmod(p.c_str(), 0755);
  }
  // One line feed stands for one start of the fake. A log that was never written counts as 0,
  // which the package test relies on.
  std::size_t calls() const {
    const auto text = velkor::test::read_file(log());
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  }
  // The clock is read through this fixture on each call, so the age of a cached answer changes
  // only when a test moves now. The timeout is a real duration, used to cut off a program that
  // hangs.
  OpencodeProbe probe(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    return OpencodeProbe{.resolve = velkor::agents::resolve, .now = [this] { return now; }, .timeout = timeout};
  }
  // Must stay above home, whose initializer uses its path: members are built in the order they are
  // declared.
  velkor::test::TempDir tmp;
  velkor::test::ScopedEnv home{"HOME", tmp.path().c_str()};
  velkor::test::ScopedEnv path{"PATH", "/usr/bin:/bin"};
  std::chrono::steady_clock::time_point now{};
};

// Major version 2 and above is the second generation, judged on the whole number, so 12 counts as
// Second and not as a 1. Text on standard error does no harm. A failing exit voids even a printed
// 2.0.0, and a failure or an answer without a number falls back to First.
TEST_F(OpencodeProbeTest, VersionDecidesTheGeneration) {
  struct Case {
    std::string script;
    OpencodeGen want;
  };
  const std::vector<Case> cases = {
      {"echo 'opencode 1.4.2'", OpencodeGen::First},
      {"echo v2.0", OpencodeGen::Second},
      {"echo 'opencode 12.0.1'; echo warn >&2", OpencodeGen::Second},
      {"echo 2.0.0; exit 1", OpencodeGen::First},
      {"echo 'no version here'", OpencodeGen::First},
  };
  for (const auto& c : cases) {
    fake(c.script);
    // A new cache for each script, as the clock stands still here and a shared one would repeat
    // the first answer.
    OpencodeGenCache cache;
    EXPECT_EQ(cache.detect(probe()), c.want) << c.script;
  }
  // Each of the five detections started the program exactly once.
  EXPECT_EQ(calls(), cases.size());

  // With no program to resolve, detection still gives an answer, the same fallback as for a failed
  // probe.
  fs::remove(bin() / "opencode");
  OpencodeGenCache cache;
  EXPECT_EQ(cache.detect(probe()), OpencodeGen::First);
}

// An install of the npm package (bin/opencode a link into the package) says its version in its
// package.json: read there, nothing is started; without a package of OpenCode's the program is
// asked. The program itself would answer 2.0 to a probe.
TEST_F(OpencodeProbeTest, PackageVersionWithoutAProbe) {
  const fs::path package = tmp.path() / ".local/lib/node_modules/opencode-ai";
  fs::create_directories(package / "bin");
  velkor::test::write_file(package / "bin/opencode", "#!/bin/sh\necho \"$@\" >> '" + log().string() + "'\necho v2.0\n");
  ::chmod((package / "bin/opencode").c_str(), 0755);
  // A relative target is resolved from the link's own folder, so this leads from .local/bin to
  // .local/lib. The manifest is found by following the link into the package.
  fs::create_symlink("../lib/node_modules/opencode-ai/bin/opencode", bin() / "opencode");
  struct Case {
    std::string manifest;
    OpencodeGen want;
    // How often the program may be started. It is needed beside the answer, because Second can
    // come from the manifest or from the program's v2.0, while First can come only from the
    // manifest.
    std::size_t probes;
  };
  const std::vector<Case> cases = {
      {R"({"name": "opencode-ai", "version": "1.18.33", "bin": {"opencode": "bin/opencode"}})", OpencodeGen::First, 0},
      {R"({"name":"opencode-ai","version":"2.0.1"})", OpencodeGen::Second, 0},
      {R"({"name":"opencode-linux-x64","version":"1.4.0"})", OpencodeGen::First, 0},
      {R"({"name":"other-tool","version":"1.4.0"})", OpencodeGen::Second, 1},
      {R"({"name":"opencode-ai"})", OpencodeGen::Second, 1},
      {"not json", OpencodeGen::Second, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.manifest);
    // Clears the count, so that calls() covers this case alone.
    fs::remove(log());
    velkor::test::write_file(package / "package.json", c.manifest);
    OpencodeGenCache cache;
    EXPECT_EQ(cache.detect(probe()), c.want);
    EXPECT_EQ(calls(), c.probes);
  }
  // The pinned install reads the same way, where the set-up installed it.
  if (fs::exists(VELKOR_OPENCODE)) EXPECT_EQ(opencode_package_version(VELKOR_OPENCODE), "1.18.33");
}

TEST_F(OpencodeProbeTest, AnswerKeptForAMinute) {
  fake("echo v2.0");
  OpencodeGenCache cache;
  EXPECT_EQ(cache.detect(probe()), OpencodeGen::Second);
  // The program changes while its answer is cached, so the next result shows whether the cache or
  // the program replied.
  fake("echo v1.0");
  // One millisecond short of a minute still uses the cache; at exactly 60,000 ms the answer has
  // expired. The time runs from the probe, so reading the answer at 59,999 ms does not prolong it.
  now += std::chrono::milliseconds(59'999);
  EXPECT_EQ(cache.detect(probe()), OpencodeGen::Second);
  EXPECT_EQ(calls(), 1u);
  now += std::chrono::milliseconds(1);
  EXPECT_EQ(cache.detect(probe()), OpencodeGen::First);
  EXPECT_EQ(calls(), 2u);
}

TEST_F(OpencodeProbeTest, HangingProbeIsAFailureAndLeavesNothing) {
  // With exec the sleep takes the place of the shell, so the hanging process is the probe itself.
  // The unusual duration makes its command line easy to tell from other sleeps on the machine.
  fake("exec sleep 299.26");
  OpencodeGenCache cache;
  EXPECT_EQ(cache.detect(probe(std::chrono::milliseconds(300))), OpencodeGen::First);
  // The failure is kept too: no second probe within the minute.
  EXPECT_EQ(cache.detect(probe(std::chrono::milliseconds(300))), OpencodeGen::First);
  EXPECT_EQ(calls(), 1u);
  // Searches every process, not just children, so a sleep that lost its parent is found as well.
  // Zombies are passed over, since they no longer run.
  const auto mine = [&] {
    for (const auto& p : velkor::test::all_proc_stats()) {
      if (velkor::test::command_line(p.pid).find("sleep 299.26") != std::string::npos && p.state != 'Z') return true;
    }
    return false;
  };
  EXPECT_TRUE(velkor::test::poll_until([&] { return !mine(); }, std::chrono::seconds(5)));
}

}  // namespace
