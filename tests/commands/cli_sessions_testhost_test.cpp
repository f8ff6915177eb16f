// The history panel's listing and reading as the interface reaches them: a page of
// velkor-testhost, whose HOME is a folder of agent stores built for the test.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>
#include <sys/resource.h>

#include <cstdlib>
#include <fstream>

#include "platform/testhost_client.h"
#include "support/agent_home.h"

namespace velkor {
namespace {

using test::AgentHome;

// Drives a velkor-testhost process over its WebSocket and checks what a page gets back when it
// lists sessions, reads a transcript or changes an auto-approve flag. Each test fills an AgentHome
// before the host starts, connects to /ipc with the port and token the host itself reports, then
// sends named calls with JSON arguments. Long answers are compared with golden files as text,
// short ones by value. Each test ends by stopping the host with SIGTERM and checking that the stop
// succeeded.
TEST(HistoryThroughTesthost, SessionsOfEachAgentAndATranscript) {
  AgentHome home;
  home.claude_project();
  // The Codex listing below expects the id def, which is the end of this file's name after its
  // time stamp.
  home.copy("codex-turn.jsonl", ".codex/sessions/2025/06/02/rollout-2025-06-02T08-00-00-def.jsonl");
  home.cline_session("task-1", "/srv/app", 1700000100);
  // Newer than task-1 but run in another folder: the Cline listing for /srv/app expects task-1
  // alone, so a lister that ignored the folder would fail.
  home.cline_session("task-2", "/elsewhere", 1700000200);
  test::TempDir config;
  auto host = test::HostProcess::start(VELKOR_TESTHOST_BIN, {}, config.path());
  ASSERT_TRUE(host) << host.error();
  auto ws = test::WsClient::connect((*host)->port(), "/ipc?token=" + (*host)->token());
  ASSERT_TRUE(ws) << ws.error();
  auto& page = **ws;

  auto claude = page.call("cli_list_sessions", {{"agent", "Claude"}, {"path", "/srv/app"}});
  ASSERT_TRUE(claude) << claude.error();
  // Text is compared, not values, so key order and number form count too; the newline is added
  // because the golden file ends with one.
  EXPECT_EQ(claude->dump(1) + "\n",
            test::read_file(std::filesystem::path(VELKOR_GOLDEN_DIR) / "claude-list.golden.json"));

  auto codex = page.call("cli_list_sessions", {{"agent", "Codex"}, {"path", "/work/app"}});
  ASSERT_TRUE(codex) << codex.error();
  // Asserted rather than expected, because the next check indexes element 0.
  ASSERT_EQ(codex->size(), 1u) << *codex;
  EXPECT_EQ((*codex)[0]["id"], "def");

  auto cline = page.call("cli_list_sessions", {{"agent", "cline"}, {"path", "/srv/app"}});
  ASSERT_TRUE(cline) << cline.error();
  // Compared by value: an integer 1700000100 would equal 1700000100.0 here, unlike in the golden
  // comparisons.
  EXPECT_EQ(*cline, Json::parse(R"([{"id":"task-1","title":"Fix the tests","updated_at":1700000100.0}])"));

  // An agent with no sessions answers an empty array, neither null nor an error.
  auto gemini = page.call("cli_list_sessions", {{"agent", "gemini"}, {"path", "/srv/app"}});
  ASSERT_TRUE(gemini) << gemini.error();
  EXPECT_EQ(*gemini, Json::array());

  // The id carries the cli: prefix twice and must still reach session t25.
  auto read = page.call("cli_read_session", {{"agent", "claude"}, {"path", "/srv/app"}, {"sessionId", "cli:cli:t25"}});
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ((*read)["messages"].size(), 2u) << *read;
  EXPECT_EQ((*read)["messages"][1]["content"], "How do I deploy?");
  // With the prefix taken off nothing is left of this id, so the call is refused.
  auto refused = page.call("cli_read_session", {{"agent", "claude"}, {"path", "/srv/app"}, {"sessionId", "cli:"}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Invalid session id");

  auto status = (*host)->stop(SIGTERM);
  ASSERT_TRUE(status) << status.error();
}

// The page's answer against its golden file; VELKOR_WRITE_GOLDENS=1 rewrites the file for review.
void expect_golden(const Json& answer, const std::string& name) {
  const auto path = std::filesystem::path(VELKOR_GOLDEN_DIR) / name;
  const std::string text = answer.dump(1) + "\n";
  // Only the exact value 1 rewrites. The write comes before the read below, so a rewriting run
  // compares the file with itself and passes.
  if (const char* w = std::getenv("VELKOR_WRITE_GOLDENS"); w && std::string(w) == "1") test::write_file(path, text);
  EXPECT_EQ(text, test::read_file(path)) << name;
}

// Owns a running host and the connection to it. Members go in reverse order, so the socket closes
// before its host is destroyed. A default-made Page holds null pointers, and call() must wait
// until one from open_page has been assigned.
struct Page {
  std::unique_ptr<test::HostProcess> host;
  std::unique_ptr<test::WsClient> ws;
  Result<Json> call(const std::string& name, Json args) { return ws->call(name, std::move(args)); }
};

// Throws instead of asserting, since a fatal gtest assertion can only be used in a function
// returning void. The caller keeps the config folder, and declares it before the Page so that it
// outlives the host.
Page open_page(const test::TempDir& config) {
  auto host = test::HostProcess::start(VELKOR_TESTHOST_BIN, {}, config.path());
  if (!host) throw std::runtime_error(host.error());
  auto ws = test::WsClient::connect((*host)->port(), "/ipc?token=" + (*host)->token());
  if (!ws) throw std::runtime_error(ws.error());
  return Page{std::move(*host), std::move(*ws)};
}

TEST(HistoryThroughTesthost, OpencodeCopilotAndAntigravityStores) {
  AgentHome home;
  home.opencode_store("opencode-store.sql");
  home.sql_store("copilot-store.sql", ".copilot/session-store.db");
  // This test writes an events file for cp-events only, so the page of cp-store has to come from
  // this database.
  home.copy("copilot-events.jsonl", ".copilot/session-state/cp-events/events.jsonl");
  home.sql_store("agy-summaries.sql", ".gemini/antigravity-cli/conversation_summaries.db");
  home.copy("agy-transcript.jsonl", ".gemini/antigravity-cli/brain/agy-native/.system_generated/logs/transcript.jsonl");
  // A project of two folders, and the default project's two.
  home.write(".gemini/config/projects/app.json", R"({"id":"p-app","name":"Web App","projectResources":{"resources":[
      {"folderUri":"file:///srv/app"},{"folderUri":"file:///srv/api"}]}})");
  // agy-opt runs in /opt/two, and the listing of /opt/one at the end must not show it, although
  // both folders belong to this project.
  home.write(".gemini/config/projects/cli.json", R"({"id":"default-cli-project","name":"CLI Project",
      "projectResources":{"resources":[{"folderUri":"file:///opt/one"},{"folderUri":"file:///opt/two"}]}})");
  home.write(".gemini/antigravity-cli/conversations/agy-api.db", "");
  home.write(".gemini/antigravity-cli/conversations/agy-opt.db", "");
  // Joining the conversations folder, the id ../x and .db leads to exactly this file, so a missing
  // file cannot be what decides about that index entry.
  home.write(".gemini/antigravity-cli/x.db", "");
  home.write(".config/tarnix/antigravity-sessions.json", Json::parse(R"({
      "agy-native":{"path":"/srv/app","title":"Health check","updated_at":1748858400.5,"model":"claude-sonnet-4-6","auto_approve":true},
      "agy-api":{"path":"/srv/api","title":"Same project","updated_at":1748800000},
      "agy-opt":{"path":"/opt/two","title":"Default project","updated_at":1748800000},
      "../x":{"path":"/srv/app","title":"Outside","updated_at":1748800000}})")
                                                             .dump(2));
  test::TempDir config;
  auto page = open_page(config);

  auto listed = [&](std::string agent, std::string path) {
    auto r = page.call("cli_list_sessions", {{"agent", agent}, {"path", path}});
    if (!r) throw std::runtime_error(r.error());
    return *r;
  };
  auto read = [&](std::string agent, std::string id) {
    auto r = page.call("cli_read_session", {{"agent", agent}, {"path", "/srv/app"}, {"sessionId", id}});
    if (!r) throw std::runtime_error(r.error());
    return *r;
  };
  expect_golden(listed("OpenCode", "/srv/app"), "opencode-list.golden.json");
  expect_golden(read("opencode", "ses_tool"), "opencode-page.golden.json");
  // The name plan is answered from the OpenCode store as well.
  expect_golden(read("plan", "ses_v2"), "opencode-v2-page.golden.json");
  // The trailing slash belongs to the case: the folder is the one written without it elsewhere.
  expect_golden(listed("copilot", "/srv/app/"), "copilot-list.golden.json");
  expect_golden(read("copilot", "cp-events"), "copilot-page.golden.json");
  expect_golden(read("copilot", "cp-store"), "copilot-store-page.golden.json");
  expect_golden(listed("antigravity", "/srv/app"), "agy-list.golden.json");
  expect_golden(read("antigravity", "agy-native"), "agy-page.golden.json");
  std::vector<std::string> ids;
  // Ids are gathered first so that a failure prints the sessions that should not be there.
  for (const auto& s : listed("antigravity", "/opt/one")) ids.push_back(s["id"]);
  EXPECT_EQ(ids, std::vector<std::string>{}) << "two folders of the default project are no one project";

  auto status = page.host->stop(SIGTERM);
  ASSERT_TRUE(status) << status.error();
}

// One host goes through a successful flip and then each way of failing: unknown session, damaged
// index, no index, index too large to write. After each failure the disk is compared with what was
// there before the call.
TEST(HistoryThroughTesthost, AutoApproveRewritesTheIndexOrSaysWhyNot) {
  AgentHome home;
  const auto index = home.home() / ".config/tarnix/antigravity-sessions.json";
  // Session b has a model and steps but no flag: flipping a must carry both through the rewrite
  // and must not give b a flag.
  const std::string small = Json::parse(R"({
      "a":{"path":"/w","title":"A","updated_at":1,"auto_approve":true},
      "b":{"path":"/w","title":"B","updated_at":2,"model":"m","steps":[{"kind":"user","content":"hi"}]}})")
                                .dump(2);
  home.write(".config/tarnix/antigravity-sessions.json", small);
  // The test host may write up to 256 KiB a file: an index larger than that cannot be replaced.
  // The signal is ignored so that the write fails with EFBIG rather than ending the host.
  test::TempDir config;
  ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit before {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
  struct rlimit bounded = before;
  // Only the soft limit is lowered, so the process may raise it again afterwards.
  bounded.rlim_cur = 256 * 1024;
  // A child inherits the limits in force when it is started, so this must come before open_page;
  // the running host keeps the bound after the test lifts its own.
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &bounded), 0);
  Page page;
  try {
    page = open_page(config);
  } catch (...) {
    ::setrlimit(RLIMIT_FSIZE, &before);
    // The limit is put back before the exception leaves, or later tests in this process would run
    // under it.
    throw;
  }
  // The test itself writes an index of more than 400 KiB further down, which the bound would stop.
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &before), 0);

  auto flipped = page.call("agy_set_session_auto_approve", {{"sessionId", "a"}, {"autoApprove", false}});
  ASSERT_TRUE(flipped) << flipped.error();
  // Success carries no data: the answer is null.
  EXPECT_EQ(*flipped, Json(nullptr));
  auto now = Json::parse(test::read_file(index));
  EXPECT_EQ(now["a"]["auto_approve"], false);
  EXPECT_EQ(now["b"]["model"], "m");
  EXPECT_EQ(now["b"]["steps"].size(), 1u);
  EXPECT_FALSE(now["b"].contains("auto_approve"));

  // What could not be written is an error that names the session and the reason, never a
  // success; the index stays byte for byte as it was.
  const std::string kept = test::read_file(index);
  auto unknown = page.call("agy_set_session_auto_approve", {{"sessionId", "nobody"}, {"autoApprove", true}});
  ASSERT_FALSE(unknown) << "a session not in the index answered success";
  EXPECT_EQ(
      unknown.error(),
      "Auto-approve not written for session nobody: it is not in the Antigravity session index " + index.string());
  EXPECT_EQ(test::read_file(index), kept);
  // Cut-off JSON, an array where an object belongs, and an entry whose path is a number. Each
  // replaces the one before, so each call meets one kind of damage.
  for (const std::string damaged : {"{\"a\": ", "[1,2]", "{\"a\":{\"path\":7}}"}) {
    test::write_file(index, damaged);
    auto refused = page.call("agy_set_session_auto_approve", {{"sessionId", "a"}, {"autoApprove", true}});
    ASSERT_FALSE(refused) << "a damaged index answered success: " << damaged;
    EXPECT_TRUE(refused.error().starts_with("Auto-approve not written for session a: the Antigravity session index " +
                                            index.string() + " cannot be read ("))
        << refused.error();
    // The reason in brackets varies with the damage, so only the text before it and the ending are
    // fixed.
    EXPECT_TRUE(refused.error().ends_with("; left as it was")) << refused.error();
    EXPECT_EQ(test::read_file(index), damaged);
  }
  std::filesystem::remove(index);
  auto none = page.call("agy_set_session_auto_approve", {{"sessionId", "a"}, {"autoApprove", true}});
  ASSERT_FALSE(none) << "no index at all answered success";
  EXPECT_EQ(none.error(), "Auto-approve not written for session a: no Antigravity session index at " + index.string() +
                              " (No such file or directory)");
  // The failed call must not have created an index either.
  EXPECT_FALSE(std::filesystem::exists(index));

  // Built from the saved text, because the file was removed above.
  Json big = Json::parse(kept);
  // 409,600 characters of title against the host's limit of 262,144 bytes.
  big["a"]["title"] = std::string(400 * 1024, 't');
  const std::string large = big.dump(2);
  test::write_file(index, large);
  auto failed = page.call("agy_set_session_auto_approve", {{"sessionId", "a"}, {"autoApprove", true}});
  ASSERT_FALSE(failed) << "a write past the size limit answered success";
  EXPECT_FALSE(failed.error().empty());
  // A host that wrote over the index in place would have cut it short before hitting the limit.
  EXPECT_EQ(test::read_file(index), large);

  auto status = page.host->stop(SIGTERM);
  ASSERT_TRUE(status) << status.error();
}

}  // namespace
}  // namespace velkor
