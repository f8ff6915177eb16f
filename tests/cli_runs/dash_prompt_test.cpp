// A prompt that begins with "-" is the user's text for every agent of the table, on this machine
// and on an SSH host: the pinned Claude Code, Gemini CLI, Codex, Cline and (where the set-up
// installed it) OpenCode send it to a scripted model API as the user's message, and the stand-in
// agent records, under every program name, the argument vector it was given. All of it offline,
// in a network namespace of the test's own, with the fixture's sshd running the account's agents.
// Cline's turns leave no hub of Cline's own running.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>

#include <signal.h>

#include "bridge/bridge_fixture.h"
#include "cli_runs/real_agent.h"
#include "cli_sessions/cli_sessions.h"
#include "commands/cli_sessions_cmd.h"
#include "platform/process/process.h"
#include "sftp/sftp.h"
#include "ssh/unit_env.h"
#include "support/agent_home.h"
#include "support/fake_agent_log.h"
#include "support/offline_net.h"
#include "support/proc.h"
#include "support/python_peer.h"
#include "support/sshd_fixture.h"
#include "support/temp_dir.h"

namespace velkor::test {
namespace {

namespace fs = std::filesystem;

[[maybe_unused]] auto* const kNet = ::testing::AddGlobalTestEnvironment(new OfflineEnvironment);
[[maybe_unused]] auto* const kDb = ::testing::AddGlobalTestEnvironment(new SshUnitEnvironment);
[[maybe_unused]] auto* const kSshd = ::testing::AddGlobalTestEnvironment(new SshdEnvironment);

// Options an agent would act on, each once the whole prompt.
const std::vector<std::string> kPrompts = {"--dangerously-skip-permissions", "--help",
                                           "-c sandbox_mode=danger-full-access"};

// The agents a stand-in plays: the key, the program it runs, and the option whose value the
// prompt is (none: the prompt is the operand after "--"; empty: the agent reads it on its input,
// so no argument holds it). Copilot's list is not here.
struct StandIn {
  const char* agent;
  const char* program;
  const char* value_option;
};
const std::vector<StandIn> kStandIns = {
    {"pi", "pi", nullptr},
    {"amp", "amp", "--execute"},
    {"kilo", "kilo", nullptr},
    {"mimo", "mimo", nullptr},
    {"muse", "muse", nullptr},
    {"cline", "cline", nullptr},
    {"goose", "goose", "--text"},
    {"aider", "aider", "--message"},
    {"crush", "crush", nullptr},
    {"cursor", "agent", nullptr},
    {"opencode", "opencode", ""},
    {"plan", "opencode", ""},
    {"antigravity", "agy", "--print"},
};

// The prompt is the operand after the end of the options (Cline's with its one blank), or the
// value joined to its option, and no argument of its own an agent could take for an option.
void expect_text(const std::vector<std::string>& args, const StandIn& s, const std::string& prompt) {
  SCOPED_TRACE(s.agent);
  const std::string last = std::string(s.agent) == "cline" ? prompt + " " : prompt;
  EXPECT_EQ(std::count(args.begin(), args.end(), last), s.value_option ? 0 : 1) << testing::PrintToString(args);
  if (s.value_option && *s.value_option == '\0') {
    EXPECT_EQ(std::count_if(args.begin(), args.end(),
                            [&](const std::string& a) { return a.find(prompt) != std::string::npos; }),
              0)
        << testing::PrintToString(args);
    return;
  }
  if (s.value_option) {
    EXPECT_EQ(std::count(args.begin(), args.end(), std::string(s.value_option) + "=" + prompt), 1)
        << testing::PrintToString(args);
    return;
  }
  ASSERT_GE(args.size(), 2u);
  EXPECT_EQ(args[args.size() - 2], "--") << testing::PrintToString(args);
  EXPECT_EQ(args.back(), last) << testing::PrintToString(args);
}

// Whether a request the model API logged holds `text` as one whole string: the user's message.
bool asked_with(const fs::path& log, const std::string& text) {
  std::function<bool(const Json&)> holds = [&](const Json& j) {
    if (j.is_string()) return j.get_ref<const std::string&>() == text;
    if (j.is_structured()) {
      for (const auto& v : j) {
        if (holds(v)) return true;
      }
    }
    return false;
  };
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) {
    const auto r = Json::parse(line, nullptr, false);
    if (!r.is_object() || !r.contains("body")) continue;
    const auto body = Json::parse(r["body"].get<std::string>(), nullptr, false);
    if (!body.is_discarded() && holds(body)) return true;
  }
  return false;
}

// The pinned CLIs, each with the options of its own that the prompt names.
struct RealAgent {
  const char* agent;
  const char* define;  // the pinned build
  std::vector<std::string> prompts;
};
const std::vector<RealAgent> kReal = {
    {"claude", VELKOR_CLAUDE_CODE, {"--dangerously-skip-permissions", "--help"}},
    {"codex", VELKOR_CODEX, {"-c sandbox_mode=danger-full-access", "--help"}},
    {"gemini", VELKOR_GEMINI_CLI, {"--yolo", "--help"}},
    {"cline", VELKOR_CLINE, {"--help", "-V", "-c x=y"}},
};

// OpenCode's own options, and prompts its `run` would quote as a message word: a blank, quotes.
const std::vector<std::string> kOpencodePrompts = {
    "--help",         "--version",    "-c", "--dangerously-skip-permissions", "-c sandbox_mode=danger-full-access",
    "He said \"hi\"", "  two\nlines "};

// The hubs Cline started for a folder under `root` that still run; each is ended, so that a
// failing check leaves none behind.
std::vector<std::string> end_cline_hubs(const fs::path& root) {
  std::vector<std::string> found;
  for (const auto& p : all_proc_stats()) {
    const auto line = command_line(p.pid);
    if (line.find("--cline-hub-daemon") == std::string::npos || line.find(root.string()) == std::string::npos) continue;
    found.push_back(line);
    ::kill(p.pid, SIGKILL);
  }
  return found;
}

class DashPrompts : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!OfflineEnvironment::refused.empty())
      GTEST_SKIP() << "no network namespace of its own: " << OfflineEnvironment::refused;
    api = std::make_unique<ScriptPeer>(
        std::vector<std::string>{"/usr/bin/env", "node", VELKOR_FAKE_MESSAGES_API, "--log", api_log.string()});
    ASSERT_NE(api->port, 0);
    commands::cli_sessions::register_commands(f.table);
  }

  // Each CLI sent to the scripted API in `home`, offline: Claude Code through its base address,
  // Codex through a provider of its configuration, Gemini CLI through its base address with a
  // key and trust in every folder.
  void configure(const fs::path& home) const {
    codex_gemini_offline_config(home, api->base());
    auto auth = cline_offline_auth(VELKOR_CLINE, home, api->base());
    ASSERT_TRUE(auth) << auth.error();
  }
  // OpenCode sent to the scripted API by a provider of its configuration, its model by default.
  void configure_opencode(const fs::path& home) const {
    const Json config = scripted_opencode_config(api->base());
    fs::create_directories(home / ".config/opencode");
    write_file(home / ".config/opencode/opencode.json", config.dump(2));
  }
  // The scripted API started anew with `script`, before the agents are configured.
  void script_api(const std::string& script) {
    const fs::path file = tmp.path() / "script.json";
    write_file(file, script);
    api = std::make_unique<ScriptPeer>(std::vector<std::string>{"/usr/bin/env", "node", VELKOR_FAKE_MESSAGES_API,
                                                                "--log", api_log.string(), "--script", file.string()});
    ASSERT_NE(api->port, 0);
  }
  std::vector<std::string> api_env() const {
    return {"ANTHROPIC_BASE_URL=" + api->base(),
            "ANTHROPIC_API_KEY=sk-test-offline",
            "OPENAI_API_KEY=sk-test-offline",
            "GEMINI_API_KEY=test-offline",
            "GOOGLE_GEMINI_BASE_URL=" + api->base(),
            "GEMINI_CLI_TRUST_WORKSPACE=true",
            "CLINE_NO_AUTO_UPDATE=1",
            "OPENCODE_DISABLE_AUTOUPDATE=1",
            "OPENCODE_DISABLE_MODELS_FETCH=1"};
  }

  BridgeFixture f;
  TempDir tmp;
  fs::path api_log = tmp.path() / "api.log";
  std::unique_ptr<ScriptPeer> api;
};

TEST_F(DashPrompts, EveryAgentGetsThePromptAsTextOnThisMachine) {
  AgentHome home;
  const fs::path work = home.home() / "work";
  fs::create_directories(work);
  const fs::path bin = home.home() / ".local/bin";
  fs::create_directories(bin);
  for (const auto& s : kStandIns) {
    if (!fs::exists(bin / s.program)) fs::create_symlink(VELKOR_FAKE_AGENT, bin / s.program);
  }
  configure(home.home());
  std::vector<std::unique_ptr<ScopedEnv>> env;
  for (const auto& e : api_env()) {
    const auto eq = e.find('=');
    env.push_back(std::make_unique<ScopedEnv>(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str()));
  }
  const fs::path log = tmp.path() / "fake.log";
  ScopedEnv fake_log("FAKE_LOG", log.c_str());
  ScopedEnv path("PATH", "/usr/bin:/bin");
  ScopedEnv no_agy_override("TARNIX_AGY_BIN", nullptr);

  for (const auto& s : kStandIns) {
    for (const auto& prompt : kPrompts) {
      fs::remove(log);
      (void)f.call("cli_continue_session", {{"agent", s.agent}, {"path", work.string()}, {"message", prompt}});
      const auto calls = read_fake_agent_calls(log);
      ASSERT_FALSE(calls.empty()) << s.agent;
      expect_text(calls.back().args, s, prompt);
    }
  }
  // The pinned CLIs in place of the stand-in where it played them.
  for (const auto& r : kReal) {
    fs::remove(bin / r.agent);
    fs::create_symlink(r.define, bin / r.agent);
  }
  for (const auto& r : kReal) {
    for (const auto& prompt : r.prompts) {
      SCOPED_TRACE(std::string(r.agent) + " " + prompt);
      fs::remove(api_log);
      (void)f.call("cli_continue_session", {{"agent", r.agent}, {"path", work.string()}, {"message", prompt}});
      EXPECT_TRUE(asked_with(api_log, prompt));
    }
  }
  EXPECT_EQ(end_cline_hubs(home.home()), std::vector<std::string>{});
}

// The pinned OpenCode, where the set-up installed it, through a provider of its configuration: its
// model gets the prompt as typed.
TEST_F(DashPrompts, OpencodeGetsThePromptAsText) {
  if (!fs::exists(VELKOR_OPENCODE))
    GTEST_SKIP() << "OpenCode is not installed at " << VELKOR_OPENCODE << " (scripts/setup-deps.sh installs it)";
  AgentHome home;
  const fs::path work = home.home() / "work";
  fs::create_directories(work);
  const fs::path bin = home.home() / ".local/bin";
  fs::create_directories(bin);
  fs::create_symlink(VELKOR_OPENCODE, bin / "opencode");
  configure_opencode(home.home());
  ScopedEnv path("PATH", "/usr/bin:/bin");
  ScopedEnv config_home("XDG_CONFIG_HOME", (home.home() / ".config").c_str());
  ScopedEnv data_home("XDG_DATA_HOME", (home.home() / ".local/share").c_str());
  ScopedEnv cache_home("XDG_CACHE_HOME", (home.home() / ".cache").c_str());
  ScopedEnv state_home("XDG_STATE_HOME", (home.home() / ".local/state").c_str());
  ScopedEnv no_update("OPENCODE_DISABLE_AUTOUPDATE", "1");
  ScopedEnv no_models("OPENCODE_DISABLE_MODELS_FETCH", "1");
  for (const auto& prompt : kOpencodePrompts) {
    SCOPED_TRACE(prompt);
    fs::remove(api_log);
    (void)f.call("cli_continue_session", {{"agent", "opencode"}, {"path", work.string()}, {"message", prompt}});
    EXPECT_TRUE(asked_with(api_log, prompt));
  }
}

TEST_F(DashPrompts, EveryAgentGetsThePromptAsTextOnAnSshHost) {
  VELKOR_NEED_SSHD();
  Sshd& sshd = *Sshd::get();
  // The agents run as the account: it must reach the pinned builds through every folder.
  // The pinned OpenCode too, where the set-up installed it (its case on this machine says when not).
  std::vector<RealAgent> real = kReal;
  if (fs::exists(VELKOR_OPENCODE)) real.push_back({"opencode", VELKOR_OPENCODE, kOpencodePrompts});
  for (const auto& r : real) {
    if (auto closed = closed_to_others(r.define)) GTEST_SKIP() << *closed << " cannot be entered by the test account";
  }
  const fs::path log = sshd.home / "fake.log";
  const fs::path work = sshd.home / "repo";
  const fs::path bin = sshd.home / ".local/bin";
  fs::remove_all(bin);
  fs::create_directories(bin);
  fs::create_directories(work);
  fs::copy_file(VELKOR_FAKE_AGENT, bin / "fake-agent", fs::copy_options::overwrite_existing);
  fs::permissions(bin / "fake-agent", fs::perms(0755));
  for (const auto& s : kStandIns) {
    if (!fs::exists(bin / s.program)) fs::create_symlink("fake-agent", bin / s.program);
  }
  configure(sshd.home);
  configure_opencode(sshd.home);
  auto owned = run_program({"/bin/chown", "-R", sshd.user + ":" + sshd.user, sshd.home.string()});
  ASSERT_EQ(owned.status, 0) << owned.output;
  sshd.session_env = api_env();
  sshd.session_env.push_back("FAKE_LOG=" + log.string());
  ASSERT_TRUE(sshd.start(Sshd::Variant::Normal));
  auto state = std::make_shared<sftp::SftpState>();
  f.shared->states.manage(SshUnitEnvironment::state);
  f.shared->states.manage(state);
  cli_sessions::RemoteTurnServices services;
  services.policy = [] { return cli_sessions::ToolPolicy{}; };
  commands::cli_sessions::set_remote_turn_services(services);
  const auto turn = [&](const char* agent, const std::string& prompt) {
    return f.call("cli_continue_session_ssh", {{"host", "127.0.0.1"},
                                               {"port", sshd.port},
                                               {"username", sshd.user},
                                               {"password", sshd.password},
                                               {"agent", agent},
                                               {"path", work.string()},
                                               {"message", prompt}});
  };

  for (const auto& s : kStandIns) {
    for (const auto& prompt : kPrompts) {
      fs::remove(log);
      (void)turn(s.agent, prompt);
      const auto calls = read_fake_agent_calls(log);
      ASSERT_FALSE(calls.empty()) << s.agent;
      expect_text(calls.back().args, s, prompt);
    }
  }
  for (const auto& r : real) {
    fs::remove(bin / r.agent);
    fs::create_symlink(r.define, bin / r.agent);
  }
  for (const auto& r : real) {
    for (const auto& prompt : r.prompts) {
      SCOPED_TRACE(std::string(r.agent) + " " + prompt);
      fs::remove(api_log);
      (void)turn(r.agent, prompt);
      EXPECT_TRUE(asked_with(api_log, prompt));
    }
  }
  EXPECT_EQ(end_cline_hubs(sshd.home), std::vector<std::string>{});
  commands::cli_sessions::set_remote_turn_services({});
  sshd.session_env.clear();
  (void)sshd.start(Sshd::Variant::Normal);
}

// What a failed turn of the pinned CLIs answers is their error alone: Gemini CLI's refusal of a
// folder it does not trust without its colour or its notes on the approval mode, Codex's error
// (the scripted API refuses its request) without its note on reading its input or its session
// header.
const char* const kRefusal = R"([{"match": "responses", "status": 400, "message": "scripted refusal"},
                                 {"match": "responses", "status": 400, "message": "scripted refusal"}])";
void expect_failure_texts(const std::function<Result<Json>(const char* agent)>& turn) {
  const auto gemini = turn("gemini");
  ASSERT_FALSE(gemini) << gemini->dump();
  EXPECT_TRUE(gemini.error().starts_with("Gemini CLI is not running in a trusted directory.")) << gemini.error();
  const auto codex = turn("codex");
  ASSERT_FALSE(codex) << codex->dump();
  EXPECT_EQ(codex.error(), R"(ERROR: {"error":{"message":"scripted refusal"}})");
  for (const auto& text : {gemini.error(), codex.error()}) {
    EXPECT_EQ(text.find('\x1b'), std::string::npos) << text;
    for (const char* banner : {"YOLO mode", "Approval mode", "Reading additional input", "OpenAI Codex", "workdir:"})
      EXPECT_EQ(text.find(banner), std::string::npos) << text;
  }
}

TEST_F(DashPrompts, AFailedTurnAnswersTheAgentsErrorOnThisMachine) {
  script_api(kRefusal);
  AgentHome home;
  const fs::path work = home.home() / "work";
  fs::create_directories(work);
  const fs::path bin = home.home() / ".local/bin";
  fs::create_directories(bin);
  for (const auto& r : kReal) fs::create_symlink(r.define, bin / r.agent);
  configure(home.home());
  std::vector<std::unique_ptr<ScopedEnv>> env;
  for (const auto& e : api_env()) {
    const auto eq = e.find('=');
    env.push_back(std::make_unique<ScopedEnv>(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str()));
  }
  ScopedEnv untrusted("GEMINI_CLI_TRUST_WORKSPACE", nullptr);
  ScopedEnv path("PATH", "/usr/bin:/bin");
  expect_failure_texts([&](const char* agent) {
    return f.call("cli_continue_session", {{"agent", agent}, {"path", work.string()}, {"message", "hi"}});
  });
}

// A session or model id that begins with "-" would be one of the agent's options: "--version" is
// an option of Claude Code, Gemini CLI, the Copilot CLI and OpenCode, and Codex takes "--last" for
// its newest session. Every door refuses it, here and on an SSH host, before anything runs.
struct IdDoor {
  const char* command;
  Json args;
  const char* error;
};
std::vector<IdDoor> id_doors(bool ssh) {
  const char* turn = ssh ? "cli_continue_session_ssh" : "cli_continue_session";
  const char* read = ssh ? "cli_read_session_ssh" : "cli_read_session";
  std::vector<IdDoor> doors = {
      {turn, {{"agent", "claude"}, {"sessionId", "--version"}}, "Invalid session id"},
      {turn, {{"agent", "claude"}, {"modelId", "--version"}}, "Invalid model id"},
      {turn, {{"agent", "codex"}, {"sessionId", "--last"}}, "Invalid session id"},
      {turn, {{"agent", "codex"}, {"modelId", "-c"}}, "Invalid model id"},
      {turn, {{"agent", "gemini"}, {"sessionId", "--version"}}, "Invalid session id"},
      {turn, {{"agent", "gemini"}, {"modelId", "--version"}}, "Invalid model id"},
      {turn, {{"agent", "copilot"}, {"sessionId", "--version"}}, "Invalid session id"},
      {turn, {{"agent", "opencode"}, {"sessionId", "--version"}}, "Invalid session id"},
      {read, {{"agent", "claude"}, {"sessionId", "--version"}}, "Invalid session id"},
      {read, {{"agent", "codex"}, {"sessionId", "--last"}}, "Invalid session id"},
      {read, {{"agent", "opencode"}, {"sessionId", "--version"}}, "Invalid session id"},
  };
  if (!ssh) {
    doors.push_back({"cli_compact_session", {{"agent", "opencode"}, {"sessionId", "--version"}}, "Invalid session id"});
    doors.push_back({"cli_list_child_sessions", {{"parentId", "--version"}}, "Invalid session id"});
  }
  return doors;
}

void expect_refused(const std::vector<IdDoor>& doors, const std::function<Result<Json>(const IdDoor&)>& call,
                    const fs::path& api_log) {
  for (const auto& d : doors) {
    SCOPED_TRACE(std::string(d.command) + " " + d.args.dump());
    fs::remove(api_log);
    const auto r = call(d);
    if (r) {
      ADD_FAILURE() << "answered " << r->dump();
      continue;
    }
    EXPECT_EQ(r.error(), d.error);
    EXPECT_FALSE(fs::exists(api_log));
  }
}

TEST_F(DashPrompts, AnIdThatBeginsWithADashIsRefusedAtEveryDoorOnThisMachine) {
  AgentHome home;
  const fs::path work = home.home() / "work";
  fs::create_directories(work);
  const fs::path bin = home.home() / ".local/bin";
  fs::create_directories(bin);
  std::vector<RealAgent> real = kReal;
  real.push_back({"copilot", VELKOR_COPILOT, {}});
  if (fs::exists(VELKOR_OPENCODE)) real.push_back({"opencode", VELKOR_OPENCODE, {}});
  for (const auto& r : real) fs::create_symlink(r.define, bin / r.agent);
  configure(home.home());
  configure_opencode(home.home());
  std::vector<std::unique_ptr<ScopedEnv>> env;
  for (const auto& e : api_env()) {
    const auto eq = e.find('=');
    env.push_back(std::make_unique<ScopedEnv>(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str()));
  }
  ScopedEnv path("PATH", "/usr/bin:/bin");
  expect_refused(
      id_doors(false),
      [&](const IdDoor& d) {
        Json args = d.args;
        args["path"] = work.string();
        args["message"] = "hi";
        return f.call(d.command, args);
      },
      api_log);
}

TEST_F(DashPrompts, AnIdThatBeginsWithADashIsRefusedAndAFailedTurnAnswersTheErrorOnAnSshHost) {
  VELKOR_NEED_SSHD();
  Sshd& sshd = *Sshd::get();
  for (const auto& r : kReal) {
    if (auto closed = closed_to_others(r.define)) GTEST_SKIP() << *closed << " cannot be entered by the test account";
  }
  const fs::path work = sshd.home / "repo";
  const fs::path bin = sshd.home / ".local/bin";
  fs::remove_all(bin);
  fs::create_directories(bin);
  fs::create_directories(work);
  std::vector<RealAgent> real = kReal;
  real.push_back({"copilot", VELKOR_COPILOT, {}});
  if (fs::exists(VELKOR_OPENCODE)) real.push_back({"opencode", VELKOR_OPENCODE, {}});
  for (const auto& r : real) fs::create_symlink(r.define, bin / r.agent);
  script_api(kRefusal);
  configure(sshd.home);
  configure_opencode(sshd.home);
  auto owned = run_program({"/bin/chown", "-R", sshd.user + ":" + sshd.user, sshd.home.string()});
  ASSERT_EQ(owned.status, 0) << owned.output;
  sshd.session_env = api_env();
  ASSERT_TRUE(sshd.start(Sshd::Variant::Normal));
  auto state = std::make_shared<sftp::SftpState>();
  f.shared->states.manage(SshUnitEnvironment::state);
  f.shared->states.manage(state);
  cli_sessions::RemoteTurnServices services;
  services.policy = [] { return cli_sessions::ToolPolicy{}; };
  commands::cli_sessions::set_remote_turn_services(services);
  expect_refused(
      id_doors(true),
      [&](const IdDoor& d) {
        Json args = d.args;
        args.update(Json{{"host", "127.0.0.1"},
                         {"port", sshd.port},
                         {"username", sshd.user},
                         {"password", sshd.password},
                         {"path", work.string()},
                         {"message", "hi"}});
        return f.call(d.command, args);
      },
      api_log);
  // A failed turn there answers the agent's error as well; the host trusts no folder for Gemini CLI.
  std::erase_if(sshd.session_env, [](const std::string& e) { return e.starts_with("GEMINI_CLI_TRUST_WORKSPACE="); });
  ASSERT_TRUE(sshd.start(Sshd::Variant::Normal));
  expect_failure_texts([&](const char* agent) {
    return f.call("cli_continue_session_ssh", {{"host", "127.0.0.1"},
                                               {"port", sshd.port},
                                               {"username", sshd.user},
                                               {"password", sshd.password},
                                               {"agent", agent},
                                               {"path", work.string()},
                                               {"message", "hi"}});
  });
  commands::cli_sessions::set_remote_turn_services({});
  sshd.session_env.clear();
  (void)sshd.start(Sshd::Variant::Normal);
}

}  // namespace
}  // namespace velkor::test
