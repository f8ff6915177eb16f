// Turns of the six real agent CLIs (installed by the set-up, pinned) that the user stops while a tool
// runs, offline: the test moves into a network namespace of its own with only the loopback
// interface, where the scripted provider asks each agent for a long command. Each stopped turn
// answers what came before the stop and ends stopped ("done" of success false), no tool step
// completed and no line of the agent's own as the answer; on this machine through
// velkor-testhost, and on the fixture's sshd. An OpenCode session whose turn was stopped in a
// tool then finishes its next turn.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>

#include <future>

#include "bridge/bridge_fixture.h"
#include "cli_runs/real_agent.h"
#include "cli_sessions/cli_sessions.h"
#include "commands/cli_sessions_cmd.h"
#include "platform/process/process.h"
#include "platform/testhost_client.h"
#include "sftp/sftp.h"
#include "ssh/unit_env.h"
#include "support/agent_home.h"
#include "support/poll_until.h"
#include "support/proc.h"
#include "support/python_peer.h"
#include "support/sshd_fixture.h"

namespace velkor::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

[[maybe_unused]] auto* const kNet = ::testing::AddGlobalTestEnvironment(new OfflineEnvironment);
[[maybe_unused]] auto* const kDb = ::testing::AddGlobalTestEnvironment(new SshUnitEnvironment);
[[maybe_unused]] auto* const kSshd = ::testing::AddGlobalTestEnvironment(new SshdEnvironment);

// Each agent, the long command its tool runs (a number of seconds of its own, so that the test
// tells its tool apart) and the scripted replies that ask for it.
struct Stopped {
  const char* agent;
  const char* program;
  const char* pinned;
  const char* sleep;
  const char* model;  // empty: the agent's own choice
};
const std::vector<Stopped> kAgents = {
    {"claude", "claude", VELKOR_CLAUDE_CODE, "sleep 291", ""},
    {"copilot", "copilot", VELKOR_COPILOT, "sleep 292", ""},
    {"cline", "cline", VELKOR_CLINE, "sleep 293", ""},
    {"opencode", "opencode", VELKOR_OPENCODE, "sleep 294", "fake/scripted"},
    {"codex", "codex", VELKOR_CODEX, "sleep 297", ""},
    {"gemini", "gemini", VELKOR_GEMINI_CLI, "sleep 298", ""},
};

// One reply per agent: Claude Code's through the Messages API, Codex's through the Responses API,
// Gemini CLI's through the Gemini API, the others' through the chat completions, each taken by its
// own marker word. Then OpenCode's long command and answers for
// the session that goes on after its stop.
Json script() {
  const auto bash = [](const std::string& cmd) {
    return Json{{"tool_use", {{"name", "bash"}, {"input", {{"command", cmd}, {"description", "Wait"}}}}}};
  };
  return Json::array({
      Json{{"match", "tools"},
           {"blocks",
            Json::array({Json{{"text", "Waiting first."}},
                         Json{{"tool_use",
                               {{"name", "Bash"}, {"input", {{"command", "sleep 291"}, {"description", "Wait"}}}}}}})}},
      Json{{"match", "chat_tools"},
           {"marker", "STOPCOPILOT"},
           {"blocks", Json::array({Json{{"text", "Waiting first."}}, bash("sleep 292")})}},
      Json{{"match", "chat_tools"},
           {"marker", "STOPCLINE"},
           {"blocks",
            Json::array({Json{{"text", "Waiting first."}},
                         Json{{"tool_use", {{"name", "run_commands"}, {"input", {{"commands", {"sleep 293"}}}}}}}})}},
      Json{{"match", "chat_tools"},
           {"marker", "STOPOPENCODE"},
           {"blocks", Json::array({Json{{"text", "Waiting first."}}, bash("sleep 294")})}},
      Json{{"match", "chat_tools"},
           {"marker", "STOPNEXT"},
           {"blocks", Json::array({Json{{"text", "Waiting first."}}, bash("sleep 295")})}},
      Json{{"match", "chat_tools"}, {"marker", "AGAIN"}, {"blocks", Json::array({Json{{"text", "Second answer."}}})}},
      Json{{"match", "responses_tools"},
           {"marker", "STOPCODEX"},
           {"blocks",
            Json::array({Json{{"text", "Waiting first."}},
                         Json{{"tool_use",
                               {{"name", "exec"}, {"input", "await tools.exec_command({cmd: \"sleep 297\"})"}}}}})}},
      Json{{"match", "gemini_tools"},
           {"marker", "STOPGEMINI"},
           {"blocks",
            Json::array({Json{{"text", "Waiting first."}},
                         Json{{"tool_use", {{"name", "run_shell_command"}, {"input", {{"command", "sleep 298"}}}}}}})}},
      Json{{"match", "chat_tools"},
           {"marker", "STOPSSH"},
           {"blocks", Json::array({Json{{"text", "Waiting first."}}, bash("sleep 296")})}},
  });
}

// The running processes whose command line begins with `command`.
std::vector<pid_t> running(const std::string& command) {
  std::vector<pid_t> out;
  for (const auto& p : all_proc_stats())
    if (p.state != 'Z' && command_line(p.pid).starts_with(command + " ")) out.push_back(p.pid);
  return out;
}

// What a stopped turn must not hold: a tool step that completed, the placeholder of an empty
// answer, or a line of the agent's own (JSON) as an answer.
void expect_stopped_answer(const Json& reply) {
  for (const auto& step : reply) {
    EXPECT_FALSE(step["kind"] == "tool" && step["success"] == true) << step;
    if (step["kind"] != "assistant") continue;
    const std::string content = step["content"];
    EXPECT_NE(content, "(no output)") << reply.dump(1);
    EXPECT_FALSE(content.starts_with("{")) << reply.dump(1);
  }
}
void expect_stopped_events(const std::vector<Json>& events) {
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back()["op"], "done") << Json(events).dump(1);
  EXPECT_EQ(events.back()["success"], false) << Json(events).dump(1);
  for (const auto& e : events) EXPECT_FALSE(e["kind"] == "tool" && e["op"] == "end" && e["success"] == true) << e;
}

class StoppedTurns : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!OfflineEnvironment::refused.empty())
      GTEST_SKIP() << "no network namespace of its own: " << OfflineEnvironment::refused;
    for (const auto& a : kAgents)
      if (!fs::exists(a.pinned)) GTEST_SKIP() << a.agent << " is not installed at " << a.pinned;
    write_file(script_file, script().dump());
    api = std::make_unique<ScriptPeer>(std::vector<std::string>{
        "/usr/bin/env", "node", VELKOR_FAKE_MESSAGES_API, "--script", script_file.string(), "--log", api_log.string()});
    ASSERT_NE(api->port, 0);
  }

  // Each CLI sent to the scripted provider in `home`: Claude Code and Copilot through the
  // environment, Cline through its own settings, OpenCode through a provider of its configuration.
  void configure(const fs::path& home, const std::vector<fs::path>& opencode_dirs) const {
    fs::create_directories(home / ".local/bin");
    for (const auto& a : kAgents) {
      fs::remove(home / ".local/bin" / a.program);
      fs::create_symlink(a.pinned, home / ".local/bin" / a.program);
    }
    const Json config = scripted_opencode_config(api->base());
    // Codex through a provider of its configuration, Gemini CLI with a key.
    codex_gemini_offline_config(home, api->base());
    for (const auto& dir : opencode_dirs) {
      fs::create_directories(dir);
      write_file(dir / "opencode.json", config.dump(2));
    }
    auto auth = cline_offline_auth(VELKOR_CLINE, home, api->base());
    ASSERT_TRUE(auth) << auth.error();
  }
  std::vector<std::string> api_env() const {
    return {"ANTHROPIC_BASE_URL=" + api->base(),
            "ANTHROPIC_API_KEY=sk-test-offline",
            "OPENAI_API_KEY=sk-test-offline",
            "GEMINI_API_KEY=test-offline",
            "GOOGLE_GEMINI_BASE_URL=" + api->base(),
            "GEMINI_CLI_TRUST_WORKSPACE=true",
            "COPILOT_OFFLINE=true",
            "COPILOT_PROVIDER_TYPE=openai",
            "COPILOT_MODEL=gpt-4.1",
            "COPILOT_AUTO_UPDATE=false",
            "COPILOT_PROVIDER_BASE_URL=" + api->base() + "/v1",
            "CLINE_SESSION_BACKEND_MODE=local",
            "CLINE_NO_AUTO_UPDATE=1",
            "OPENCODE_DISABLE_AUTOUPDATE=1",
            "OPENCODE_DISABLE_MODELS_FETCH=1"};
  }

  TempDir tmp;
  fs::path script_file = tmp.path() / "script.json";
  fs::path api_log = tmp.path() / "api.log";
  std::unique_ptr<ScriptPeer> api;
};

// Through a page of velkor-testhost, as the chat runs them; the stop comes from a second page.
class StoppedHere : public StoppedTurns {
 protected:
  void SetUp() override {
    StoppedTurns::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    fs::create_directories(work);
    configure(home.home(), {config_dir.path() / "opencode", home.home() / ".config/opencode"});
    if (HasFatalFailure()) return;
    for (const auto& e : api_env()) {
      const auto eq = e.find('=');
      env.push_back(std::make_unique<ScopedEnv>(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str()));
    }
    auto opened = open_listening_page(VELKOR_TESTHOST_BIN, config_dir.path(), host, page);
    ASSERT_TRUE(opened) << opened.error();
    auto ws = WsClient::connect(host->port(), "/ipc?token=" + host->token() + "&label=main");
    ASSERT_TRUE(ws) << ws.error();
    other = std::move(*ws);
  }

  // Running as root, Claude Code refuses to skip its permission checks: its turns have a policy
  // that allows Bash, which would hold the other agents to a tool of that name.
  void policy_for(const Stopped& a) {
    const std::string agent = a.agent;
    const char* policy = agent == "claude" ? R"({"allowTools":["Bash"]})" : "{}";
    ASSERT_TRUE(other->call("save_setting", {{"key", "agentToolPolicy"}, {"value", policy}}));
  }
  void TearDown() override {
    if (host) {
      auto status = host->stop(SIGTERM);
      EXPECT_TRUE(status) << status.error();
    }
    for (const auto& a : kAgents)
      for (pid_t p : running(a.sleep)) ::kill(p, SIGKILL);
  }

  Json args(const Stopped& a, const std::string& rid, const std::string& message) const {
    Json j{{"requestId", rid}, {"agent", a.agent}, {"path", work.string()}, {"message", message}};
    // Gemini CLI and Codex run a command headless only when the turn may approve it (Claude Code,
    // as root, refuses to skip its checks: its policy allows Bash instead).
    const std::string agent = a.agent;
    if (agent == "codex" || agent == "gemini") j["autoApprove"] = true;
    if (*a.model) j["modelId"] = a.model;
    return j;
  }

  // Sends the turn, stops it once its tool runs, and collects its reply and events.
  Result<Json> stopped_turn(const Stopped& a, const std::string& rid, const std::string& message, std::uint64_t id,
                            std::vector<Json>& events) {
    policy_for(a);
    send_turn(*page, args(a, rid, message), id);
    if (!poll_until([&] { return !running(a.sleep).empty(); }, kEventBound)) {
      auto reply = turn_reply(*page, id, events);
      return fail(std::string(a.sleep) + " never ran: " + (reply ? reply->dump() : reply.error()));
    }
    auto stopped = other->call("cli_stop_session", {{"requestId", rid}});
    if (!stopped) return fail(stopped.error());
    EXPECT_EQ(*stopped, true);
    return turn_reply(*page, id, events);
  }

  AgentHome home;
  TempDir config_dir;
  fs::path work = home.home() / "repo";
  ScopedEnv path{"PATH", "/usr/bin:/bin"};
  ScopedEnv data_home{"XDG_DATA_HOME", (home.home() / ".local/share").c_str()};
  ScopedEnv cache_home{"XDG_CACHE_HOME", (home.home() / ".cache").c_str()};
  std::vector<std::unique_ptr<ScopedEnv>> env;
  std::unique_ptr<HostProcess> host;
  std::unique_ptr<WsClient> page;
  std::unique_ptr<WsClient> other;
};

TEST_F(StoppedHere, EveryAgentStoppedInAToolEndsStopped) {
  const std::map<std::string, std::string> marker = {{"claude", "Wait please"}, {"copilot", "STOPCOPILOT"},
                                                     {"cline", "STOPCLINE"},    {"opencode", "STOPOPENCODE"},
                                                     {"codex", "STOPCODEX"},    {"gemini", "STOPGEMINI"}};
  std::uint64_t id = 9500;
  for (const auto& a : kAgents) {
    SCOPED_TRACE(a.agent);
    std::vector<Json> events;
    auto reply = stopped_turn(a, std::string("stop-") + a.agent, marker.at(a.agent), ++id, events);
    ASSERT_TRUE(reply) << reply.error() << "\n" << Json(events).dump(1);
    expect_stopped_answer(*reply);
    expect_stopped_events(events);
  }
}

// OpenCode leaves the part of the tool it was ended in "running" in its store: that holds the
// session neither right after the stop nor once its next turn has finished.
TEST_F(StoppedHere, AnOpencodeSessionFinishesItsNextTurnAfterAStoppedOne) {
  const Stopped& oc = kAgents[3];
  const Stopped next{"opencode", "opencode", VELKOR_OPENCODE, "sleep 295", "fake/scripted"};
  std::vector<Json> events;
  auto first = stopped_turn(next, "oc-stop", "STOPNEXT please", 9601, events);
  ASSERT_TRUE(first) << first.error();
  std::string session;
  for (const auto& e : events)
    if (e["op"] == "session") session = e["sessionId"].get<std::string>();
  ASSERT_FALSE(session.empty()) << Json(events).dump(1);
  const auto listed_running = [&] {
    auto listed = other->call("cli_list_sessions", {{"agent", "opencode"}, {"path", work.string()}});
    EXPECT_TRUE(listed) << listed.error();
    if (!listed) return true;
    for (const auto& s : *listed)
      if (s["id"] == session) return s.value("running", false);
    ADD_FAILURE() << "the session is not listed: " << listed->dump();
    return true;
  };
  EXPECT_FALSE(listed_running());

  const auto since =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  Json again = args(oc, "oc-next", "AGAIN please");
  again["sessionId"] = session;
  events.clear();
  auto second = testhost_turn(*page, again, events, 9602);
  ASSERT_TRUE(second) << second.error();
  std::string answer;
  for (const auto& step : *second)
    if (step["kind"] == "assistant") answer = step["content"];
  EXPECT_EQ(answer, "Second answer.") << second->dump(1);
  auto finished = other->call("cli_finished_turn", {{"sessionId", session}, {"sinceMs", since}});
  ASSERT_TRUE(finished) << finished.error();
  EXPECT_EQ(*finished, true);
  EXPECT_FALSE(listed_running());
}

// On an SSH host: the stop comes over a connection of its own, and the turn's output, which the
// stop cut short, gives no line of OpenCode's as the answer.
TEST_F(StoppedTurns, AnOpencodeTurnStoppedOnAnSshHostEndsStopped) {
  VELKOR_NEED_SSHD();
  Sshd& sshd = *Sshd::get();
  if (auto closed = closed_to_others(VELKOR_OPENCODE))
    GTEST_SKIP() << *closed << " cannot be entered by the test account";
  const fs::path work = sshd.home / "repo";
  fs::create_directories(work);
  configure(sshd.home, {sshd.home / ".config/opencode"});
  ASSERT_FALSE(HasFatalFailure());
  auto owned = run_program({"/bin/chown", "-R", sshd.user + ":" + sshd.user, sshd.home.string()});
  ASSERT_EQ(owned.status, 0) << owned.output;
  sshd.session_env = api_env();
  ASSERT_TRUE(sshd.start(Sshd::Variant::Normal));
  BridgeFixture f;
  commands::cli_sessions::register_commands(f.table);
  auto state = std::make_shared<sftp::SftpState>();
  f.shared->states.manage(SshUnitEnvironment::state);
  f.shared->states.manage(state);
  cli_sessions::RemoteTurnServices services;
  services.policy = [] { return cli_sessions::ToolPolicy{}; };
  commands::cli_sessions::set_remote_turn_services(services);
  const Json login{{"host", "127.0.0.1"}, {"port", sshd.port}, {"username", sshd.user}, {"password", sshd.password}};
  Json args = login;
  args.update({{"requestId", "oc-ssh"},
               {"agent", "opencode"},
               {"path", work.string()},
               {"message", "STOPSSH please"},
               {"modelId", "fake/scripted"}});
  auto pending = std::async(std::launch::async, [&] { return f.call("cli_continue_session_ssh", args); });
  const bool ran = poll_until([] { return !running("sleep 296").empty(); }, kEventBound);
  if (ran) {
    Json stop = login;
    stop["requestId"] = "oc-ssh";
    auto stopped = f.call("cli_stop_session_ssh", stop);
    ASSERT_TRUE(stopped) << stopped.error();
    EXPECT_EQ(*stopped, true);
  }
  ASSERT_EQ(pending.wait_for(kEventBound), std::future_status::ready);
  auto reply = pending.get();
  ASSERT_TRUE(ran) << "sleep 296 never ran";
  ASSERT_TRUE(reply) << reply.error();
  expect_stopped_answer(*reply);
  std::vector<Json> events;
  for (const auto& r : f.sink->records())
    if (r.kind == "event" && r.name == "cli-continue-step") events.push_back(r.payload);
  expect_stopped_events(events);
  commands::cli_sessions::set_remote_turn_services({});
  sshd.session_env.clear();
  (void)sshd.start(Sshd::Variant::Normal);
}

}  // namespace
}  // namespace velkor::test
