// Session lists of an SSH host through the dispatcher against the fixture's real sshd: the
// account's stores listed on the host equal the local listing of the same tree, folders whose
// names the shell, SQL or grep would read as code, and the agents with no listing on hosts.
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <fstream>
#include <future>
#include <thread>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "bridge/bridge_fixture.h"
#include "cli_sessions/cli_sessions.h"
#include "commands/cli_sessions_cmd.h"
#include "sftp/sftp.h"
#include "support/agent_home.h"
#include "support/poll_until.h"
#include "support/sshd_fixture.h"
#include "support/temp_dir.h"

namespace velkor::test {
namespace {

// A session Codex 0.169 wrote (tests/fixtures/agent_home/codex-real-rollout.jsonl).
constexpr const char* kCodexReal = "01a2af10-7870-7142-acaf-4fd8f2003e1a";

[[maybe_unused]] auto* const kSshd = ::testing::AddGlobalTestEnvironment(new SshdEnvironment);

namespace fs = std::filesystem;
namespace engine = velkor::cli_sessions;

// A row is id|time|title with an optional fourth field for the parent. Each case gives raw script
// output and the JSON expected after parsing, compared by value.
TEST(SshSessionRows, Table) {
  struct Case {
    const char* name;
    std::string output;
    Json want;
  };
  // Of the hundred characters ninety are kept and one ellipsis character follows, 91 in all.
  const std::string long_title(100, 'x');
  // In the second case the time x becomes 0.0, the carriage return goes, the row without an id and
  // the row with two fields are dropped, and an empty title becomes Session. In the third, a real
  // title and the later time win whichever row comes first. In the fourth, everything after the
  // third bar is the parent, so c3 belongs to "p|x", which is no row, and p counts two children.
  const Case cases[] = {
      {"padded title, empty parent", "abc|1700000000|  Add login  |\n",
       Json::parse(R"([{"id":"abc","title":"Add login","updated_at":1700000000.0}])")},
      {"bad time, empty id, two fields, CR", "t|x|T\r\n|5|no id\nonly|two\nf|1.5|\n",
       Json::parse(R"([{"id":"t","title":"T","updated_at":0.0},{"id":"f","title":"Session","updated_at":1.5}])")},
      {"fixed title replaced, later time kept", "a|10|Session\na|20|Real\nb|20|Real\nb|10|Session\n",
       Json::parse(R"([{"id":"a","title":"Real","updated_at":20.0},{"id":"b","title":"Real","updated_at":20.0}])")},
      {"children counted, the parent field keeps its bars", "p|30|P\nc1|20|C1|p\nc2|10|C2|p\nc3|5|C3|p|x\n",
       Json::parse(R"([{"id":"p","title":"P","updated_at":30.0,"child_count":2},
                       {"id":"c1","title":"C1","updated_at":20.0,"parent_id":"p"},
                       {"id":"c2","title":"C2","updated_at":10.0,"parent_id":"p"},
                       {"id":"c3","title":"C3","updated_at":5.0,"parent_id":"p|x"}])")},
      {"long title cut", "l|1|" + long_title + "\n",
       Json::array({{{"id", "l"}, {"title", std::string(90, 'x') + "\u2026"}, {"updated_at", 1.0}}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(engine::to_json(engine::parse_ssh_session_rows(c.output)), c.want);
  }
}

// Gives each test a dispatcher with the session commands, an SFTP state it can reach into, and
// helpers that run the same request on the host and locally. HOME is changed only inside the local
// helpers, for the length of one call.
class SshSessions : public ::testing::Test {
 protected:
  void SetUp() override {
    VELKOR_NEED_SSHD();
    sshd = Sshd::get();
    // The account's home outlasts a single test, so stores left by an earlier one would show up in
    // this one's lists.
    for (const char* d : {".claude", ".codex", ".local/share/opencode", ".gemini"}) fs::remove_all(sshd->home / d);
    // The file a folder named "$(touch ~/p)" would create if a shell ran it; one left from before
    // would fail the test that looks for it.
    fs::remove(sshd->home / "p");
    // The fixture keeps its own pointer to the state the commands use, so a test can drop the
    // cached SSH session between calls.
    f.shared->states.manage(state);
    commands::cli_sessions::register_commands(f.table);
  }

  // Files made here belong to the user running the tests, so the tree is handed to the login
  // account. It must be called again after later writes. A failed assertion leaves only this
  // function, not the test that called it.
  void own() const {
    auto r = run_program({"/bin/chown", "-R", sshd->user + ":" + sshd->user, sshd->home.string()});
    ASSERT_EQ(r.status, 0) << r.output;
  }
  // Returns the full path. An mtime of 0 leaves the file's time as the write set it.
  fs::path write(const std::string& rel, const std::string& content, std::time_t mtime = 0) const {
    const auto p = sshd->home / rel;
    fs::create_directories(p.parent_path());
    // The stream is a temporary, closed at the end of this statement, so no late flush can change
    // the time set below.
    std::ofstream(p, std::ios::binary) << content;
    if (mtime) {
      // Access and modification time, in whole seconds, so that rounding cannot make the host's
      // times differ from the local ones.
      const timespec times[2] = {{mtime, 0}, {mtime, 0}};
      ::utimensat(AT_FDCWD, p.c_str(), times, 0);
    }
    return p;
  }
  // The address, port, user and password have to match those the tests give to session_key, or
  // dropping a session would miss the one these calls opened.
  Result<Json> list(const std::string& agent, const std::string& path) {
    return f.call("cli_list_sessions_ssh", {{"agent", agent},
                                            {"path", path},
                                            {"host", "127.0.0.1"},
                                            {"port", sshd->port},
                                            {"username", sshd->user},
                                            {"password", sshd->password}});
  }
  // The skip counts messages from the newest end: 350 on a session of 400 gives messages 1 to 50.
  Result<Json> read(const std::string& agent, const std::string& path, const std::string& id, int skip = 0) {
    return f.call("cli_read_session_ssh", {{"agent", agent},
                                           {"path", path},
                                           {"sessionId", id},
                                           {"skipNewest", skip},
                                           {"host", "127.0.0.1"},
                                           {"port", sshd->port},
                                           {"username", sshd->user},
                                           {"password", sshd->password}});
  }
  // The counterpart of read() on the same files. A failure is recorded and yields null JSON, so
  // the caller goes on and its comparison fails too.
  Json local_read(const std::string& agent, const std::string& path, const std::string& id, int skip = 0) {
    ScopedEnv home("HOME", sshd->home.c_str());
    auto r = f.call("cli_read_session", {{"agent", agent}, {"path", path}, {"sessionId", id}, {"skipNewest", skip}});
    EXPECT_TRUE(r) << r.error();
    return r ? *r : Json();
  }
  // A file an AgentHome made, moved into the account's home at the same place.
  template <class Make>
  void from_agent_home(const std::string& rel, Make make) {
    // This home lives only for the call, which is why the file is copied out rather than referred
    // to.
    AgentHome made;
    make(made, rel);
    const auto to = sshd->home / rel;
    fs::create_directories(to.parent_path());
    fs::copy_file(made.home() / rel, to, fs::copy_options::overwrite_existing);
  }
  // The same tree read by the local listers, the account's home as HOME.
  Json local(const std::string& agent, const std::string& path) {
    ScopedEnv home("HOME", sshd->home.c_str());
    auto r = f.call("cli_list_sessions", {{"agent", agent}, {"path", path}});
    EXPECT_TRUE(r) << r.error();
    return r ? *r : Json();
  }
  int logins() const { return sshd->logins(); }
  // Reduces a list to id and time, in the list's order, so that a comparison still checks the
  // sorting while leaving out titles, which may differ between host and local lists.
  static std::vector<std::pair<std::string, double>> ids_times(const Json& list) {
    std::vector<std::pair<std::string, double>> out;
    for (const auto& s : list) out.emplace_back(s.at("id").get<std::string>(), s.at("updated_at").get<double>());
    return out;
  }
  // The date in the name is the same for each id; tests that care about a session's time set the
  // file's mtime instead.
  static std::string codex_rollout(const std::string& id) {
    return ".codex/sessions/2025/06/01/rollout-2025-06-01T12-30-45-" + id + ".jsonl";
  }

  TempDir config;
  // Members are built in declaration order: config first, because its path is needed here, and
  // this before the bridge fixture, so that the fixture already sees the temporary config folder.
  ScopedEnv xdg{"XDG_CONFIG_HOME", config.path().c_str()};
  // Borrowed from the shared fixture; null until SetUp has run.
  Sshd* sshd = nullptr;
  BridgeFixture f;
  std::shared_ptr<sftp::SftpState> state = std::make_shared<sftp::SftpState>();
};

TEST_F(SshSessions, ClaudeEqualsLocalButTitlesAndCount) {
  // Ids t101 to t125, each one second newer than the one before, so the twenty newest are t125
  // down to t106.
  for (int n = 1; n <= 25; ++n) {
    write(".claude/projects/-srv-app/t" + std::to_string(100 + n) + ".jsonl",
          R"({"type":"user","message":{"role":"user","content":"Question )" + std::to_string(n) + "\"}}\n",
          1700000000 + n);
  }
  // Newer than all the sessions: a listing that did not look at the file type would give it one of
  // the twenty places.
  write(".claude/projects/-srv-app/notes.txt", "x", 1800000000);
  own();
  auto remote = list("Claude", "/srv/app");
  ASSERT_TRUE(remote) << remote.error();
  // The host's listing stops at twenty sessions.
  ASSERT_EQ(remote->size(), 20u);
  // The host's rows carry a fixed title, not the question each file holds.
  for (const auto& s : *remote) EXPECT_EQ(s.at("title"), "Claude session");
  auto here = local("claude", "/srv/app");
  // The local list is cut to the same length; the minimum keeps the iterator within a list shorter
  // than twenty.
  here.erase(here.begin() + std::min<std::size_t>(here.size(), 20), here.end());
  EXPECT_EQ(ids_times(*remote), ids_times(here));
}

TEST_F(SshSessions, OpencodeEqualsLocalInWholeSeconds) {
  // sqlite3 creates the database and runs the golden SQL on it. The folder has to be made first,
  // since sqlite3 creates the file but not its parents.
  auto made = run_program({"/bin/sh", "-c",
                           "mkdir -p '" + (sshd->home / ".local/share/opencode").string() + "' && sqlite3 '" +
                               (sshd->home / ".local/share/opencode/opencode.db").string() + "' < '" +
                               VELKOR_GOLDEN_DIR "/opencode-store.sql'"});
  ASSERT_EQ(made.status, 0) << made.output;
  own();
  // The names chat and subagent are answered from the OpenCode store too, so the three must give
  // the same list.
  for (const char* agent : {"opencode", "chat", "subagent"}) {
    SCOPED_TRACE(agent);
    auto remote = list(agent, "/srv/app");
    ASSERT_TRUE(remote) << remote.error();
    const auto here = local("opencode", "/srv/app");
    ASSERT_FALSE(here.empty());
    // The host's script asks for the folder itself; the local lister also takes in the sessions
    // of its subfolders (ses_child ran in /srv/app/sub).
    std::vector<std::pair<std::string, double>> want;
    // The host gives whole seconds, so the local time is rounded down: 1700000100.7 is expected as
    // 1700000100.
    for (auto [id, t] : ids_times(here))
      if (id != "ses_child") want.emplace_back(id, std::floor(t));
    // Exactly one session was left out, which proves that ses_child was in the local list and the
    // filter did not pass over nothing.
    ASSERT_EQ(want.size() + 1, here.size());
    EXPECT_EQ(ids_times(*remote), want);
  }
}

// Folders whose names a shell, SQL or a regular expression would read as code find their own
// sessions only, and nothing runs on the host.
TEST_F(SshSessions, FoldersOfEveryCharacterFindOnlyTheirOwn) {
  // As regular expressions /srv/a.c matches /srv/abc, and /srv/[ab] matches its first six
  // characters; that is why /srv/abc is in the list. The others hold quotes, a backtick, a
  // backslash and a command substitution.
  const std::vector<std::string> folders = {"/srv/it's",      "/srv/say \"hi\"",  "/srv/$(touch ~/p)",
                                            "/srv/back`tick", "/srv/back\\slash", "/srv/a.c",
                                            "/srv/[ab]",      "/srv/abc"};
  for (std::size_t i = 0; i < folders.size(); ++i) {
    const std::string id = "0000000" + std::to_string(i);
    // Written through the JSON library, so quotes and backslashes stand escaped in the file, and
    // the host's search has to match them in that form.
    const Json head = {{"type", "session_meta"}, {"payload", {{"id", id}, {"cwd", folders[i]}}}};
    write(codex_rollout(id), head.dump() + "\n", 1700000000 + static_cast<std::time_t>(i));
  }
  auto made = run_program({"/bin/sh", "-c",
                           "mkdir -p '" + (sshd->home / ".local/share/opencode").string() + "' && sqlite3 '" +
                               (sshd->home / ".local/share/opencode/opencode.db").string() + "' < '" +
                               VELKOR_GOLDEN_DIR "/opencode-store.sql'"});
  ASSERT_EQ(made.status, 0) << made.output;
  {
    // The same folders in the OpenCode store, through the tool itself so their quotes are SQL's.
    std::string sql;
    for (std::size_t i = 0; i < folders.size(); ++i) {
      std::string lit;
      // In an SQL string only the single quote needs care: /srv/it's becomes /srv/it''s, the rest
      // is taken as it stands.
      for (char c : folders[i]) lit += c == '\'' ? std::string("''") : std::string(1, c);
      sql += "INSERT INTO session VALUES ('ses_f" + std::to_string(i) + "','prj_1',NULL,'s','" + lit + "','T" +
             std::to_string(i) + "','1',NULL,NULL,'build',1,1700000000000,NULL);\n";
    }
    // The statements go to sqlite3 from a file, so the folder names never pass through the command
    // line of the shell that starts it.
    const auto file = write("folders.sql", sql);
    auto r = run_program(
        {"/bin/sh", "-c",
         "sqlite3 '" + (sshd->home / ".local/share/opencode/opencode.db").string() + "' < '" + file.string() + "'"});
    ASSERT_EQ(r.status, 0) << r.output;
  }
  own();
  for (std::size_t i = 0; i < folders.size(); ++i) {
    SCOPED_TRACE(folders[i]);
    auto codex = list("codex", folders[i]);
    ASSERT_TRUE(codex) << codex.error();
    // Exactly one session: none would mean the name was misread, more would mean it matched
    // another folder.
    ASSERT_EQ(codex->size(), 1u) << codex->dump();
    EXPECT_EQ(codex->at(0).at("id"), "0000000" + std::to_string(i));
    EXPECT_EQ(codex->at(0).at("title"), "Codex session");
    auto opencode = list("opencode", folders[i]);
    ASSERT_TRUE(opencode) << opencode.error();
    ASSERT_EQ(opencode->size(), 1u) << opencode->dump();
    EXPECT_EQ(opencode->at(0).at("id"), "ses_f" + std::to_string(i));
    // No Claude project was written, so the same names must give an empty list and not an error
    // from the shell.
    auto claude = list("claude", folders[i]);
    ASSERT_TRUE(claude) << claude.error();
    EXPECT_EQ(*claude, Json::array());
  }
  // Looked for in the account's home, where ~/p leads on the host, and then in the test's own
  // working folder.
  EXPECT_FALSE(fs::exists(sshd->home / "p"));
  EXPECT_FALSE(fs::exists("p"));
}

TEST_F(SshSessions, AgentsWithoutHostListsAndRefusedFolders) {
  own();
  // With the session warm, each listing runs one command: the script of an agent that keeps no
  // sessions on the host ("exit 0").
  (void)list("cline", "/srv/app");
  for (const char* agent : {"cline", "copilot", "gemini"}) {
    SCOPED_TRACE(agent);
    const int commands = sshd->settled_commands();
    EXPECT_EQ(list(agent, "/srv/app"), Json(Json::array()));
    // One command and no more, so the empty answer still comes from a host that was reached.
    EXPECT_EQ(sshd->settled_commands(), commands + 1);
    EXPECT_EQ(engine::ssh_list_script(agent, "/srv/app"), Result<std::string>(std::string("exit 0")));
  }
  // The Claude folder is refused before any login.
  auto r0 = list("opencode", "/srv/app");
  ASSERT_TRUE(r0) << r0.error();
  // Gives the server time to record a login that has just happened, so that it is counted in
  // before.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const int before = logins();
  // With a live session cached, a call could reach the host without a new login, and an unchanged
  // count would prove nothing.
  state->invalidate_session(sftp::session_key({"127.0.0.1", sshd->port, sshd->user, sshd->password, std::nullopt}));
  for (const char* path : {"", ".", ".."}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(list("claude", path), Result<Json>(fail("Invalid project path")));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // No new login means the three folders were turned down before a connection was tried.
  EXPECT_EQ(logins(), before);
  // "/" maps to the folder "-", which the host then looks for.
  write(".claude/projects/-/root-1.jsonl", "{}\n", 1700000000);
  // The file just written still belongs to the test's user.
  own();
  auto root = list("claude", "/");
  ASSERT_TRUE(root) << root.error();
  ASSERT_EQ(root->size(), 1u);
  // The id is the file's name without .jsonl.
  EXPECT_EQ(root->at(0).at("id"), "root-1");
}

// The host has no index of this application's: titles, previews and parents come from the
// summaries alone, the folder matched as the script's LIKE matches it.
TEST_F(SshSessions, AntigravitySummariesOfTheHost) {
  const auto db = sshd->home / ".gemini/antigravity-cli/conversation_summaries.db";
  fs::create_directories(db.parent_path());
  auto made =
      run_program({"/bin/sh", "-c", "sqlite3 '" + db.string() + "' < '" VELKOR_GOLDEN_DIR "/agy-summaries.sql'"});
  ASSERT_EQ(made.status, 0) << made.output;
  own();
  // Two names for one agent, expected to give the same sessions.
  for (const char* agent : {"agy", "Antigravity"}) {
    SCOPED_TRACE(agent);
    auto listed = list(agent, "/srv/app");
    ASSERT_TRUE(listed) << listed.error();
    // Keyed by id, because most checks here do not depend on the order of the list.
    std::map<std::string, Json> by_id;
    for (const auto& s : *listed) by_id[s.at("id")] = s;
    // Both must be present before the lookups below: the map's index operator would add a null
    // entry for a missing id, and at() on that throws.
    ASSERT_TRUE(by_id.contains("agy-native") && by_id.contains("agy-sub")) << listed->dump();
    EXPECT_EQ(by_id["agy-native"].at("title"), "Wire the health check");
    // The one child is agy-sub, whose row names agy-native as its parent.
    EXPECT_EQ(by_id["agy-native"].at("child_count"), 1);
    EXPECT_EQ(by_id["agy-native"].at("updated_at"), 1748858400.0);
    EXPECT_EQ(by_id["agy-sub"].at("title"), "Check the route");
    EXPECT_EQ(by_id["agy-sub"].at("parent_id"), "agy-native");
    EXPECT_EQ(listed->at(0).at("id"), "agy-near");
  }
}

// Builds transcripts in the account's home, reads pages of them through SSH and through the local
// reader, and expects equal JSON. The cases cover three agents, a skip beyond the end and a file
// far larger than a page.
TEST_F(SshSessions, TranscriptPagesEqualLocalOnes) {
  from_agent_home(".claude/projects/-srv-big/long-1000.jsonl",
                  [](AgentHome& h, const std::string& rel) { h.claude_messages(rel, 1000); });
  from_agent_home(".claude/projects/-srv-app/big-5m.jsonl",
                  [](AgentHome& h, const std::string& rel) { h.claude_cut_inside_character(rel); });
  {
    // 100 MiB of older lines before the same 1,000 messages: only the end crosses.
    const auto small = sshd->home / ".claude/projects/-srv-big/long-1000.jsonl";
    std::ifstream in(small, std::ios::binary);
    // The whole file is taken as bytes, since it has to follow the filler unchanged.
    const std::string tail((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::ofstream out(sshd->home / ".claude/projects/-srv-big/huge.jsonl", std::ios::binary);
    const std::string filler = R"({"type":"summary","summary":")" + std::string(1000, 'z') + "\"}\n";
    // A filler line is 1,032 bytes, and 104,857,600 divided by that gives 101,606 lines, just
    // under 100 MiB.
    for (std::size_t n = 0; n < (std::size_t{100} << 20) / filler.size(); ++n) out << filler;
    out << tail;
  }
  write(".codex/sessions/2025/06/01/rollout-2025-06-01T12-30-45-real.jsonl", AgentHome::fixture("codex-turn.jsonl"));
  write(std::string(".codex/sessions/2026/12/25/rollout-2026-12-25T21-17-03-") + kCodexReal + ".jsonl",
        AgentHome::fixture("codex-real-rollout.jsonl"));
  write(".gemini/antigravity-cli/brain/agy-native/.system_generated/logs/transcript.jsonl",
        AgentHome::fixture("agy-transcript.jsonl"));
  own();
  struct Case {
    const char* agent;
    const char* path;
    const char* id;
    int skip;
  };
  // A skip of 900 leaves 100 of the 1,000 messages, and one of 1200 goes past the oldest, where
  // both sides must still agree. The last case is a session recorded in a folder of its own.
  const Case cases[] = {
      {"claude", "/srv/big", "long-1000", 0},
      {"claude", "/srv/big", "long-1000", 900},
      {"claude", "/srv/big", "long-1000", 1200},
      {"Claude", "/srv/app", "big-5m", 0},
      {"claude", "/srv/big", "huge", 0},
      {"claude", "/srv/big", "huge", 350},
      {"codex", "/srv/app", "real", 0},
      {"antigravity", "/srv/app", "agy-native", 0},
      {"codex", "/tmp/velkor-record/project", kCodexReal, 0},
  };
  // Takes the page by value, so the caller's copy keeps its models. The model is removed in three
  // places: the message, the message's stats and the page's usage.
  const auto without_models = [](Json page) {
    for (auto& m : page["messages"]) {
      m.erase("model");
      if (m.contains("stats")) m["stats"].erase("model");
    }
    if (page["usage"].is_object()) page["usage"].erase("model");
    return page;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.agent) + " " + c.id + " " + std::to_string(c.skip));
    auto remote = read(c.agent, c.path, c.id, c.skip);
    ASSERT_TRUE(remote) << remote.error();
    const auto here = local_read(c.agent, c.path, c.id, c.skip);
    // The host's Antigravity transcript has no index to name its model.
    if (std::string_view(c.agent) == "antigravity") {
      EXPECT_EQ(without_models(*remote), without_models(here));
      // The short name must give the very same page, models included.
      EXPECT_EQ(read("agy", c.path, c.id, c.skip), *remote);
    } else {
      EXPECT_EQ(*remote, here);
    }
    // With nothing skipped the page must hold messages, otherwise two empty pages would compare
    // equal and prove nothing.
    EXPECT_FALSE(here.at("messages").empty() && c.skip == 0);
  }
  const auto huge = read("claude", "/srv/big", "huge");
  ASSERT_TRUE(huge);
  // The newest message comes last in a page, and it is found although 100 MiB lie before it.
  EXPECT_EQ(huge->at("messages").back().at("content"), "m1000");
  // The Codex session is listed with the model its turn context names, as it is here.
  auto codex = list("codex", "/tmp/velkor-record/project");
  ASSERT_TRUE(codex) << codex.error();
  ASSERT_EQ(codex->size(), 1u) << codex->dump();
  EXPECT_EQ(codex->at(0).at("model"), "gpt-5-codex");
  EXPECT_EQ(codex->at(0).at("model"), local("codex", "/tmp/velkor-record/project").at(0).at("model"));
}

// Covers ids with a prefix, a transcript that is not there, agents that keep none on hosts, and
// ids or folders turned down before a login.
TEST_F(SshSessions, TranscriptIdsAndMissingFiles) {
  write(".claude/projects/-srv-app/s1.jsonl",
        R"({"type":"user","message":{"role":"user","content":"hello"},"timestamp":"2025-06-01T12:00:00Z"})"
        "\n");
  own();
  // A doubled cli: prefix is taken off here just as in a local read.
  auto prefixed = read("claude", "/srv/app", "cli:cli:s1");
  ASSERT_TRUE(prefixed) << prefixed.error();
  ASSERT_EQ(prefixed->at("messages").size(), 1u);
  EXPECT_EQ(prefixed->at("messages")[0].at("content"), "hello");
  auto missing = read("claude", "/srv/app", "nope");
  ASSERT_FALSE(missing);
  // The words are those of the host's own cat, passed on so that the reader learns which step
  // failed and why.
  EXPECT_NE(missing.error().find("cat: "), std::string::npos) << missing.error();
  EXPECT_NE(missing.error().find("No such file or directory"), std::string::npos) << missing.error();
  // These agents answer an empty page, not an error, even for an id that exists as a Claude
  // session.
  for (const char* agent : {"cline", "copilot"}) {
    auto empty = read(agent, "/srv/app", "s1");
    ASSERT_TRUE(empty) << empty.error();
    EXPECT_EQ(empty->at("messages"), Json::array());
  }
  // Dropped before counting, so that a call which did go to the host would have to log in again
  // and be seen in the count.
  state->invalidate_session(sftp::session_key({"127.0.0.1", sshd->port, sshd->user, sshd->password, std::nullopt}));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const int before = logins();
  // Two dots inside, a space inside, and nothing at all: each is refused by its form, whatever the
  // host holds.
  for (const char* id : {"a..b", "a b", ""})
    EXPECT_EQ(read("claude", "/srv/app", id), Result<Json>(fail("Invalid session id")));
  EXPECT_EQ(read("claude", "", "s1"), Result<Json>(fail("Invalid project path")));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // All four refusals came without a connection.
  EXPECT_EQ(logins(), before);
}

// A FIFO in a transcript's place is not read: the read answers at once, an SFTP use of the same
// account beside it is not held, and nothing is left on the host waiting on the FIFO. The
// account's session here waits ten minutes on silence, so a read that waited on the FIFO would
// hold both calls far past the bound.
TEST_F(SshSessions, TranscriptsThatAreFifosAreNotRead) {
  sftp::Timeouts patient;
  patient.session = std::chrono::minutes(10);
  patient.socket = std::chrono::minutes(10);
  // The long timeouts need a state of their own, and with it a second dispatcher; the fixture's
  // usual one is not used by this test.
  const auto held = std::make_shared<sftp::SftpState>(patient);
  BridgeFixture g;
  g.shared->states.manage(held);
  commands::cli_sessions::register_commands(g.table);
  const fs::path db = sshd->home / ".local/share/opencode/opencode.db";
  struct Case {
    const char* agent;
    fs::path fifo;
    const char* id;
    const char* error;  // what the read answers; none: an empty page
  };
  // Claude and OpenCode name the file they would not read. The Codex case answers an empty page
  // instead of an error, though its name carries the right id.
  const std::vector<Case> cases = {
      {"claude", sshd->home / ".claude/projects/-srv-app/f1.jsonl", "f1", "f1.jsonl: not a regular file"},
      {"codex", sshd->home / codex_rollout("f2"), "f2", nullptr},
      {"opencode", db, "ses_f3", "opencode.db: not a regular file"},
  };
  for (const auto& c : cases) {
    fs::create_directories(c.fifo.parent_path());
    // mkfifo fails if the path exists, so this relies on SetUp having cleared the stores.
    ASSERT_EQ(::mkfifo(c.fifo.c_str(), 0644), 0) << c.fifo;
  }
  own();
  // The same address and credentials as in the calls, so the SFTP use and the read belong to one
  // account session.
  const sftp::Target target{"127.0.0.1", sshd->port, sshd->user, sshd->password, std::nullopt};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.agent);
    // On a thread of its own, so that a read stuck on the FIFO shows as a wait that runs out. The
    // references it captures stay valid because its result is collected in the same round of the
    // loop.
    auto reading = std::async(std::launch::async, [&] {
      return g.call("cli_read_session_ssh", {{"agent", c.agent},
                                             {"path", "/srv/app"},
                                             {"sessionId", c.id},
                                             {"host", "127.0.0.1"},
                                             {"port", sshd->port},
                                             {"username", sshd->user},
                                             {"password", sshd->password}});
    });
    // The callback does nothing: being able to open SFTP while the read is under way is the whole
    // check.
    auto listing = std::async(std::launch::async, [&] {
      return sftp::use_sftp(*held, target, [](const sftp::Sftp&) { return Result<void>{}; });
    });
    // Waited for first, so that a read holding up the session shows here as the SFTP use not
    // finishing.
    ASSERT_EQ(listing.wait_for(kEventBound), std::future_status::ready);
    EXPECT_TRUE(listing.get());
    ASSERT_EQ(reading.wait_for(kEventBound), std::future_status::ready);
    const auto page = reading.get();
    if (c.error) {
      ASSERT_FALSE(page);
      EXPECT_NE(page.error().find(c.error), std::string::npos) << page.error();
    } else {
      ASSERT_TRUE(page) << page.error();
      EXPECT_EQ(page->at("messages"), Json::array());
    }
    // No process of the host holds the FIFO open to read it.
    const int w = ::open(c.fifo.c_str(), O_WRONLY | O_NONBLOCK);
    EXPECT_EQ(w, -1);
    // Opening a FIFO for writing without blocking fails with ENXIO when nobody has it open for
    // reading; a reader left behind would make the open succeed.
    EXPECT_EQ(errno, ENXIO);
    if (w >= 0) ::close(w);
  }
  // A store whose write-ahead log is a FIFO is passed over by the listing, as if absent.
  fs::remove(db);
  write(".local/share/opencode/opencode.db", "");
  ASSERT_EQ(::mkfifo((db.string() + "-wal").c_str(), 0644), 0);
  own();
  auto listed = std::async(std::launch::async, [&] {
    return g.call("cli_list_sessions_ssh", {{"agent", "opencode"},
                                            {"path", "/srv/app"},
                                            {"host", "127.0.0.1"},
                                            {"port", sshd->port},
                                            {"username", sshd->user},
                                            {"password", sshd->password}});
  });
  ASSERT_EQ(listed.wait_for(kEventBound), std::future_status::ready);
  const auto sessions = listed.get();
  ASSERT_TRUE(sessions) << sessions.error();
  // Passed over means a successful empty list, not the error the read of a FIFO store gave.
  EXPECT_EQ(*sessions, Json::array());
  const int w = ::open((db.string() + "-wal").c_str(), O_WRONLY | O_NONBLOCK);
  // Same check as above: a successful open would mean that some process still reads the log.
  EXPECT_EQ(w, -1);
  if (w >= 0) ::close(w);
  // The database is among these paths, so the empty file made in its place goes as well.
  for (const auto& c : cases) fs::remove(c.fifo);
  fs::remove(db.string() + "-wal");
}

// Adds rows to the golden store to check how the host's page is put together from two generations
// of tables, where its size limit falls, and how it continues with a skip. The local reader serves
// as the reference for most pages.
TEST_F(SshSessions, OpencodeTranscriptSections) {
  const auto db = sshd->home / ".local/share/opencode/opencode.db";
  auto made = run_program({"/bin/sh", "-c",
                           "mkdir -p '" + db.parent_path().string() + "' && sqlite3 '" + db.string() + "' < '" +
                               VELKOR_GOLDEN_DIR "/opencode-store.sql'"});
  ASSERT_EQ(made.status, 0) << made.output;
  // ses_mix: a message row and a second-generation row of the same id, a tool-only answer, a
  // TOKENS model of "/" only. ses_long: 400 messages of 30,000 characters each.
  std::string sql =
      "INSERT INTO message VALUES ('mx_1','ses_mix',1700000001000,1700000001000,'{\"role\":\"user\"}');\n"
      "INSERT INTO part VALUES ('px_1','mx_1','ses_mix',1700000001000,1700000001000,'{\"type\":\"text\",\"text\":\" "
      "first \"}');\n"
      "INSERT INTO part VALUES "
      "('px_2','mx_1','ses_mix',1700000001001,1700000001001,'{\"type\":\"text\",\"text\":\"second\"}');\n"
      "INSERT INTO message VALUES "
      "('mx_2','ses_mix',1700000002000,1700000002000,'{\"role\":\"assistant\",\"tokens\":{\"input\":5}}');\n"
      "INSERT INTO part VALUES "
      "('px_3','mx_2','ses_mix',1700000002000,1700000002000,'{\"type\":\"tool\",\"tool\":\"bash\"}');\n"
      "INSERT INTO session_message VALUES ('mx_1','ses_mix','user',1,1700000001000,'{\"text\":\"from v2, hidden\"}');\n"
      "INSERT INTO session_message VALUES ('sx_2','ses_mix','user',2,1700000003000,'{\"text\":\"v2 "
      "shown\",\"time\":{\"created\":1700000003000}}');\n"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<400) "
      "INSERT INTO message SELECT 'ml_'||printf('%03d',i),'ses_long',1700000000000+i*1000,0,'{\"role\":\"user\"}' FROM "
      "n;\n"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<400) "
      "INSERT INTO part SELECT 'pl_'||i,'ml_'||printf('%03d',i),'ses_long',1700000000000+i*1000,0,"
      "json_object('type','text','text','t'||i||' '||replace(hex(zeroblob(15000)),'0','x')) FROM n;\n";
  const auto file = write("mix.sql", sql);
  auto r = run_program({"/bin/sh", "-c", "sqlite3 '" + db.string() + "' < '" + file.string() + "'"});
  ASSERT_EQ(r.status, 0) << r.output;
  own();

  // The folder is empty on purpose: an OpenCode transcript is found by its session id alone, while
  // a Claude read needs the folder to find the file.
  auto mix = read("opencode", "", "ses_mix");
  ASSERT_TRUE(mix) << mix.error();
  auto m = mix->at("messages");
  ASSERT_FALSE(m.empty());
  // Last, the host's record of the session's newest tokens.
  EXPECT_EQ(m.back().at("kind"), "usage");
  // The tokens of mx_2, the session's only message that records any.
  EXPECT_EQ(m.back().at("content"), R"({"input":5})");
  EXPECT_FALSE(m.back().contains("model"));
  // The local page has no such closing row, so it is taken off before the two are compared.
  m.erase(m.size() - 1);
  // The rest as this machine reads the same store: each text part, the tool-only answer's tool,
  // the second generation's row no message row shadows.
  std::vector<std::string> contents;
  // Joins tool and text into one string, so an ordinary message starts with a bare colon and the
  // bash call reads "run_command:" with nothing after it.
  for (const auto& msg : m) contents.push_back(msg.value("tool", "") + ":" + msg.at("content").get<std::string>());
  // The text " first " comes back trimmed, and the second-generation row mx_1 is missing because a
  // message row has the same id.
  EXPECT_EQ(contents, (std::vector<std::string>{":first", ":second", "run_command:", ":v2 shown"}));
  EXPECT_EQ(m, local_read("opencode", "", "ses_mix")["messages"]);

  {
    // ses_budget: four rows of 400,000 characters; counted from the newest, the third crosses
    // 1,048,576 and is still kept, the fourth is not.
    std::string budget;
    // Each text is the 3-character mark plus 200,000 zero bytes in hex, 400,003 characters. Two of
    // them make 800,006 and stay below the limit, three make 1,200,009 and cross it.
    for (int i = 1; i <= 4; ++i)
      budget += "INSERT INTO session_message VALUES ('sb_" + std::to_string(i) + "','ses_budget','user'," +
                std::to_string(i) + ",170000000" + std::to_string(i) + "000,json_object('text','b" + std::to_string(i) +
                " '||replace(hex(zeroblob(200000)),'0','y')));\n";
    const auto bf = write("budget.sql", budget);
    auto br = run_program({"/bin/sh", "-c", "sqlite3 '" + db.string() + "' < '" + bf.string() + "'"});
    ASSERT_EQ(br.status, 0) << br.output;
    own();
    auto page = read("opencode", "", "ses_budget");
    ASSERT_TRUE(page) << page.error();
    std::vector<std::string> heads;
    // The first two characters tell the rows apart, and a failure prints those instead of
    // megabytes of y.
    for (const auto& msg : page->at("messages")) heads.push_back(msg.at("content").get<std::string>().substr(0, 2));
    EXPECT_EQ(heads, (std::vector<std::string>{"b2", "b3", "b4"}));
  }
  auto v2 = read("opencode", "", "ses_v2");
  ASSERT_TRUE(v2) << v2.error();
  // The closing usage row does carry a model when the store names one, written as provider/model.
  EXPECT_EQ(v2->at("messages").back().at("model"), "openai/gpt-5");

  // A page says older messages exist, as it does here.
  for (const auto& [skip, first, last, more] : {std::tuple{0, 51, 400, true}, std::tuple{350, 1, 50, false}}) {
    SCOPED_TRACE(skip);
    // The name build reads the OpenCode store too.
    auto page = read("build", "", "ses_long", skip);
    ASSERT_TRUE(page) << page.error();
    const auto here = local_read("build", "", "ses_long", skip);
    EXPECT_EQ(page->at("messages"), here.at("messages"));
    EXPECT_EQ(page->at("has_more"), here.at("has_more"));
    const auto& msgs = page->at("messages");
    // Messages 51 to 400 make a page of 350, and skipping those leaves messages 1 to 50.
    ASSERT_EQ(msgs.size(), static_cast<std::size_t>(last - first + 1));
    // The space after the number matters: without it "t1" would also match t10 or t100.
    EXPECT_TRUE(msgs.front().at("content").get<std::string>().starts_with("t" + std::to_string(first) + " "));
    EXPECT_TRUE(msgs.back().at("content").get<std::string>().starts_with("t" + std::to_string(last) + " "));
    EXPECT_EQ(page->at("has_more"), more);
    // The second page has nothing older yet still counts as truncated, because the skipped newer
    // messages are not in it.
    EXPECT_EQ(page->at("truncated"), skip > 0 || more);
  }
}

// A stand-in Ollama server: every /api/show answers one context length and is counted.
class OllamaStub {
 public:
  // Starts the server and returns once it answers or the tries run out: at most 100 of them, 50 ms
  // apart.
  OllamaStub() : port_(free_port()) {
    // Each request's path is appended to the file before the answer is sent, so a client that has
    // its answer can rely on being counted.
    const std::string script =
        "import http.server,sys\n"
        "class H(http.server.BaseHTTPRequestHandler):\n"
        "  def do_POST(self):\n"
        "    n=int(self.headers.get('Content-Length','0')); self.rfile.read(n)\n"
        "    open(sys.argv[2],'a').write(self.path+'\\n')\n"
        "    b=b'{\"model_info\":{\"qwen3.context_length\":40960}}'\n"
        "    self.send_response(200); self.send_header('Content-Length',str(len(b))); self.end_headers(); "
        "self.wfile.write(b)\n"
        "  def log_message(self,*a): pass\n"
        "http.server.HTTPServer(('127.0.0.1',int(sys.argv[1])),H).serve_forever()\n";
    write_file(dir_.path() / "stub.py", script);
    pid_ =
        spawn({"/usr/bin/python3", (dir_.path() / "stub.py").string(), std::to_string(port_), requests_file().string()},
              {}, -1, -1);
    for (int i = 0; i < 100 && !fs::exists(requests_file()); ++i) {
      auto r =
          run_program({"/usr/bin/curl", "-s", "-X", "POST", "http://127.0.0.1:" + std::to_string(port_) + "/ready"});
      // curl ends with 0 once the server has answered; while nothing listens on the port yet it
      // fails, and the loop waits.
      if (r.status == 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // The /ready requests are forgotten. The server opens the file anew for each request, so it
    // comes back with the next one.
    fs::remove(requests_file());
  }
  // The child is stopped before the members are destroyed, so the folder with its script and
  // request file is not removed under a running server.
  ~OllamaStub() { stop_child(pid_); }
  std::uint16_t port() const { return port_; }
  // Counts the /api/show lines only. No file yet means no request so far and gives 0.
  int requests() const {
    std::ifstream in(requests_file());
    std::string line;
    int n = 0;
    while (std::getline(in, line)) n += line == "/api/show";
    return n;
  }

 private:
  fs::path requests_file() const { return dir_.path() / "requests"; }
  TempDir dir_;
  std::uint16_t port_;
  pid_t pid_ = -1;
};

// Follows one host through several states: no tools or settings at all, tools that give full
// details, a plain listing whose context sizes come from three other sources, and last a port
// nobody listens on. The stub server and a clock the test moves by hand show when Ollama is asked.
TEST_F(SshSessions, ModelListsOfTheHost) {
  const auto bin = sshd->home / ".local/bin";
  // SetUp clears the session stores only, so tools, caches and settings left by an earlier run are
  // removed here.
  fs::remove_all(bin);
  fs::remove_all(sshd->home / ".cache");
  fs::remove_all(sshd->home / ".ollama");
  fs::remove_all(sshd->home / ".config/opencode");
  // Puts a shell script in the account's ~/.local/bin in place of the real tool. It replaces an
  // earlier one of the same name, and the file needs the execute bits to be run.
  const auto fake = [&](const std::string& name, const std::string& body) {
    write(".local/bin/" + name, "#!/bin/sh\n" + body);
    fs::permissions(bin / name, fs::perms(0755));
  };
  // Port 0 stands for the fixture's sshd; the last part passes a closed port instead.
  const auto models = [&](const std::string& agent, std::uint16_t port = 0) {
    return f.call("cli_list_local_models_ssh", {{"agent", agent},
                                                {"host", "127.0.0.1"},
                                                {"port", port ? port : sshd->port},
                                                {"username", sshd->user},
                                                {"password", sshd->password}});
  };
  // Turns a failure into a string value, so that a mismatch prints the reason.
  const auto ok = [](const Result<Json>& r) { return r ? *r : Json("failed: " + r.error()); };
  // A failed call gives an empty list here, so where that could pass for a real answer the result
  // is asserted first.
  const auto ids = [](const Result<Json>& r) {
    std::vector<std::string> out;
    if (r)
      for (const auto& m : *r) out.push_back(m.at("id").get<std::string>());
    return out;
  };
  OllamaStub ollama;
  auto at = std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::now());
  // The cache is shared by the whole process, so the function holds the clock through a shared
  // pointer and stays valid even if an assertion ends the test early.
  engine::ollama_context_cache().now = [at] { return *at; };
  // The host is this machine, so the stub's port on it takes the place of Ollama's.
  engine::ollama_context_cache().ollama_port = ollama.port();
  own();

  // No opencode, no agy, no settings on the host.
  EXPECT_EQ(ok(models("opencode")), Json::array());
  EXPECT_EQ(ids(models("agy")), ids(engine::to_json(engine::fallback_agy_models())));
  // Also rules out that the two lists compared above were equal because both were empty.
  EXPECT_EQ(ids(models("agy")).size(), 6u);
  EXPECT_EQ(ok(models("claude")), Json::array());

  // Prints the model's id on one line and its details as JSON on the next, and only when the
  // second argument is --verbose.
  fake("opencode",
       "[ \"$2\" = --verbose ] && printf '%s\\n' anthropic/claude-sonnet-4 "
       "'{\"name\":\"Claude Sonnet 4\",\"providerID\":\"anthropic\",\"limit\":{\"context\":200000}}'\n");
  // The first line is a header, and the model row is split by a tab; only gemini-x may appear in
  // the list.
  fake("agy", "[ \"$1\" = models ] && printf 'Model ID  Display Name\\ngemini-x\\tGemini X\\n'\n");
  // Two settings name the same model, so the list below holds it once, first and marked as
  // current, followed by h.
  write(
      ".claude/settings.json",
      R"({"env":{"ANTHROPIC_MODEL":"claude-opus-4","ANTHROPIC_DEFAULT_SONNET_MODEL":"claude-opus-4","ANTHROPIC_DEFAULT_HAIKU_MODEL":"h"}})");
  own();
  auto verbose = models("build");
  ASSERT_TRUE(verbose) << verbose.error();
  ASSERT_EQ(verbose->size(), 1u);
  EXPECT_EQ(verbose->at(0).at("context_limit"), 200000);
  EXPECT_EQ(ids(models("antigravity")), std::vector<std::string>{"gemini-x"});
  auto claude = models("claude");
  ASSERT_TRUE(claude) << claude.error();
  EXPECT_EQ(ids(claude), (std::vector<std::string>{"claude-opus-4", "h"}));
  EXPECT_EQ(claude->at(0).at("name"), "claude-opus-4 (Current)");

  // The plain listing, sized by the model cache, Ollama's configuration and the host's server.
  fake("opencode",
       "[ \"$2\" = --verbose ] && exit 0\nprintf '%s\\n' anthropic/claude-sonnet-4 ollama/qwen3:14b ollama/llama3\n");
  write(".cache/opencode/models.json", R"({"anthropic":{"models":{"claude-sonnet-4":{"limit":{"context":200000}}}}})");
  // llama3 gets its size from this file and Claude's from the model cache above; only qwen3:14b is
  // left for the server to answer.
  write(".ollama/config.json", R"({"models":{"llama3":{"num_ctx":8192}}})");
  own();
  // A model without a limit is kept with a null value, so it cannot be mistaken for one that is
  // missing from the list.
  const auto limits = [&](const Result<Json>& r) {
    std::map<std::string, Json> out;
    if (r)
      for (const auto& m : *r) out[m.at("id")] = m.value("context_limit", Json());
    return out;
  };
  const std::map<std::string, Json> want = {
      {"anthropic/claude-sonnet-4", 200000}, {"ollama/qwen3:14b", 40960}, {"ollama/llama3", 8192}};
  auto plain = models("opencode");
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_EQ(limits(plain), want);
  // One model needed the server, so one request was sent.
  EXPECT_EQ(ollama.requests(), 1);
  *at += std::chrono::seconds(599);
  EXPECT_EQ(limits(models("opencode")), want);
  // After 599 seconds the remembered size still serves.
  EXPECT_EQ(ollama.requests(), 1);
  *at += std::chrono::seconds(1);
  EXPECT_EQ(limits(models("opencode")), want);
  // At 600 seconds it no longer does, so an answer is kept for less than 600 seconds.
  EXPECT_EQ(ollama.requests(), 2);

  // Nothing is sent for a list without names.
  const engine::RemoteTarget target{"127.0.0.1", sshd->port, sshd->user, sshd->password, std::nullopt};
  sftp::SftpState other;
  // A new cache and a new state, so neither a remembered size nor an open session could hide a
  // request.
  EXPECT_TRUE(engine::OllamaContextCache().fetch(other, target, {}).empty());
  EXPECT_EQ(ollama.requests(), 2);
  // Nor for an Ollama model whose id names none, once the cache is stale.
  fake("opencode",
       "[ \"$2\" = --verbose ] && printf '%s\\n' ollama/ '{\"name\":\"Bare\",\"providerID\":\"ollama\"}'\n");
  // The script was written anew and has to be given to the account again.
  own();
  *at += std::chrono::seconds(601);
  auto bare = models("opencode");
  ASSERT_TRUE(bare) << bare.error();
  // The model stays in the list; it merely has no name to ask a size for.
  EXPECT_EQ(ids(bare), std::vector<std::string>{"ollama/"});
  EXPECT_EQ(ollama.requests(), 2);

  // Copilot's list is its own, on a host that can be reached.
  EXPECT_EQ(ids(models("Copilot")).size(), 7u);
  // A host that cannot be reached is no host without models: every agent answers the
  // connection's failure, those whose list needs nothing of the host too.
  const auto refused = free_port();
  // A state without sessions, so the attempt below really connects and gives the failure text the
  // commands are measured against.
  sftp::SftpState fresh;
  const auto reached = fresh.get_ssh_session({"127.0.0.1", refused, sshd->user, sshd->password, std::nullopt});
  ASSERT_FALSE(reached);
  EXPECT_NE(reached.error().find("refused"), std::string::npos) << reached.error();
  for (const char* agent :
       {"claude", "codex", "opencode", "build", "cline", "copilot", "agy", "antigravity", "gemini", "nobody"}) {
    SCOPED_TRACE(agent);
    auto failed = models(agent, refused);
    ASSERT_FALSE(failed) << failed->dump();
    // The whole text must be equal, so no agent may answer its built-in list or words of its own,
    // not even the unknown name nobody.
    EXPECT_EQ(failed.error(), reached.error());
  }
  // Clock and port belong to the process-wide cache and would otherwise reach the tests that
  // follow; 11434 is Ollama's usual port.
  engine::ollama_context_cache().now = [] { return std::chrono::steady_clock::now(); };
  engine::ollama_context_cache().ollama_port = 11434;
}

// The name is what stands between the first slash and the next, so ollama/a/b gives a. No slash,
// or nothing after it, gives no name.
TEST(SshModels, OllamaNameIsTheIdsSecondPart) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {{"ollama/qwen3:14b", "qwen3:14b"},
                                                                                 {"ollama/a/b", "a"},
                                                                                 {"qwen3", std::nullopt},
                                                                                 {"ollama/", std::nullopt},
                                                                                 {"", std::nullopt}};
  for (const auto& [id, want] : cases) {
    engine::LocalCliModel m;
    m.id = id;
    // Set for each case, so a missing name can only come from the form of the id.
    m.provider = "ollama";
    const auto got = engine::ollama_name(m);
    // Copied into a string so that both sides of the comparison have the same type.
    EXPECT_EQ(got ? std::optional<std::string>(std::string(*got)) : std::nullopt, want) << id;
  }
}

// An agent without a listing gets a script that ends at once with success, and a folder name is
// made fit for SQL inside a double-quoted shell string.
TEST(SshListScripts, UnknownAgentRunsNothing) {
  EXPECT_EQ(engine::ssh_list_script("cline", "/srv"), Result<std::string>(std::string("exit 0")));
  // The single quote is doubled for SQL; the dollar sign, backtick, double quote and backslash
  // each get a backslash, since the shell would act on them even inside double quotes.
  EXPECT_EQ(engine::ssh_sql_folder("a'b$c`d\"e\\f"), "a''b\\$c\\`d\\\"e\\\\f");
}

}  // namespace
}  // namespace velkor::test
