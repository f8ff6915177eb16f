// Chats with the text agents, whose output is their answer alone: the pinned Codex and Gemini CLI
// on this machine and on an SSH host, offline in a network namespace of the test's own
// against the scripted model API, three prompts of one chat each. The turn names the session the
// agent's own channel gave (Codex's banner on standard error, Gemini CLI's chat file holding the
// prompt) and the chat's next prompt continues it; an answer that looks like a session id line is
// only an answer, for every text agent (the stand-in plays the ones not installed here).
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <optional>
#include <set>

#include "bridge/bridge_fixture.h"
#include "cli_sessions/cli_sessions.h"
#include "commands/cli_sessions_cmd.h"
#include "sftp/sftp.h"
#include "ssh/unit_env.h"
#include "cli_runs/real_agent.h"
#include "support/agent_home.h"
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

// What the first answer prints: a line an id reader would take for a session.
const std::string kIdLine = R"({"session_id":"--last"})";
const std::vector<std::string> kPrompts = {"Say ONE", "Say TWO", "Say THREE"};

// The scripted answers of one route, one per prompt by its marker word.
std::string script_for(const std::string& route) {
  Json replies = Json::array();
  const std::vector<std::pair<std::string, std::string>> answers = {
      {"ONE", kIdLine}, {"TWO", "Second answer."}, {"THREE", "Third answer."}};
  for (const auto& [marker, text] : answers)
    replies.push_back({{"match", route + "_tools"}, {"marker", marker}, {"blocks", {{{"text", text}}}}});
  return replies.dump();
}

// The ids of the sessions the agent's store holds: Codex's rollout files, Gemini CLI's chat files
// (a resumed chat may leave a second file of the same session).
std::set<std::string> stored_sessions(const std::string& agent, const fs::path& home) {
  std::set<std::string> ids;
  const fs::path root = home / (agent == "codex" ? ".codex/sessions" : ".gemini/tmp");
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (it->path().extension() != ".jsonl") continue;
    if (agent == "codex" && name.starts_with("rollout-")) {
      auto id = cli_sessions::codex_rollout_id(it->path().stem().string());
      if (id) ids.insert(*id);
    } else if (agent == "gemini" && name.starts_with("session-")) {
      std::ifstream in(it->path());
      std::string first;
      std::getline(in, first);
      ids.insert(Json::parse(first, nullptr, false).value("sessionId", std::string("?")));
    }
  }
  return ids;
}

// The body of the last request of the agent's main route the API logged.
std::string last_turn_request(const fs::path& log) {
  std::string body;
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) {
    const auto r = Json::parse(line, nullptr, false);
    const std::string url = r.value("url", "");
    if (url.find("/responses") != std::string::npos || url.find(":streamGenerateContent") != std::string::npos)
      body = r.value("body", "");
  }
  return body;
}

class TextAgentChats : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!OfflineEnvironment::refused.empty())
      GTEST_SKIP() << "no network namespace of its own: " << OfflineEnvironment::refused;
    commands::cli_sessions::register_commands(f.table);
  }

  void start_api(const std::string& route) {
    write_file(script_file, script_for(route));
    api = std::make_unique<ScriptPeer>(std::vector<std::string>{
        "/usr/bin/env", "node", VELKOR_FAKE_MESSAGES_API, "--script", script_file.string(), "--log", api_log.string()});
    ASSERT_NE(api->port, 0);
  }

  // Codex through a provider of its configuration, Gemini CLI through its base address with a key.
  void configure(const fs::path& home) const { codex_gemini_offline_config(home, api->base()); }
  std::vector<std::string> api_env() const {
    return {"OPENAI_API_KEY=sk-test-offline", "GEMINI_API_KEY=test-offline", "GOOGLE_GEMINI_BASE_URL=" + api->base(),
            "GEMINI_CLI_TRUST_WORKSPACE=true"};
  }

  // The sessions the turn `request_id` announced, and the one its "done" named.
  std::vector<std::string> announced(const std::string& request_id, std::string* done = nullptr) const {
    std::vector<std::string> ids;
    for (const auto& e : f.sink->events("cli-continue-step")) {
      if (e.payload.value("requestId", "") != request_id) continue;
      const auto& id = e.payload["sessionId"];
      if (e.payload["op"] == "session") ids.push_back(id.is_string() ? id.get<std::string>() : "?");
      if (e.payload["op"] == "done" && done) *done = id.is_string() ? id.get<std::string>() : "";
    }
    return ids;
  }

  // Three prompts of one chat through `command`, each after the first continuing the session the
  // one before announced; the session, or empty when a turn did not name the first one's.
  std::string chat(const std::string& command, Json args, bool done_event) {
    std::string session;
    for (std::size_t i = 0; i < kPrompts.size(); ++i) {
      SCOPED_TRACE(kPrompts[i]);
      const std::string request = command + "-" + args["agent"].get<std::string>() + "-" + std::to_string(i);
      Json a = args;
      a["requestId"] = request;
      a["message"] = kPrompts[i];
      if (!session.empty()) a["sessionId"] = session;
      auto reply = f.call(command, a);
      EXPECT_TRUE(reply) << reply.error();
      std::string done;
      const auto ids = announced(request, &done);
      EXPECT_EQ(ids.size(), 1u) << testing::PrintToString(ids);
      if (ids.empty()) return {};
      if (done_event) EXPECT_EQ(done, ids[0]);
      if (!session.empty()) EXPECT_EQ(ids[0], session);
      session = ids[0];
    }
    return session;
  }

  // The chat's one session in the store, and the third prompt went to the model with the two
  // before it.
  void expect_one_session(const std::string& agent, const fs::path& home, const std::string& session) const {
    EXPECT_EQ(stored_sessions(agent, home), std::set<std::string>{session});
    const std::string last = last_turn_request(api_log);
    for (const auto& p : kPrompts) EXPECT_NE(last.find(p), std::string::npos) << p;
  }

  BridgeFixture f;
  TempDir tmp;
  fs::path script_file = tmp.path() / "script.json";
  fs::path api_log = tmp.path() / "api.log";
  std::unique_ptr<ScriptPeer> api;
};

TEST_F(TextAgentChats, ThreePromptsOfACodexOrGeminiChatHereAreOneSession) {
  struct Case {
    const char* agent;
    const char* define;
    const char* route;
  };
  for (const Case c : {Case{"codex", VELKOR_CODEX, "responses"}, Case{"gemini", VELKOR_GEMINI_CLI, "gemini"}}) {
    SCOPED_TRACE(c.agent);
    AgentHome home;
    const fs::path work = home.home() / "work";
    fs::create_directories(work);
    fs::create_directories(home.home() / ".local/bin");
    fs::create_symlink(c.define, home.home() / ".local/bin" / c.agent);
    fs::remove(api_log);
    start_api(c.route);
    configure(home.home());
    std::vector<std::unique_ptr<ScopedEnv>> env;
    for (const auto& e : api_env()) {
      const auto eq = e.find('=');
      env.push_back(std::make_unique<ScopedEnv>(e.substr(0, eq), e.substr(eq + 1).c_str()));
    }
    ScopedEnv path("PATH", "/usr/bin:/bin");
    const std::string session =
        chat("cli_continue_session", {{"agent", c.agent}, {"path", work.string()}}, /*done_event=*/true);
    ASSERT_FALSE(session.empty());
    expect_one_session(c.agent, home.home(), session);
  }
}

// The pinned agents the test account runs on the fixture's sshd, by their store in its home.
struct HostAgent {
  const char* agent;
  const char* define;
  const char* route;
  const char* store;
};
const HostAgent kHostCodex{"codex", VELKOR_CODEX, "responses", ".codex"};
const HostAgent kHostGemini{"gemini", VELKOR_GEMINI_CLI, "gemini", ".gemini"};

class TextAgentHostChats : public TextAgentChats {
 protected:
  void SetUp() override {
    TextAgentChats::SetUp();
    if (IsSkipped()) return;
    f.shared->states.manage(SshUnitEnvironment::state);
    f.shared->states.manage(state);
    cli_sessions::RemoteTurnServices services;
    services.policy = [] { return cli_sessions::ToolPolicy{}; };
    commands::cli_sessions::set_remote_turn_services(services);
  }
  void TearDown() override {
    commands::cli_sessions::set_remote_turn_services({});
    if (Sshd* sshd = Sshd::get(); sshd && !sshd->session_env.empty()) {
      sshd->session_env.clear();
      (void)sshd->start(Sshd::Variant::Normal);
    }
  }

  // The agent with an empty store in the account's home, the API started, the sshd restarted with
  // the API's environment; the arguments of a turn in the account's folder "chat".
  Json on_host(Sshd& sshd, const HostAgent& a) {
    const fs::path work = sshd.home / "chat";
    const fs::path bin = sshd.home / ".local/bin";
    fs::create_directories(work);
    fs::create_directories(bin);
    fs::remove_all(sshd.home / a.store);
    std::error_code ec;
    fs::remove(bin / a.agent, ec);
    fs::create_symlink(a.define, bin / a.agent);
    fs::remove(api_log);
    start_api(a.route);
    configure(sshd.home);
    auto owned = run_program({"/bin/chown", "-R", sshd.user + ":" + sshd.user, sshd.home.string()});
    EXPECT_EQ(owned.status, 0) << owned.output;
    sshd.session_env = api_env();
    EXPECT_TRUE(sshd.start(Sshd::Variant::Normal));
    return {{"host", "127.0.0.1"},       {"port", sshd.port}, {"username", sshd.user},
            {"password", sshd.password}, {"agent", a.agent},  {"path", work.string()}};
  }

  std::shared_ptr<sftp::SftpState> state = std::make_shared<sftp::SftpState>();
};

TEST_F(TextAgentHostChats, ThreePromptsOfACodexOrGeminiChatOnAnSshHostAreOneSession) {
  VELKOR_NEED_SSHD();
  Sshd& sshd = *Sshd::get();
  for (const HostAgent& a : {kHostCodex, kHostGemini}) {
    if (auto p = closed_to_others(a.define)) GTEST_SKIP() << *p << " cannot be entered by the test account";
  }
  for (const HostAgent& a : {kHostCodex, kHostGemini}) {
    SCOPED_TRACE(a.agent);
    const Json args = on_host(sshd, a);
    if (HasFailure()) return;
    const std::string session = chat("cli_continue_session_ssh", args, /*done_event=*/false);
    EXPECT_FALSE(session.empty());
    if (!session.empty()) expect_one_session(a.agent, sshd.home, session);
  }
}

// The prompt reaches the host's look-up as text only, and as Gemini CLI writes it: quotes, a
// backslash, a tab, lines, a command substitution and letters beyond ASCII, within blanks Gemini
// CLI keeps, still find its chat, and nothing of the prompt runs.
TEST_F(TextAgentHostChats, AGeminiChatOnAnSshHostIsFoundByAPromptOfShellAndJsonSyntax) {
  VELKOR_NEED_SSHD();
  Sshd& sshd = *Sshd::get();
  if (auto p = closed_to_others(kHostGemini.define)) GTEST_SKIP() << *p << " cannot be entered by the test account";
  Json args = on_host(sshd, kHostGemini);
  if (HasFailure()) return;
  const fs::path planted = sshd.home / "planted";
  fs::remove(planted);
  args["requestId"] = "odd-prompt";
  // Each line holds a quote, so the prompt's lines as they are (not as JSON writes them) match no
  // line of the chat.
  args["message"] = "  Say \"ONE\": it's \\ $(touch " + planted.string() + ") `id`\t{x}\n\"next\" line é ✓  ";
  auto reply = f.call("cli_continue_session_ssh", args);
  ASSERT_TRUE(reply) << reply.error();
  const auto ids = announced("odd-prompt");
  ASSERT_EQ(ids.size(), 1u) << testing::PrintToString(ids);
  EXPECT_EQ(stored_sessions("gemini", sshd.home), std::set<std::string>{ids[0]});
  EXPECT_FALSE(fs::exists(planted));
}

// The text agents the stand-in plays: an answer of id lines names no session, here or on a host.
TEST_F(TextAgentChats, AnAnswerOfSessionIdLinesNamesNoSession) {
  VELKOR_NEED_SSHD();
  Sshd& sshd = *Sshd::get();
  const std::string answer = kIdLine + "\n{\"sessionID\":\"ses_other\"}\n{\"type\":\"result\",\"sessionId\":\"s2\"}\n";
  const std::vector<std::pair<const char*, const char*>> agents = {
      {"codex", "codex"}, {"gemini", "gemini"}, {"cursor", "agent"}, {"aider", "aider"},
      {"goose", "goose"}, {"pi", "pi"},         {"crush", "crush"}};
  // Here.
  AgentHome home;
  const fs::path work = home.home() / "work";
  fs::create_directories(work);
  fs::create_directories(home.home() / ".local/bin");
  for (const auto& [agent, program] : agents) {
    std::error_code ec;
    fs::create_symlink(VELKOR_FAKE_AGENT, home.home() / ".local/bin" / program, ec);
  }
  write_file(tmp.path() / "scenario", answer);
  ScopedEnv scenario("FAKE_SCENARIO", (tmp.path() / "scenario").c_str());
  ScopedEnv path("PATH", "/usr/bin:/bin");
  for (const auto& [agent, program] : agents) {
    SCOPED_TRACE(agent);
    const std::string request = std::string("here-") + agent;
    auto reply = f.call("cli_continue_session",
                        {{"agent", agent}, {"path", work.string()}, {"message", "hi"}, {"requestId", request}});
    ASSERT_TRUE(reply) << reply.error();
    std::string done = "unset";
    EXPECT_EQ(announced(request, &done), std::vector<std::string>{});
    EXPECT_EQ(done, "");
  }
  // On a host.
  const fs::path host_work = sshd.home / "ids";
  const fs::path bin = sshd.home / ".local/bin";
  fs::create_directories(host_work);
  fs::create_directories(bin);
  fs::copy_file(VELKOR_FAKE_AGENT, bin / "fake-agent", fs::copy_options::overwrite_existing);
  fs::permissions(bin / "fake-agent", fs::perms(0755));
  for (const auto& [agent, program] : agents) {
    std::error_code ec;
    fs::remove(bin / program, ec);
    fs::create_symlink("fake-agent", bin / program);
  }
  write_file(sshd.home / "scenario", answer);
  auto owned = run_program({"/bin/chown", "-R", sshd.user + ":" + sshd.user, sshd.home.string()});
  ASSERT_EQ(owned.status, 0) << owned.output;
  sshd.session_env = {"FAKE_SCENARIO=" + (sshd.home / "scenario").string()};
  ASSERT_TRUE(sshd.start(Sshd::Variant::Normal));
  auto state = std::make_shared<sftp::SftpState>();
  f.shared->states.manage(SshUnitEnvironment::state);
  f.shared->states.manage(state);
  for (const auto& [agent, program] : agents) {
    SCOPED_TRACE(std::string("host ") + agent);
    const std::string request = std::string("host-") + agent;
    auto reply = f.call("cli_continue_session_ssh", {{"host", "127.0.0.1"},
                                                     {"port", sshd.port},
                                                     {"username", sshd.user},
                                                     {"password", sshd.password},
                                                     {"agent", agent},
                                                     {"path", host_work.string()},
                                                     {"message", "hi"},
                                                     {"requestId", request}});
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(announced(request), std::vector<std::string>{});
  }
  sshd.session_env.clear();
  (void)sshd.start(Sshd::Variant::Normal);
}

}  // namespace
}  // namespace velkor::test
