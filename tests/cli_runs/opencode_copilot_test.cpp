// Turns of the real OpenCode and Copilot CLI (installed by the set-up, pinned) through
// velkor-testhost, offline: the test moves into a network namespace of its own with only the
// loopback interface, where the scripted provider answers both through OpenAI's chat
// completions. What the page receives, what the stores then say and what the agents asked are
// checked together.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <regex>

#include "cli_runs/real_agent.h"
#include "platform/testhost_client.h"
#include "support/agent_home.h"
#include "support/offline_net.h"
#include "support/poll_until.h"
#include "support/proc.h"
#include "support/python_peer.h"

namespace velkor {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The chat requests the agent streamed, in order.
std::vector<Json> chat_requests(const fs::path& log) {
  std::vector<Json> out;
  for (auto& r : test::api_log_lines(log)) {
    if (r["url"].get<std::string>().find("/chat/completions") == std::string::npos) continue;
    auto body = Json::parse(r["body"].get<std::string>(), nullptr, false);
    if (body.is_object()) out.push_back(std::move(body));
  }
  return out;
}

std::int64_t now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

class RealAgents : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Before any thread exists: every process the test starts inherits the namespace.
    refused = test::enter_offline_namespace();
  }

  void SetUp() override {
    if (!refused.empty()) GTEST_SKIP() << "no network namespace of its own: " << refused;
    fs::create_directories(home.home() / ".local/bin");
    fs::create_symlink(VELKOR_OPENCODE, home.home() / ".local/bin/opencode");
    fs::create_symlink(VELKOR_COPILOT, home.home() / ".local/bin/copilot");
    fs::create_directories(work);
  }

  // Starts the scripted provider with `script`, then the host, whose agents inherit its address.
  void start(const std::string& script) {
    test::write_file(script_file, script);
    api = std::make_unique<test::ScriptPeer>(std::vector<std::string>{
        "/usr/bin/env", "node", VELKOR_FAKE_MESSAGES_API, "--script", script_file.string(), "--log", api_log.string()});
    ASSERT_NE(api->port, 0);
    copilot_url.emplace("COPILOT_PROVIDER_BASE_URL", (api->base() + "/v1").c_str());
    // OpenCode's custom provider, priced so that a session has a cost; written where the host's
    // configuration folder (inherited by the agent) and HOME would each lead OpenCode.
    const Json config = test::scripted_opencode_config(api->base());
    for (const fs::path& dir : {config_dir.path() / "opencode", home.home() / ".config/opencode"}) {
      fs::create_directories(dir);
      test::write_file(dir / "opencode.json", config.dump(2));
    }
    auto opened = test::open_listening_page(VELKOR_TESTHOST_BIN, config_dir.path(), host, page);
    ASSERT_TRUE(opened) << opened.error();
  }

  std::unique_ptr<test::WsClient> connect() {
    auto ws = test::WsClient::connect(host->port(), "/ipc?token=" + host->token() + "&label=main");
    EXPECT_TRUE(ws) << ws.error();
    return ws ? std::move(*ws) : nullptr;
  }

  void send_turn(std::uint64_t id, const Json& args) { test::send_turn(*page, args, id); }

  Result<Json> reply_of(std::uint64_t id, std::vector<Json>& events) { return test::turn_reply(*page, id, events); }

  Result<Json> turn(std::uint64_t id, const Json& args, std::vector<Json>& events) {
    send_turn(id, args);
    return reply_of(id, events);
  }

  static std::string answer_of(const Json& reply) {
    std::string last;
    for (const auto& step : reply)
      if (step["kind"] == "assistant") last = step["content"].get<std::string>();
    return last;
  }

  static inline std::string refused;
  test::AgentHome home;
  test::TempDir tmp;
  test::TempDir config_dir;
  fs::path work = home.home() / "repo";
  fs::path script_file = tmp.path() / "script.json";
  fs::path api_log = tmp.path() / "api.log";
  test::ScopedEnv path{"PATH", "/usr/bin:/bin"};
  test::ScopedEnv data_home{"XDG_DATA_HOME", (home.home() / ".local/share").c_str()};
  test::ScopedEnv cache_home{"XDG_CACHE_HOME", (home.home() / ".cache").c_str()};
  test::ScopedEnv no_update{"OPENCODE_DISABLE_AUTOUPDATE", "1"};
  test::ScopedEnv no_models{"OPENCODE_DISABLE_MODELS_FETCH", "1"};
  test::ScopedEnv offline{"COPILOT_OFFLINE", "true"};
  test::ScopedEnv provider{"COPILOT_PROVIDER_TYPE", "openai"};
  test::ScopedEnv copilot_model{"COPILOT_MODEL", "gpt-4.1"};
  test::ScopedEnv copilot_update{"COPILOT_AUTO_UPDATE", "false"};
  std::optional<test::ScopedEnv> copilot_url;
  std::unique_ptr<test::ScriptPeer> api;
  std::unique_ptr<test::HostProcess> host;
  std::unique_ptr<test::WsClient> page;
};

// A Copilot turn with a bash call: its steps, the session its closing line names as the
// "session" event, and a second turn that resumes that session.
TEST_F(RealAgents, CopilotTurnAnswersItsStepsAndASecondTurnResumesItsSession) {
  start(R"([
    {"match": "chat_tools", "marker": "ZEBRA", "blocks": [{"text": "Running it."}, {"tool_use": {"name": "bash", "input": {"command": "echo tool-output-42", "description": "Print a marker"}}}]},
    {"match": "chat_tool_result", "blocks": [{"text": "The command printed tool-output-42.", "chunks": 3}]},
    {"match": "chat_tools", "marker": "AGAIN", "blocks": [{"text": "Second answer."}]}
  ])");
  std::vector<Json> events;
  auto reply = turn(
      9001, {{"requestId", "cp-1"}, {"agent", "copilot"}, {"path", work.string()}, {"message", "Run the marker ZEBRA"}},
      events);
  ASSERT_TRUE(reply) << reply.error();

  std::optional<std::string> session;
  for (const auto& e : events)
    if (e["op"] == "session" && e["sessionId"].is_string()) session = e["sessionId"].get<std::string>();
  ASSERT_TRUE(session) << Json(events).dump(1);
  EXPECT_EQ(events.back()["op"], "done");
  EXPECT_EQ(events.back()["sessionId"], *session);

  std::optional<std::size_t> tool_start, tool_end;
  for (std::size_t i = 0; i < events.size(); ++i) {
    const auto& e = events[i];
    if (e["kind"] == "tool" && e["op"] == "start" && !tool_start) tool_start = i;
    if (e["kind"] == "tool" && e["op"] == "end") {
      tool_end = i;
      EXPECT_EQ(e["success"], true) << e;
      // The shell's own closing marker is no part of what the command printed.
      EXPECT_EQ(e["output"], "tool-output-42\n") << e;
    }
  }
  ASSERT_TRUE(tool_start && tool_end) << Json(events).dump(1);
  EXPECT_LT(*tool_start, *tool_end);
  EXPECT_EQ(answer_of(*reply), "The command printed tool-output-42.") << reply->dump(1);

  std::vector<Json> second_events;
  auto second = turn(9002,
                     {{"requestId", "cp-2"},
                      {"agent", "copilot"},
                      {"path", work.string()},
                      {"message", "AGAIN please"},
                      {"sessionId", *session}},
                     second_events);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(answer_of(*second), "Second answer.") << second->dump(1);
  EXPECT_EQ(second_events.front()["op"], "session");
  EXPECT_EQ(second_events.front()["sessionId"], *session);
  // The resumed conversation holds the first turn: the model is asked with it.
  const auto asked = chat_requests(api_log);
  ASSERT_FALSE(asked.empty());
  const std::string last = asked.back()["messages"].dump();
  EXPECT_NE(last.find("AGAIN please"), std::string::npos);
  EXPECT_NE(last.find("tool-output-42"), std::string::npos) << last.substr(0, 2000);

  auto status = host->stop(SIGTERM);
  ASSERT_TRUE(status) << status.error();
}

// A session OpenCode recorded in a subfolder of its repository, continued from the repository's
// folder (as the listing of that folder shows it), ends with its answer.
TEST_F(RealAgents, OpencodeSessionOfASubfolderContinuesFromItsRepository) {
  start(R"([
    {"match": "chat_tools", "marker": "FIRST", "blocks": [{"text": "First answer."}]},
    {"match": "chat_tools", "marker": "SECOND", "blocks": [{"text": "Second answer."}]}
  ])");
  const fs::path sub = work / "sub";
  fs::create_directories(sub);
  ASSERT_EQ(std::system(("git -C '" + work.string() + "' init -q && git -C '" + work.string() +
                         "' -c user.name=t -c user.email=t@t commit -q --allow-empty -m init")
                            .c_str()),
            0);
  std::vector<Json> events;
  auto first = turn(9101,
                    {{"requestId", "oc-1"},
                     {"agent", "opencode"},
                     {"path", sub.string()},
                     {"message", "FIRST go"},
                     {"modelId", "fake/scripted"}},
                    events);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(answer_of(*first), "First answer.");

  auto listed = page->call("cli_list_sessions", {{"agent", "opencode"}, {"path", work.string()}});
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_EQ(listed->size(), 1u) << listed->dump();
  const std::string id = (*listed)[0]["id"];

  events.clear();
  const auto started = std::chrono::steady_clock::now();
  auto second = turn(9102,
                     {{"requestId", "oc-2"},
                      {"agent", "opencode"},
                      {"path", work.string()},
                      {"message", "SECOND go"},
                      {"sessionId", id},
                      {"modelId", "fake/scripted"}},
                     events);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(answer_of(*second), "Second answer.") << second->dump(1);
  // Not the stall bound's end: the program itself ended the turn.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 100s);

  auto status = host->stop(SIGTERM);
  ASSERT_TRUE(status) << status.error();
}

// What the tables OpenCode writes show of a session: running during a slow tool call, its
// finished turn, its cost in the listing and the figures of its messages; and each tool part's
// events come once, under the part's own id.
TEST_F(RealAgents, OpencodeSessionShowsRunningFinishedCostAndFigures) {
  const fs::path go = tmp.path() / "go";
  const std::string command =
      "for i in $(seq 1 1200); do [ -e '" + go.string() + "' ] && break; sleep 0.1; done; echo slow-done";
  start(
      Json::array(
          {Json{{"match", "chat_tools"},
                {"marker", "SLOW"},
                {"blocks",
                 Json::array({Json{
                     {"tool_use", {{"name", "bash"}, {"input", {{"command", command}, {"description", "Wait"}}}}}}})}},
           Json{{"match", "chat_tool_result"}, {"blocks", Json::array({Json{{"text", "Slow tool finished."}}})}}})
          .dump());
  const std::int64_t since = now_ms();
  send_turn(9201, {{"requestId", "oc-slow"},
                   {"agent", "opencode"},
                   {"path", work.string()},
                   {"message", "SLOW please"},
                   {"modelId", "fake/scripted"}});
  auto other = connect();
  ASSERT_TRUE(other);
  Json running_row;
  EXPECT_TRUE(test::poll_until(
      [&] {
        auto listed = other->call("cli_list_sessions", {{"agent", "opencode"}, {"path", work.string()}});
        if (!listed || listed->empty()) return false;
        running_row = (*listed)[0];
        return running_row.value("running", false);
      },
      test::kEventBound))
      << running_row.dump();
  test::write_file(go, "");
  std::vector<Json> events;
  auto reply = reply_of(9201, events);
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(answer_of(*reply), "Slow tool finished.");
  std::string id;
  for (const auto& e : events)
    if (e["op"] == "session") id = e["sessionId"].get<std::string>();
  ASSERT_FALSE(id.empty());

  // One start and one end per tool part, each under the part's own id.
  std::map<std::string, std::pair<int, int>> per_part;
  for (const auto& e : events) {
    if (e["kind"] != "tool") continue;
    auto& [starts, ends] = per_part[e["partId"].get<std::string>()];
    (e["op"] == "start" ? starts : ends) += 1;
  }
  ASSERT_EQ(per_part.size(), 1u) << Json(events).dump(1);
  EXPECT_TRUE(per_part.begin()->first.starts_with("prt_")) << per_part.begin()->first;
  EXPECT_EQ(per_part.begin()->second.second, 1);

  auto finished = other->call("cli_finished_turn", {{"sessionId", id}, {"sinceMs", since}});
  ASSERT_TRUE(finished) << finished.error();
  EXPECT_EQ(*finished, true);
  auto listed = other->call("cli_list_sessions", {{"agent", "opencode"}, {"path", work.string()}});
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_GT((*listed)[0].value("cost", 0.0), 0.0) << listed->dump();
  EXPECT_FALSE((*listed)[0].value("running", false));

  auto read = other->call("cli_read_session", {{"agent", "opencode"}, {"path", work.string()}, {"sessionId", id}});
  ASSERT_TRUE(read) << read.error();
  Json stats;
  for (const auto& m : (*read)["messages"])
    if (m.contains("stats")) stats = m["stats"];
  ASSERT_TRUE(stats.is_object()) << read->dump(1);
  EXPECT_GT(stats.value("tokens_in", 0), 0) << stats;
  EXPECT_GT(stats.value("tokens_out", 0), 0) << stats;
  EXPECT_GT(stats.value("cost", 0.0), 0.0) << stats;

  auto status = host->stop(SIGTERM);
  ASSERT_TRUE(status) << status.error();
}

// A host killed while a real OpenCode turn runs a slow tool: the agent, its helpers and the
// tool's command end with it.
TEST_F(RealAgents, AHostKilledDuringAnOpencodeTurnLeavesNothingRunning) {
  const std::string command = "sleep 97; echo late";
  start(
      Json::array(
          {Json{{"match", "chat_tools"},
                {"marker", "SLOW"},
                {"blocks",
                 Json::array({Json{
                     {"tool_use", {{"name", "bash"}, {"input", {{"command", command}, {"description", "Wait"}}}}}}})}}})
          .dump());
  send_turn(9401, {{"requestId", "oc-kill"},
                   {"agent", "opencode"},
                   {"path", work.string()},
                   {"message", "SLOW please"},
                   {"modelId", "fake/scripted"}});
  // What runs in the repository's folder: the agent, what it started, and the tool's command.
  auto in_work = [&] {
    std::vector<pid_t> out;
    for (const auto& p : test::all_proc_stats()) {
      if (p.state == 'Z') continue;
      std::error_code ec;
      if (fs::read_symlink("/proc/" + std::to_string(p.pid) + "/cwd", ec) == work) out.push_back(p.pid);
    }
    return out;
  };
  auto tool_running = [&] {
    for (pid_t p : in_work())
      if (test::command_line(p).starts_with("sleep 97")) return true;
    return false;
  };
  ASSERT_TRUE(test::poll_until(tool_running, test::kEventBound));
  ASSERT_GE(in_work().size(), 2u);
  struct Leftovers {
    std::function<std::vector<pid_t>()> find;
    ~Leftovers() {
      for (pid_t p : find()) ::kill(p, SIGKILL);
    }
  } leftovers{in_work};
  auto status = host->stop(SIGKILL);
  ASSERT_TRUE(status) << status.error();
  EXPECT_TRUE(test::poll_until([&] { return in_work().empty(); }, test::kEventBound)) << in_work().size() << " left";
}

// Compaction of a real OpenCode session through its temporary `opencode serve`: every run
// answers, each with a new checkpoint, and leaves no server behind.
TEST_F(RealAgents, OpencodeCompactionAnswersEveryTimeAndLeavesNoServer) {
  start(R"([{"match": "chat_tools", "marker": "FIRST", "blocks": [{"text": "First answer."}]}])");
  std::vector<Json> events;
  auto first = turn(9301,
                    {{"requestId", "oc-c"},
                     {"agent", "opencode"},
                     {"path", work.string()},
                     {"message", "FIRST go"},
                     {"modelId", "fake/scripted"}},
                    events);
  ASSERT_TRUE(first) << first.error();
  std::string id;
  for (const auto& e : events)
    if (e["op"] == "session") id = e["sessionId"].get<std::string>();
  ASSERT_FALSE(id.empty());

  // The servers started for this session's folder (others on the machine are not this test's).
  auto servers = [&] {
    std::vector<pid_t> out;
    for (const auto& p : test::all_proc_stats()) {
      const auto line = test::command_line(p.pid);
      if (line.find("opencode") == std::string::npos || line.find(" serve ") == std::string::npos) continue;
      std::error_code ec;
      if (fs::read_symlink("/proc/" + std::to_string(p.pid) + "/cwd", ec) == work) out.push_back(p.pid);
    }
    return out;
  };
  for (int run = 0; run < 5; ++run) {
    SCOPED_TRACE(run);
    const std::uint64_t call = 9310 + static_cast<std::uint64_t>(run);
    page->send_text(Json{{"t", "invoke"},
                         {"id", call},
                         {"cmd", "cli_compact_session"},
                         {"args", {{"agent", "opencode"}, {"path", work.string()}, {"sessionId", id}}}}
                        .dump());
    Json reply;
    while (reply.is_null()) {
      auto frame = page->read(120s);
      ASSERT_TRUE(frame) << frame.error();
      auto m = Json::parse(frame->data);
      if (m.value("t", "") == "reply" && m.value("id", 0) == call) reply = std::move(m);
    }
    EXPECT_EQ(reply["ok"], true) << reply;
    EXPECT_TRUE(test::poll_until([&] { return servers().empty(); }, test::kEventBound)) << servers().size();
  }
  auto read = page->call("cli_read_session", {{"agent", "opencode"}, {"path", work.string()}, {"sessionId", id}});
  ASSERT_TRUE(read) << read.error();
  int compactions = 0;
  for (const auto& m : (*read)["messages"])
    if (m.value("kind", "") == "compaction") ++compactions;
  EXPECT_EQ(compactions, 5) << read->dump(1);

  auto status = host->stop(SIGTERM);
  ASSERT_TRUE(status) << status.error();
}

}  // namespace
}  // namespace velkor
