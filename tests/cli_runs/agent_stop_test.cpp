// A stop ends everything a turn started: the pinned OpenCode, Cline and Gemini CLI (where the
// set-up installed them) run a tool's command in a session of its own, out of the agent's
// process group, and the scripted provider asks each for a command that waits. After a stop from
// a second page nothing of the turn runs, neither after the application's exit that follows;
// on an SSH host (the fixture's sshd, the agents run as its account) the stop leaves none of the
// account's processes. All of it offline, in a network namespace of the test's own.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>

#include <future>
#include <set>

#include "bridge/bridge_fixture.h"
#include "cli_runs/real_agent.h"
#include "cli_sessions/cli_sessions.h"
#include "commands/cli_sessions_cmd.h"
#include "platform/process/process.h"
#include "sftp/sftp.h"
#include "ssh/unit_env.h"
#include "support/offline_net.h"
#include "support/poll_until.h"
#include "support/proc.h"
#include "support/python_peer.h"
#include "support/sshd_fixture.h"
#include "support/temp_dir.h"

namespace velkor::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

[[maybe_unused]] auto* const kNet = ::testing::AddGlobalTestEnvironment(new OfflineEnvironment);
[[maybe_unused]] auto* const kDb = ::testing::AddGlobalTestEnvironment(new SshUnitEnvironment);
[[maybe_unused]] auto* const kSshd = ::testing::AddGlobalTestEnvironment(new SshdEnvironment);

// An agent of the table: its key, the pinned build, the provider's reply that makes it run
// `command` as a tool, and whether its turn must be told to run tools unasked.
struct Agent {
  const char* key;
  const char* build;
  std::string (*reply)(const std::string& command);
  bool auto_approve = false;
};

std::string tool_reply(const char* match, const char* tool, const Json& input) {
  return Json{{"match", match}, {"blocks", {{{"tool_use", {{"name", tool}, {"input", input}}}}}}}.dump();
}
std::string chat_tool(const char* tool, const Json& input) { return tool_reply("chat_tools", tool, input); }

const std::vector<Agent> kAgents = {
    {"opencode", VELKOR_OPENCODE,
     [](const std::string& c) {
       return chat_tool("bash", {{"command", c}, {"description", "Wait"}});
     }},
    {"cline", VELKOR_CLINE,
     [](const std::string& c) {
       return chat_tool("run_commands", {{"commands", {c}}});
     }},
    {"gemini", VELKOR_GEMINI_CLI,
     [](const std::string& c) {
       return tool_reply("gemini_tools", "run_shell_command", {{"command", c}});
     },
     true},
};

// A command no other process of the machine runs, one per agent and place.
std::string waiting_command(int n) { return "bash -c 'sleep " + std::to_string(3000 + n) + "; true'"; }
std::string sleep_line(int n) { return "sleep " + std::to_string(3000 + n) + " "; }

bool running(pid_t pid) {
  const auto s = proc_stat(pid);
  return s && s->state != 'Z';
}

// `root` and every process below it now.
std::set<pid_t> tree(pid_t root) {
  std::set<pid_t> out{root};
  const auto all = all_proc_stats();
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& p : all) {
      if (out.contains(p.ppid) && out.insert(p.pid).second) grew = true;
    }
  }
  return out;
}

std::vector<pid_t> still_running(const std::set<pid_t>& pids) {
  std::vector<pid_t> out;
  for (pid_t p : pids)
    if (running(p)) out.push_back(p);
  return out;
}

// The processes running `line` (a whole command line), zombies left out.
std::vector<pid_t> running_line(const std::string& line) {
  std::vector<pid_t> out;
  for (const auto& p : all_proc_stats())
    if (p.state != 'Z' && command_line(p.pid) == line) out.push_back(p.pid);
  return out;
}

// Ends whatever a failed check left running, so that no test leaves a sleeper behind.
void end_all(const std::set<pid_t>& pids) {
  for (pid_t p : pids)
    if (running(p)) ::kill(p, SIGKILL);
}

class AgentStop : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!OfflineEnvironment::refused.empty())
      GTEST_SKIP() << "no network namespace of its own: " << OfflineEnvironment::refused;
  }

  // The scripted provider with the replies of `agents`, each run of `command(i)`.
  void start_api(const std::vector<const Agent*>& agents, int first) {
    std::string script = "[";
    for (std::size_t i = 0; i < agents.size(); ++i) {
      if (i) script += ",";
      script += agents[i]->reply(waiting_command(first + static_cast<int>(i)));
    }
    write_file(script_file, script + "]");
    api = std::make_unique<ScriptPeer>(std::vector<std::string>{
        "/usr/bin/env", "node", VELKOR_FAKE_MESSAGES_API, "--script", script_file.string(), "--log", api_log.string()});
    ASSERT_NE(api->port, 0);
  }

  // Each agent of the table sent to the scripted provider from `home`; OpenCode's configuration
  // also in `config_home` (the host's, which its agents inherit).
  void configure(const fs::path& home, const std::optional<fs::path>& config_home = std::nullopt) const {
    const Json config = scripted_opencode_config(api->base());
    for (const fs::path& dir : {home / ".config", config_home.value_or(home / ".config")}) {
      fs::create_directories(dir / "opencode");
      write_file(dir / "opencode/opencode.json", config.dump(2));
    }
    codex_gemini_offline_config(home, api->base());
    auto auth = cline_offline_auth(VELKOR_CLINE, home, api->base());
    ASSERT_TRUE(auth) << auth.error();
  }

  std::vector<std::string> api_env() const {
    return {"CLINE_NO_AUTO_UPDATE=1",      "OPENCODE_DISABLE_AUTOUPDATE=1",         "OPENCODE_DISABLE_MODELS_FETCH=1",
            "GEMINI_API_KEY=test-offline", "GOOGLE_GEMINI_BASE_URL=" + api->base(), "GEMINI_CLI_TRUST_WORKSPACE=true"};
  }

  // What the provider was asked, for a failure's message.
  std::string asked() const {
    std::string out;
    for (const auto& r : api_log_lines(api_log))
      out += r.value("url", "") + " " + r.value("body", "").substr(0, 300) + "\n";
    return out;
  }

  // The agents of the table that are installed.
  static std::vector<const Agent*> installed() {
    std::vector<const Agent*> out;
    for (const auto& a : kAgents)
      if (fs::exists(a.build)) out.push_back(&a);
    return out;
  }

  TempDir tmp;
  fs::path script_file = tmp.path() / "script.json";
  fs::path api_log = tmp.path() / "api.log";
  std::unique_ptr<ScriptPeer> api;
};

// On this machine, through velkor-testhost: each agent's turn waits on its tool; a second page
// stops it; then the host exits.
TEST_F(AgentStop, NothingOfAStoppedTurnRunsOnNorAfterTheApplicationsExit) {
  const auto agents = installed();
  ASSERT_FALSE(agents.empty());
  start_api(agents, 0);
  TempDir home_dir;
  const fs::path home = home_dir.path();
  const fs::path work = home / "repo";
  fs::create_directories(work);
  fs::create_directories(home / ".local/bin");
  for (const auto* a : agents) fs::create_symlink(a->build, home / ".local/bin" / a->key);
  ScopedEnv home_env("HOME", home.c_str());
  TempDir host_config;
  configure(home, host_config.path());
  ScopedEnv path("PATH", "/usr/bin:/bin");
  ScopedEnv config_home("XDG_CONFIG_HOME", (home / ".config").c_str());
  ScopedEnv data_home("XDG_DATA_HOME", (home / ".local/share").c_str());
  ScopedEnv cache_home("XDG_CACHE_HOME", (home / ".cache").c_str());
  ScopedEnv state_home("XDG_STATE_HOME", (home / ".local/state").c_str());
  std::vector<std::unique_ptr<ScopedEnv>> env;
  for (const auto& e : api_env()) {
    const auto eq = e.find('=');
    env.push_back(std::make_unique<ScopedEnv>(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str()));
  }
  ScopedEnv backend("CLINE_SESSION_BACKEND_MODE", "local");
  std::unique_ptr<HostProcess> host;
  std::unique_ptr<WsClient> page;
  auto opened = open_listening_page(VELKOR_TESTHOST_BIN, host_config.path(), host, page);
  ASSERT_TRUE(opened) << opened.error();
  auto second = WsClient::connect(host->port(), "/ipc?token=" + host->token() + "&label=main");
  ASSERT_TRUE(second) << second.error();

  std::set<pid_t> seen;
  for (std::size_t i = 0; i < agents.size(); ++i) {
    const Agent& a = *agents[i];
    SCOPED_TRACE(a.key);
    const std::string request = std::string("stop-") + a.key;
    const auto id = static_cast<std::uint64_t>(9100 + i);
    send_turn(*page,
              {{"requestId", request},
               {"agent", a.key},
               {"path", work.string()},
               {"message", "Wait for it please"},
               {"autoApprove", a.auto_approve}},
              id);
    // The tool's command runs: the turn is what the host started, and all below it.
    std::set<pid_t> turn;
    const bool waiting = poll_until(
        [&] {
          if (running_line(sleep_line(static_cast<int>(i))).empty()) return false;
          turn = tree(host->pid());
          turn.erase(host->pid());
          return true;
        },
        kEventBound);
    seen.insert(turn.begin(), turn.end());
    ASSERT_TRUE(waiting) << "the tool's command never ran; the provider was asked:\n" << asked();
    const auto tool = running_line(sleep_line(static_cast<int>(i)));
    for (pid_t p : tool) {
      const auto s = proc_stat(p);
      ASSERT_TRUE(s);
      // The case this is about: the tool is in a session of its own.
      EXPECT_NE(s->session, host->pid());
    }

    auto stopped = (*second)->call("cli_stop_session", {{"requestId", request}});
    ASSERT_TRUE(stopped) << stopped.error();
    EXPECT_EQ(*stopped, true);
    std::vector<Json> events;
    auto reply = turn_reply(*page, id, events);
    (void)reply;
    EXPECT_TRUE(poll_until([&] { return still_running(turn).empty(); }, kEventBound))
        << testing::PrintToString(still_running(turn)) << " of " << turn.size() << " still run";
  }
  auto status = host->stop(SIGTERM);
  ASSERT_TRUE(status) << status.error();
  EXPECT_TRUE(poll_until([&] { return still_running(seen).empty(); }, kEventBound))
      << testing::PrintToString(still_running(seen)) << " outlived the application";
  end_all(seen);
}

// On the fixture's sshd: the stop, on a connection of its own, leaves no process of the account.
TEST_F(AgentStop, AStopOnAnSshHostLeavesNoProcessOfTheAccount) {
  VELKOR_NEED_SSHD();
  Sshd& sshd = *Sshd::get();
  const auto agents = installed();
  ASSERT_FALSE(agents.empty());
  for (const auto* a : agents) {
    if (auto closed = closed_to_others(a->build)) GTEST_SKIP() << *closed << " cannot be entered by the test account";
  }
  start_api(agents, 50);
  const fs::path work = sshd.home / "repo";
  const fs::path bin = sshd.home / ".local/bin";
  fs::create_directories(work);
  fs::create_directories(bin);
  for (const auto* a : agents) {
    std::error_code ec;
    fs::remove(bin / a->key, ec);
    fs::create_symlink(a->build, bin / a->key);
  }
  configure(sshd.home);
  auto owned = run_program({"/bin/chown", "-R", sshd.user + ":" + sshd.user, sshd.home.string()});
  ASSERT_EQ(owned.status, 0) << owned.output;
  sshd.session_env = api_env();
  ASSERT_TRUE(sshd.start(Sshd::Variant::Normal));
  BridgeFixture f;
  auto state = std::make_shared<sftp::SftpState>();
  f.shared->states.manage(SshUnitEnvironment::state);
  f.shared->states.manage(state);
  commands::cli_sessions::register_commands(f.table);
  cli_sessions::RemoteTurnServices services;
  services.policy = [] { return cli_sessions::ToolPolicy{}; };
  commands::cli_sessions::set_remote_turn_services(services);
  const passwd* pw = ::getpwnam(sshd.user.c_str());
  ASSERT_NE(pw, nullptr);
  const uid_t account = pw->pw_uid;
  // The account's processes but the server's own for its connections.
  const auto account_processes = [&] { return test::account_processes(account, "sshd"); };
  const Json target{{"host", "127.0.0.1"}, {"port", sshd.port}, {"username", sshd.user}, {"password", sshd.password}};

  for (std::size_t i = 0; i < agents.size(); ++i) {
    const Agent& a = *agents[i];
    SCOPED_TRACE(a.key);
    const std::string request = std::string("ssh-stop-") + a.key;
    Json args = target;
    args.update(Json{{"requestId", request},
                     {"agent", a.key},
                     {"path", work.string()},
                     {"message", "Wait for it"},
                     {"autoApprove", a.auto_approve}});
    auto pending = std::async(std::launch::async, [&f, args] { return f.call("cli_continue_session_ssh", args); });
    const bool waiting =
        poll_until([&] { return !running_line(sleep_line(50 + static_cast<int>(i))).empty(); }, kEventBound);
    const auto before = account_processes();
    if (!waiting) {
      end_all(before);
      FAIL() << "the tool's command never ran; the provider was asked:\n" << asked();
    }
    Json stop = target;
    stop["requestId"] = request;
    auto stopped = f.call("cli_stop_session_ssh", stop);
    ASSERT_TRUE(stopped) << stopped.error();
    EXPECT_EQ(*stopped, true);
    const bool ended = pending.wait_for(kEventBound) == std::future_status::ready;
    EXPECT_TRUE(poll_until([&] { return account_processes().empty(); }, kEventBound))
        << account_processes().size() << " of the account's processes still run";
    end_all(account_processes());
    ASSERT_TRUE(ended) << "the turn did not end with its stop";
    (void)pending.get();
  }
  commands::cli_sessions::set_remote_turn_services({});
  sshd.session_env.clear();
  (void)sshd.start(Sshd::Variant::Normal);
}

}  // namespace
}  // namespace velkor::test
