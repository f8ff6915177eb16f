// The history commands through the dispatcher, against a HOME built per test: transcripts by
// page, ids the commands refuse, subagent sessions, the model lists (a fake agy that lists, fails
// or hangs; Cline's list from a local TLS server) and the quota's one-minute cache.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <thread>
#include <tuple>

#include "bridge/bridge_fixture.h"
#include "commands/cli_sessions_cmd.h"
#include "commands/http_peer.h"
#include "support/agent_home.h"
#include "support/poll_until.h"
#include "support/proc.h"

namespace velkor {
namespace {

using namespace std::chrono_literals;
namespace cmd = commands::cli_sessions;
using test::AgentHome;
using test::ScopedEnv;

// Each test starts from a home, environment and log of its own, then goes through call() into the
// command table and checks the Result. Members are built in declaration order, so the environment
// is already set when the bridge is built, and the commands are registered after both. The limits
// and the quota clock live outside the fixture, so the destructor has to put them back.
class HistoryCommands : public ::testing::Test {
 protected:
  HistoryCommands() {
    cmd::register_commands(bridge.table);
    test::write_file(log, "");
  }
  // Tests shorten limits and install a clock that refers to one of their own locals. Left in
  // place, both would reach the next test, and the clock would refer to a variable that is gone.
  ~HistoryCommands() override {
    cmd::set_limits({});
    cmd::set_quota_clock({});
  }
  Result<Json> call(std::string_view name, Json args) { return bridge.call(name, std::move(args)); }
  // The lines the fake CLI logged: its name and arguments.
  std::vector<std::string> logged() const {
    std::vector<std::string> lines;
    // The whole log is read again on each call, so the counts are cumulative over a test. The
    // lines that name a process group differ from run to run and are left out; a test that needs
    // them reads the log itself.
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);)
      if (!line.starts_with("agy-group")) lines.push_back(line);
    return lines;
  }
  // The page must be a successful one: operator[] on a const Json requires the key to exist, and
  // get throws when the content is not a string. Callers therefore assert on the page first.
  static std::vector<std::string> contents(const Json& page) {
    std::vector<std::string> out;
    for (const auto& m : page["messages"]) out.push_back(m["content"].get<std::string>());
    return out;
  }

  // The order of these members matters: log is built from tmp, and fake_log takes its text from
  // log. Destruction runs backwards, so the bridge goes before the variables are restored and the
  // folders removed.
  AgentHome home;
  test::TempDir tmp;
  std::filesystem::path log = tmp.path() / "fake.log";
  ScopedEnv fake_log{"FAKE_LOG", log.c_str()};
  // A null value unsets the variable, so a setting in the developer's shell cannot change what the
  // tests see.
  ScopedEnv no_agy_override{"TARNIX_AGY_BIN", nullptr};
  ScopedEnv fake_mode{"FAKE_AGY", nullptr};
  // Only the system's programs: no agent CLI of the machine's own is found.
  ScopedEnv path{"PATH", "/usr/bin:/bin"};
  test::BridgeFixture bridge;
};

// Both ends are included: range(651, 1000) gives the 350 names m651 to m1000. A start above the
// end gives an empty list.
std::vector<std::string> range(int from, int to) {
  std::vector<std::string> out;
  for (int i = from; i <= to; ++i) out.push_back("m" + std::to_string(i));
  return out;
}

// The agent's name is matched without regard to case, and a repeated cli: prefix is taken off the
// id before the file is looked up.
TEST_F(HistoryCommands, ClaudePagesFromTheNewest) {
  home.claude_messages(".claude/projects/-srv-big/long-1000.jsonl", 1000);
  struct Case {
    Json skip;
    std::vector<std::string> want;
    bool has_more, truncated;
  };
  // A page holds up to 350 messages, counted back from the newest. With 1000 messages, skipping 0
  // leaves 651 to 1000 and more before them; skipping 900 leaves the oldest 100 and nothing more.
  // Skipping 1200 passes the beginning and gives an empty page, not an error. The truncated flag
  // stays true in all four cases.
  const std::vector<Case> cases = {
      {nullptr, range(651, 1000), true, true},
      {0, range(651, 1000), true, true},
      {900, range(1, 100), false, true},
      {1200, {}, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.skip.dump());
    Json args = {{"agent", "CLAUDE"}, {"path", "/srv/big"}, {"sessionId", "cli:cli:long-1000"}};
    // A null case leaves the argument out altogether, which must read the same as a skip of 0.
    if (!c.skip.is_null()) args["skipNewest"] = c.skip;
    auto page = call("cli_read_session", args);
    ASSERT_TRUE(page) << page.error();
    EXPECT_EQ(contents(*page), c.want);
    EXPECT_EQ((*page)["has_more"], c.has_more);
    EXPECT_EQ((*page)["truncated"], c.truncated);
  }
  // Found in another project folder when the folder given is not the session's.
  auto elsewhere = call("cli_read_session", {{"agent", "claude"}, {"path", "/srv/app"}, {"sessionId", "long-1000"}});
  ASSERT_TRUE(elsewhere) << elsewhere.error();
  EXPECT_EQ((*elsewhere)["messages"].size(), 350u);
}

TEST_F(HistoryCommands, IdsAndArgumentsRefusedBeforeAnyReading) {
  // A real session exists in the folder, so a refusal below cannot be put down to an empty store.
  home.claude_messages(".claude/projects/-srv-big/long-1000.jsonl", 10);
  // These cover an id that is empty once its prefix is gone, a slash, a double dot, a space, an
  // empty id, and a climb out of the folder hidden behind the prefix. All give the same error.
  for (std::string id : {"cli:", "a/b", "a..b", "a b", "", "cli:../x"}) {
    EXPECT_EQ(call("cli_read_session", {{"agent", "claude"}, {"path", "/srv/big"}, {"sessionId", id}}),
              std::unexpected(std::string("Invalid session id")))
        << id;
  }
  auto negative = call("cli_read_session",
                       {{"agent", "claude"}, {"path", "/srv/big"}, {"sessionId", "long-1000"}, {"skipNewest", -1}});
  ASSERT_FALSE(negative);
  // Just the argument's name is looked for, so the rest of the message may be reworded without
  // breaking the test.
  EXPECT_NE(negative.error().find("skipNewest"), std::string::npos) << negative.error();
  EXPECT_EQ(call("cli_list_child_sessions", {{"parentId", "cli:x"}}),
            std::unexpected(std::string("Invalid session id")));
  // A well-formed id gets past the check and fails at the lookup instead, with an error that names
  // the agent.
  EXPECT_EQ(call("cli_read_session", {{"agent", "claude"}, {"path", "/srv/big"}, {"sessionId", "nope"}}),
            std::unexpected(std::string("Claude session file not found")));
  EXPECT_EQ(call("cli_read_session", {{"agent", "Codex"}, {"path", "/srv/big"}, {"sessionId", "nope"}}),
            std::unexpected(std::string("Codex session file not found")));
}

TEST_F(HistoryCommands, ALargeTranscriptIsReadFromItsTail) {
  const auto file = home.claude_cut_inside_character(".claude/projects/-srv-app/big-5m.jsonl");
  auto page = call("cli_read_session", {{"agent", "claude"}, {"path", "/srv/app"}, {"sessionId", "big-5m"}});
  ASSERT_TRUE(page) << page.error();
  const auto& msgs = (*page)["messages"];
  ASSERT_FALSE(msgs.empty());
  // The newest message has to survive a partial read, so the end of the page is checked here,
  // while has_more reports that older messages were left out.
  EXPECT_TRUE(msgs.back()["content"].get<std::string>().starts_with("end"));
  EXPECT_TRUE((*page)["has_more"]);
}

// The stores are the agents' folders, which anything may write into: a FIFO where a file is
// expected would hold the reader on its open for good.
TEST_F(HistoryCommands, AFifoInTheStoresIsPassedOver) {
  const std::string day = ".codex/sessions/2025/06/01/";
  home.copy("codex-turn.jsonl", day + "rollout-2025-06-01T12-30-45-real.jsonl");
  // The name follows the same pattern as the real rollout, with fifo as its id. It is therefore a
  // candidate both for the listing and for the read by id below.
  const auto fifo = home.home() / (day + "rollout-2025-06-01T12-30-46-fifo.jsonl");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
  // Newer than the real one, so the listing meets it first.
  AgentHome::set_mtime(fifo, 1900000000);
  auto list = call("cli_list_sessions", {{"agent", "codex"}, {"path", "/work/app"}});
  ASSERT_TRUE(list) << list.error();
  ASSERT_EQ(list->size(), 1u) << list->dump();
  EXPECT_EQ((*list)[0]["id"], "real");
  // Asking for the FIFO by its own id must answer as if no such file existed, and must not wait
  // for a writer.
  EXPECT_EQ(call("cli_read_session", {{"agent", "codex"}, {"path", "/work/app"}, {"sessionId", "fifo"}}),
            std::unexpected(std::string("Codex session file not found")));

  const auto store = home.home() / ".local/share/opencode/opencode.db";
  std::filesystem::create_directories(store.parent_path());
  ASSERT_EQ(::mkfifo(store.c_str(), 0600), 0) << std::strerror(errno);
  auto children = call("cli_list_child_sessions", {{"parentId", "ses_parent"}});
  ASSERT_TRUE(children) << children.error();
  // A store that cannot be used gives an empty list rather than an error, the same answer as a
  // home with no store.
  EXPECT_EQ(*children, Json::array());
  // A store whose journal is a FIFO is passed over as well: SQLite would open that too.
  std::filesystem::remove(store);
  home.opencode_store("opencode-children.sql");
  const auto journal = home.home() / ".local/share/opencode/opencode.db-journal";
  ASSERT_EQ(::mkfifo(journal.c_str(), 0600), 0) << std::strerror(errno);
  children = call("cli_list_child_sessions", {{"parentId", "ses_parent"}});
  ASSERT_TRUE(children) << children.error();
  // The same store lists eight children when no journal lies beside it, so the empty list here
  // comes from the FIFO alone.
  EXPECT_EQ(*children, Json::array());
}

// A transcript is the agent's to write: one damaged line, or a last line the agent is still
// writing (cut inside a character), costs that line and nothing else.
TEST_F(HistoryCommands, ALineThatIsNotUtf8IsSkippedAndTheRestRead) {
  // The lines are joined as plain text because Json's dump throws on a string that is not valid
  // UTF-8, and such a string is what this test needs to write.
  const auto claude_line = [](const std::string& type, const std::string& content) {
    return R"({"type":")" + type + R"(","timestamp":"2024-01-01T00:00:00Z","message":{"role":")" + type +
           R"(","content":")" + content + "\"}}\n";
  };
  const auto codex_line = [](const std::string& type, const std::string& message) {
    return R"({"type":"event_msg","payload":{"type":")" + type + R"(","message":")" + message + "\"}}\n";
  };
  // The byte 0xff cannot occur in UTF-8 at all, while 0xc3 opens a two-byte character whose second
  // byte is missing. The first stands in a complete line mid-file; the second ends the file, with
  // no closing quote, brace or newline.
  const std::string bad = "caf\xff";
  const std::string cut = "caf\xc3";
  home.write(".claude/projects/-srv-app/bytes.jsonl",
             claude_line("user", "one") + claude_line("assistant", bad) + claude_line("user", "three") +
                 claude_line("assistant", "four") + R"({"type":"user","message":{"role":"user","content":")" + cut);
  home.write(".codex/sessions/2025/06/01/rollout-2025-06-01T12-30-45-bytes.jsonl",
             codex_line("user_message", "one") + codex_line("agent_message", bad) +
                 codex_line("user_message", "three") + codex_line("agent_message", "four") +
                 R"({"type":"event_msg","payload":{"type":"user_message","message":")" + cut);
  for (const std::string agent : {"claude", "codex"}) {
    SCOPED_TRACE(agent);
    auto page = call("cli_read_session", {{"agent", agent}, {"path", "/srv/app"}, {"sessionId", "bytes"}});
    ASSERT_TRUE(page) << page.error();
    // Of five lines two are lost, the damaged second and the unfinished fifth. The lines after the
    // damaged one still come through in order.
    EXPECT_EQ(contents(*page), (std::vector<std::string>{"one", "three", "four"}));
  }
}

// An object of 200,000 members in one line is read in time that grows with its size: inserting
// each member after a search of the ones before it took half a minute for such a line.
TEST_F(HistoryCommands, AnObjectOfManyMembersIsRead) {
  std::string wide = R"({"type":"event_msg","payload":{"type":"agent_message","message":"wide"},"extra":{)";
  // Members run from k0 to k199999, with a comma before each but the first.
  for (int i = 0; i < 200000; ++i) wide += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
  // The key k7 comes a second time, so a repeated key in so large an object must not cost the line
  // either.
  wide += R"(,"k7":"again"}})";
  home.write(".codex/sessions/2025/06/01/rollout-2025-06-01T12-30-45-wide.jsonl",
             R"({"type":"event_msg","payload":{"type":"user_message","message":"first"}})"
             "\n" +
                 wide + "\n" +
                 R"({"type":"event_msg","payload":{"type":"agent_message","message":"after"}})"
                 "\n");
  auto page = call("cli_read_session", {{"agent", "codex"}, {"path", "/srv/app"}, {"sessionId", "wide"}});
  ASSERT_TRUE(page) << page.error();
  // The wide line sits between two ordinary ones, which shows that it is neither dropped nor the
  // end of the reading.
  EXPECT_EQ(contents(*page), (std::vector<std::string>{"first", "wide", "after"}));
}

TEST_F(HistoryCommands, ClineAndAntigravityPages) {
  home.cline_session("task-1", "/srv/app", 1700000100);
  auto cline = call("cli_read_session", {{"agent", "cline"}, {"path", "/srv/app"}, {"sessionId", "task-1"}});
  ASSERT_TRUE(cline) << cline.error();
  // The page is compared as text with an indent of one space, so a change in member order or
  // number format shows up too. The added newline matches the one that ends the golden file.
  EXPECT_EQ(cline->dump(1) + "\n",
            test::read_file(std::filesystem::path(VELKOR_GOLDEN_DIR) / "cline-page.golden.json"));

  home.agy_index();
  auto steps = call("cli_read_session", {{"agent", "Antigravity"}, {"path", "/srv/app"}, {"sessionId", "agy-steps"}});
  ASSERT_TRUE(steps) << steps.error();
  // A conversation with recorded steps is read from them. One that has only a title becomes a
  // single user message, and one with neither is an error rather than an empty page.
  EXPECT_EQ(contents(*steps), (std::vector<std::string>{"Add a test", "ls", "Done."}));
  auto title = call("cli_read_session", {{"agent", "antigravity"}, {"path", "/srv/app"}, {"sessionId", "agy-title"}});
  ASSERT_TRUE(title) << title.error();
  EXPECT_EQ(
      (*title)["messages"],
      Json::parse(
          R"([{"role":"user","content":"Only a title","timestamp":1700000020.5,"model":"gemini-x","session_id":"agy-title"}])"));
  for (std::string id : {"agy-blank", "agy-missing"}) {
    EXPECT_EQ(call("cli_read_session", {{"agent", "antigravity"}, {"path", "/srv/app"}, {"sessionId", id}}),
              std::unexpected(std::string("No transcript recorded for this session yet")));
  }
  // An agent no store knows reads as an empty page.
  auto other =
      call("cli_read_session", {{"agent", "gemini"}, {"path", "/srv/app"}, {"sessionId", "x"}, {"skipNewest", 3}});
  ASSERT_TRUE(other) << other.error();
  EXPECT_EQ(*other, Json::parse(R"({"messages":[],"truncated":true,"has_more":false})"));
}

TEST_F(HistoryCommands, ChildSessionsFromTheOpenCodeStore) {
  // With no store on disk yet, the answer is an empty list and not an error.
  auto none = call("cli_list_child_sessions", {{"parentId", "ses_parent"}});
  ASSERT_TRUE(none) << none.error();
  EXPECT_EQ(*none, Json::array());
  home.opencode_store("opencode-children.sql");
  auto list = call("cli_list_child_sessions", {{"parentId", "ses_parent"}});
  ASSERT_TRUE(list) << list.error();
  std::vector<std::string> ids;
  for (const auto& s : *list) ids.push_back(s["id"]);
  // Eight children are expected, the newest first, and c09 is not among them.
  EXPECT_EQ(ids, (std::vector<std::string>{"c12", "c11", "c10", "c08", "c07", "c06", "c05", "c04"}));
  EXPECT_EQ((*list)[0]["title"], "new c12");
  EXPECT_EQ((*list)[0]["updated_at"], 1700000012.0);
}

TEST_F(HistoryCommands, ResolvingTheAntigravityCli) {
  const auto file = home.write("agy-file", "#!/bin/sh\n");
  std::filesystem::create_directories(home.home() / "agy-dir");
  struct Case {
    const char* value;  // nullptr: unset
    std::string want;   // a path, or the error
  };
  // The value is trimmed before use, so the blank string gives the same message as the empty one,
  // with nothing between "at" and "but". Set but empty is not the same as unset: it is an error
  // about the variable and does not fall back to a search.
  const std::vector<Case> cases = {
      {nullptr, "antigravity is not installed"},
      {"  ", "TARNIX_AGY_BIN points at  but no file is there"},
      {"", "TARNIX_AGY_BIN points at  but no file is there"},
      {"/nowhere/agy", "TARNIX_AGY_BIN points at /nowhere/agy but no file is there"},
  };
  for (const auto& c : cases) {
    ScopedEnv env("TARNIX_AGY_BIN", c.value);
    auto r = cmd::resolve_agy_bin();
    ASSERT_FALSE(r) << c.want;
    EXPECT_TRUE(r.error().starts_with(c.want)) << r.error();
  }
  const std::string dir = (home.home() / "agy-dir").string();
  {
    // A folder exists at this path but is not a file, so it is refused with the same message as a
    // missing one.
    ScopedEnv env("TARNIX_AGY_BIN", dir.c_str());
    EXPECT_EQ(cmd::resolve_agy_bin(), std::unexpected("TARNIX_AGY_BIN points at " + dir + " but no file is there"));
  }
  const std::string padded = "  " + file.string() + " \t";
  {
    ScopedEnv env("TARNIX_AGY_BIN", padded.c_str());
    EXPECT_EQ(cmd::resolve_agy_bin(), file);
  }
  // The scoped overrides have ended and the variable is unset again, so this result comes from the
  // search for an installed CLI.
  const auto installed = home.fake_cli("agy");
  EXPECT_EQ(cmd::resolve_agy_bin(), installed);
}

TEST_F(HistoryCommands, ModelListsByAgent) {
  auto claude = call("cli_list_local_models", {{"agent", "Claude"}});
  ASSERT_TRUE(claude) << claude.error();
  EXPECT_EQ(claude->size(), 3u);
  // Without settings there are three models. With them the list follows the settings, and a model
  // named twice appears once, which leaves two entries.
  home.claude_settings(AgentHome::ClaudeSettings::SameModelTwice);
  claude = call("cli_list_local_models", {{"agent", "claude"}});
  ASSERT_TRUE(claude) << claude.error();
  EXPECT_EQ(*claude, Json::parse(R"J([{"id":"claude-opus-4","name":"claude-opus-4 (Current)","provider":"anthropic"},
                                     {"id":"claude-haiku-4","name":"claude-haiku-4 (Haiku)","provider":"anthropic"}])J"));

  auto copilot = call("cli_list_local_models", {{"agent", "Copilot"}});
  ASSERT_TRUE(copilot) << copilot.error();
  ASSERT_EQ(copilot->size(), 7u);
  EXPECT_EQ((*copilot)[6],
            Json::parse(R"({"id":"gemini-2.0-flash","name":"Gemini 2.0 Flash","provider":"github-copilot"})"));
  // Names without a model list give an empty array, not an error. The short form agy is one of
  // them: only the full name antigravity reaches that agent's list.
  for (std::string other : {"build", "agy", "opencode", "nobody"}) {
    auto r = call("cli_list_local_models", {{"agent", other}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, Json::array()) << other;
  }

  // Gemini has two errors, and the missing CLI is reported first. Once it is installed, the second
  // message asks the user to type a name.
  EXPECT_EQ(call("cli_list_local_models", {{"agent", "GEMINI"}}),
            std::unexpected(std::string("Gemini CLI (gemini) not found")));
  home.fake_cli("gemini");
  EXPECT_EQ(call("cli_list_local_models", {{"agent", "gemini"}}),
            std::unexpected(std::string(
                "Gemini CLI does not expose a model list; type the model name (for example: gemini-2.5-pro)")));
  EXPECT_TRUE(logged().empty());  // nothing was run
}

// OpenCode's catalogue through the command: the CLI found by engine resolution, bounded by the
// group's limit, the configuration answering when it hangs.
TEST_F(HistoryCommands, OpencodeModelsWithinTheGroupsBound) {
  home.fake_cli("opencode");
  home.write(".config/opencode/opencode.json", R"({"provider":{"x":{"models":{"m":{"limit":{"context":8000}}}}}})");
  {
    ScopedEnv verbose("FAKE_OPENCODE", "verbose");
    auto listed = call("cli_list_local_models", {{"agent", "OpenCode"}});
    ASSERT_TRUE(listed) << listed.error();
    ASSERT_EQ(listed->size(), 3u) << listed->dump();
    EXPECT_EQ((*listed)[0]["context_limit"], 200000);
  }
  // The current limits are copied and one field is changed, so the other bounds keep their values.
  auto limits = cmd::limits();
  limits.opencode_models = 300ms;
  cmd::set_limits(limits);
  ScopedEnv hang("FAKE_OPENCODE", "hang");
  auto fallback = call("cli_list_local_models", {{"agent", "opencode"}});
  ASSERT_TRUE(fallback) << fallback.error();
  // The id joins the provider and the model from the configuration, x and m, and the context limit
  // is taken from there as well.
  EXPECT_EQ(*fallback, Json::parse(R"([{"id":"x/m","name":"m","provider":"x","context_limit":8000}])"));
}

TEST_F(HistoryCommands, AntigravityModelsOrTheFallback) {
  auto fallback = call("cli_list_local_models", {{"agent", "antigravity"}});
  ASSERT_TRUE(fallback) << fallback.error();
  EXPECT_EQ(fallback->size(), 6u);

  home.fake_cli("agy");
  auto listed = call("cli_list_local_models", {{"agent", "Antigravity"}});
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_EQ(*listed, Json::parse(R"([{"id":"gemini-x","name":"Gemini X","provider":"antigravity"},
                                     {"id":"claude-y","name":"Claude Y","provider":"antigravity"}])"));
  // One run for the listing, and none for the fallback before it, when no CLI was installed.
  EXPECT_EQ(logged(), (std::vector<std::string>{"agy models"}));

  auto limits = cmd::limits();
  limits.agy_models = 1s;
  cmd::set_limits(limits);
  // A CLI that fails and one that outlasts the one-second bound both lead to the built-in list of
  // six, so the caller sees a success either way.
  for (const char* mode : {"exit1", "hang"}) {
    SCOPED_TRACE(mode);
    ScopedEnv env("FAKE_AGY", mode);
    auto r = call("cli_list_local_models", {{"agent", "antigravity"}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->size(), 6u);
    EXPECT_EQ((*r)[0]["id"], "gemini-3.8-flash-high");
  }
  // The hung CLI and the child it waited on went with their process group.
  std::ifstream in(log);
  pid_t group = 0;
  // Later lines overwrite earlier ones, so the group kept is that of the last run, the hung one.
  // The prefix is ten characters long, and the number starts right after it.
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("agy-group ")) group = std::stoi(line.substr(10));
  ASSERT_GT(group, 0);
  EXPECT_TRUE(test::poll_until(
      [&] {
        // A zombie has already ended and merely waits to be reaped, so it counts as gone.
        // Processes do not vanish at once when killed, hence the polling for up to five seconds.
        for (const auto& p : test::all_proc_stats())
          if (p.pgrp == group && p.state != 'Z') return false;
        return true;
      },
      5s));
}

TEST_F(HistoryCommands, QuotaCachedForAMinute) {
  // A missing CLI gives null rather than an error, and so does an agent without a quota, for which
  // agy is not even run.
  auto missing = call("cli_engine_quota", {{"agent", "antigravity"}});
  ASSERT_TRUE(missing) << missing.error();
  EXPECT_TRUE(missing->is_null());

  home.fake_cli("agy");
  auto none = call("cli_engine_quota", {{"agent", "codex"}});
  ASSERT_TRUE(none) << none.error();
  EXPECT_TRUE(none->is_null());
  EXPECT_TRUE(logged().empty());
  auto now = std::chrono::steady_clock::time_point{} + 1000s;
  // The clock reads now by reference, so changing that variable moves time for the command without
  // any sleeping.
  cmd::set_quota_clock([&] { return now; });
  const std::string usage = "agy --print /usage --output-format json --print-timeout 10s";
  auto first = call("cli_engine_quota", {{"agent", "ANTIGRAVITY"}});
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(first->is_object()) << *first;
  EXPECT_EQ((*first)["groups"].size(), 2u);
  EXPECT_EQ((*first)["groups"][0]["buckets"][1]["remaining_fraction"], 1.0);
  now += 59s;
  auto cached = call("cli_engine_quota", {{"agent", "antigravity"}});
  ASSERT_TRUE(cached) << cached.error();
  EXPECT_EQ(*cached, *first);
  EXPECT_EQ(logged(), std::vector<std::string>{usage});
  // This makes exactly 60 seconds since the first reading, at which point the cached value no
  // longer counts and agy runs a second time. At 59 seconds it still answered from the cache.
  now += 1s;
  ASSERT_TRUE(call("cli_engine_quota", {{"agent", "antigravity"}}));
  EXPECT_EQ(logged().size(), 2u);

  // A failed reading answers null and leaves the last quota in the cache.
  auto limits = cmd::limits();
  limits.agy_usage = 1s;
  cmd::set_limits(limits);
  // The cached quota is now two minutes old, so each failing mode below has to run the CLI.
  now += 120s;
  for (const char* mode : {"exit1", "notjson", "hang"}) {
    ScopedEnv env("FAKE_AGY", mode);
    auto failed = call("cli_engine_quota", {{"agent", "antigravity"}});
    ASSERT_TRUE(failed) << failed.error();
    EXPECT_TRUE(failed->is_null()) << mode;
  }
  // Two good runs and three failed ones. A failure is not cached, or the second and third modes
  // would not have run agy at all.
  EXPECT_EQ(logged().size(), 5u);
  // The readings were at 1000 and 1060 seconds. The clock went on to 1180 and now returns to 1050,
  // where the reading from 1060 still counts as fresh. The run count stays at five, so the answer
  // came from the cache.
  now -= 130s;  // back within a minute of the last good reading
  auto kept = call("cli_engine_quota", {{"agent", "antigravity"}});
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_EQ((*kept)["groups"], (*first)["groups"]);
  EXPECT_EQ(logged().size(), 5u);
}

// Cline's list from a TLS server of the test, trusted through the run's certificate alone.
class ClineModels : public HistoryCommands {
 protected:
  // One certificate and one server serve the whole suite. The proxy variables are cleared first,
  // since a proxy could divert requests meant for 127.0.0.1. The certificate must exist before the
  // server starts, as its paths are passed on the command line.
  static void SetUpTestSuite() {
    for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) ::unsetenv(name);
    dir = new test::TempDir();
    cert = (dir->path() / "cert.pem").string();
    const auto key = (dir->path() / "key.pem").string();
    ASSERT_TRUE(test::make_certificate(cert, key));
    server = new test::Child({"python3", VELKOR_HTTP_TEST_SERVER, cert, key});
    // The server prints two lines, the plain port and then the TLS port, and they must be read in
    // that order. Only the second is used, with its four-character prefix cut off.
    auto plain = server->read_line(), tls = server->read_line();
    ASSERT_TRUE(plain && tls) << "the test server did not start";
    base = "https://127.0.0.1:" + tls->substr(4);
  }
  // The server goes before the folder that holds its certificate and key. Both pointers start as
  // null, so this also works when the setup stopped early.
  static void TearDownTestSuite() {
    delete server;
    delete dir;
  }
  // The fixture's destructor resets the limits after each test, so a test has to call this before
  // its first request. Without trust no CA file is given, and the test's own certificate is then
  // not accepted.
  void use(const std::string& path, bool trusted = true) {
    auto l = cmd::limits();
    l.cline_base = base + path;
    l.cline_ca_file = trusted ? std::optional<std::filesystem::path>(cert) : std::nullopt;
    l.cline_connect = 2s;
    l.cline_total = 2s;
    cmd::set_limits(l);
  }
  static inline test::TempDir* dir = nullptr;
  static inline test::Child* server = nullptr;
  static inline std::string cert, base;
};

TEST_F(ClineModels, DeduplicatedInOrderOrClinesOwnList) {
  use("/cline/dedup");
  auto list = call("cli_list_local_models", {{"agent", "CLINE"}});
  ASSERT_TRUE(list) << list.error();
  std::vector<std::string> got;
  for (const auto& m : *list) got.push_back(m["id"].get<std::string>() + "|" + m["name"].get<std::string>());
  // The order is the server's and not alphabetical, with each id kept once.
  EXPECT_EQ(got, (std::vector<std::string>{"b|Model B", "a|a", "p|Pass", "c|c"}));
  EXPECT_EQ((*list)[0]["variants"], Json::parse(R"(["none","low","medium","high","xhigh"])"));
  EXPECT_EQ((*list)[0]["provider"], "cline");

  // As Cline itself does, a reply without models, an error, a server the system does not trust
  // and one that stalls past the bound all leave Cline's own list.
  for (std::string fallback : {"/cline/empty", "/cline/error"}) {
    use(fallback);
    auto got = call("cli_list_local_models", {{"agent", "cline"}});
    ASSERT_TRUE(got) << fallback << ": " << got.error();
    EXPECT_EQ(*got, Json(cli_sessions::to_json(cli_sessions::fallback_cline_models()))) << fallback;
  }
  // The same path gave a list a moment ago, so the trust setting is the one thing that can change
  // the result.
  use("/cline/dedup", false);
  auto untrusted = call("cli_list_local_models", {{"agent", "cline"}});
  ASSERT_TRUE(untrusted) << untrusted.error();
  EXPECT_EQ((*untrusted)[0]["id"], "spacexai/grok-4.7");
  use("/drip");
  auto stalled = call("cli_list_local_models", {{"agent", "cline"}});
  ASSERT_TRUE(stalled) << stalled.error();
  EXPECT_EQ((*stalled)[0]["id"], "spacexai/grok-4.7");
  EXPECT_EQ(stalled->size(), 22u);
}

TEST(CliToolPolicySupport, FifteenRowsOfTheContract) {
  test::BridgeFixture fx;
  commands::cli_sessions::register_commands(fx.table);
  const auto* entry = fx.table.find("cli_tool_policy_support");
  ASSERT_TRUE(entry);
  // The lane is part of what is checked, so moving the command to another one fails here.
  EXPECT_EQ(entry->lane, bridge::Lane::Async);

  const auto got = fx.call("cli_tool_policy_support", Json::object());
  ASSERT_TRUE(got) << got.error();
  // The expected reply is built as text, not as Json, so the order of rows and members is fixed
  // along with their values.
  std::string want = "[";
  const std::vector<std::tuple<std::string, std::string, std::string>> flags = {
      {"claude", "--allowedTools", "--disallowedTools"},
      {"copilot", "--allow-tool", "--deny-tool"},
      {"gemini", "--allowed-tools", ""},
      {"pi", "--tools", "--exclude-tools"},
      {"amp", "", ""},
      {"opencode", "", ""},
      {"codex", "", ""},
      {"cursor", "", ""},
      {"crush", "", ""},
      {"goose", "", ""},
      {"kilo", "", ""},
      {"mimo", "", ""},
      {"cline", "", ""},
      {"aider", "", ""},
      {"muse", "", ""}};
  for (const auto& [agent, allow, deny] : flags) {
    if (want.size() > 1) want += ",";
    // One flag is enough for supported: gemini can allow tools but not deny them and still reads
    // true, while amp has neither and reads false. Only cline has auto_answered_ask set.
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
