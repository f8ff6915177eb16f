// Turns of the real Cline CLI (installed by the set-up, pinned) through velkor-testhost, offline:
// the test moves into a network namespace of its own with only the loopback interface, where the
// scripted provider answers Cline as an OpenAI-compatible server. What the page receives live and
// what the history commands read back from the files Cline wrote are checked together.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>

#include <ctime>

#include "cli_runs/real_agent.h"
#include "platform/process/process.h"
#include "support/agent_home.h"
#include "support/poll_until.h"
#include "support/python_peer.h"

namespace velkor {
namespace {

using namespace std::chrono_literals;

// A member, or null when it is missing (a missing member read through a constant value aborts).
Json field(const Json& obj, const char* key) { return obj.is_object() ? obj.value(key, Json()) : Json(); }

const std::string kPreface = "[Previous conversation — continue it, do not restart from scratch]";

class Cline : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { refused = test::enter_offline_namespace(); }

  void SetUp() override {
    if (!refused.empty()) GTEST_SKIP() << "no network namespace of its own: " << refused;
    std::filesystem::create_directories(home.home() / ".local/bin");
    std::filesystem::create_symlink(VELKOR_CLINE, home.home() / ".local/bin/cline");
    std::filesystem::create_directories(work);
    // The scripted provider, one reply per marker word of the prompts below.
    ASSERT_NO_FATAL_FAILURE(serve(VELKOR_CLINE_SCRIPT));
    auto opened = test::open_listening_page(VELKOR_TESTHOST_BIN, config.path(), host, page);
    ASSERT_TRUE(opened) << opened.error();
  }

  // The scripted provider with the replies of `script`, and Cline sent to it.
  void serve(const std::filesystem::path& script) {
    api = std::make_unique<test::ScriptPeer>(std::vector<std::string>{
        "/usr/bin/env", "node", VELKOR_FAKE_MESSAGES_API, "--script", script.string(), "--log", api_log.string()});
    ASSERT_NE(api->port, 0);
    // Cline keeps its provider in its own settings: an OpenAI-compatible one at the scripted API.
    platform::process::Options options;
    options.cwd = work;
    options.timeout = 60s;
    auto auth = platform::process::run(
        VELKOR_CLINE, {"auth", "-p", "openai", "-k", "sk-offline", "-m", "gpt-scripted", "-b", api->base() + "/v1"},
        options);
    ASSERT_TRUE(auth) << auth.error();
    ASSERT_TRUE(auth->success()) << auth->err;
  }

  void TearDown() override {
    if (host) {
      auto status = host->stop(SIGTERM);
      EXPECT_TRUE(status) << status.error();
    }
  }

  Result<Json> turn(const std::string& request, const std::string& message, std::vector<Json>& events,
                    const std::optional<std::string>& session = std::nullopt) {
    Json args{{"requestId", request}, {"agent", "cline"}, {"path", work.string()}, {"message", message}};
    if (session) args["sessionId"] = *session;
    return test::testhost_turn(*page, args, events);
  }

  // The session the events announce, which the last one repeats.
  static std::string announced(const std::vector<Json>& events) {
    EXPECT_FALSE(events.empty());
    if (events.empty()) return {};
    std::optional<std::string> first;
    for (const auto& e : events)
      if (e["op"] == "session") {
        first = e["sessionId"].get<std::string>();
        break;
      }
    EXPECT_TRUE(first) << Json(events).dump(1);
    EXPECT_EQ(events.back()["op"], "done");
    EXPECT_EQ(events.back()["sessionId"], first.value_or("")) << Json(events).dump(1);
    return first.value_or("");
  }

  // The live answer: what the assistant parts received, in order.
  static std::string answer_text(const std::vector<Json>& events) {
    std::string text;
    for (const auto& e : events)
      if (e["kind"] == "assistant" && (e["op"] == "start" || e["op"] == "append"))
        text += e["delta"].get<std::string>();
    return text;
  }

  Json list() {
    auto l = page->call("cli_list_sessions", {{"agent", "cline"}, {"path", work.string()}});
    EXPECT_TRUE(l) << l.error();
    return l ? *l : Json::array();
  }

  Json read(const std::string& session) {
    auto r = page->call("cli_read_session", {{"agent", "cline"}, {"path", work.string()}, {"sessionId", session}});
    EXPECT_TRUE(r) << r.error();
    return r ? (*r)["messages"] : Json::array();
  }

  static inline std::string refused;
  test::AgentHome home;
  test::TempDir tmp;
  test::TempDir config;
  std::filesystem::path work = home.home() / "repo";
  std::filesystem::path api_log = tmp.path() / "api.log";
  test::ScopedEnv path{"PATH", "/usr/bin:/bin"};
  // No background hub that would outlive the test: Cline keeps its sessions itself.
  test::ScopedEnv backend{"CLINE_SESSION_BACKEND_MODE", "local"};
  test::ScopedEnv no_update{"CLINE_NO_AUTO_UPDATE", "1"};
  std::unique_ptr<test::ScriptPeer> api;
  std::unique_ptr<test::HostProcess> host;
  std::unique_ptr<test::WsClient> page;
};

TEST_F(Cline, CommandsThatSucceedAndFailStreamAndReadBackWithOutputsSuccessAndModel) {
  std::vector<Json> events;
  auto reply = turn("cl-1", "Run the two commands RUNBOTH", events);
  ASSERT_TRUE(reply) << reply.error();
  const std::string session = announced(events);
  ASSERT_TRUE(std::filesystem::is_directory(home.home() / ".cline/data/sessions" / session)) << session;

  // Live: each command's end carries its own result text and its success.
  std::map<std::string, Json> ends;
  for (const auto& e : events)
    if (e["kind"] == "tool" && e["op"] == "end") ends[e["partId"].get<std::string>()] = e;
  ASSERT_EQ(ends.size(), 2u) << Json(events).dump(1);
  const auto& ok = ends.begin()->second;
  const auto& failed = std::next(ends.begin())->second;
  EXPECT_EQ(ok["success"], true) << ok;
  EXPECT_EQ(ok["output"], "tool-ran-42\n") << ok;
  EXPECT_EQ(failed["success"], false) << failed;
  EXPECT_NE(failed["output"].get<std::string>().find("No such file or directory"), std::string::npos) << failed;
  EXPECT_EQ(answer_text(events), "Running both.One printed tool-ran-42, the other failed.");
  bool usage = false;
  for (const auto& e : events)
    usage = usage || (e["kind"] == "usage" && e["delta"].get<std::string>().find("\"input\":100") != std::string::npos);
  EXPECT_TRUE(usage) << Json(events).dump(1);

  // Listed with its model and its own time, and read back with both results.
  const Json l = list();
  ASSERT_EQ(l.size(), 1u) << l.dump(1);
  EXPECT_EQ(field(l[0], "id"), session);
  EXPECT_EQ(field(l[0], "title"), "Run the two commands RUNBOTH");
  EXPECT_EQ(field(l[0], "model"), "gpt-scripted");
  const Json messages = read(session);
  std::vector<Json> tools;
  for (const auto& m : messages)
    if (field(m, "kind") == "tool") tools.push_back(m);
  ASSERT_EQ(tools.size(), 2u) << messages.dump(1);
  EXPECT_EQ(field(tools[0], "output"), "tool-ran-42\n");
  EXPECT_EQ(field(tools[0], "success"), true);
  EXPECT_NE(field(tools[1], "output").dump().find("No such file or directory"), std::string::npos) << tools[1];
  EXPECT_EQ(field(tools[1], "success"), false);
  const Json& last = messages.back();
  EXPECT_EQ(field(last, "content"), "One printed tool-ran-42, the other failed.");
  EXPECT_EQ(field(last, "model"), "gpt-scripted");
  ASSERT_TRUE(last.contains("stats")) << last;
  EXPECT_EQ(field(last["stats"], "tokens_in"), 100);
}

TEST_F(Cline, TwoPromptsOfOneChatAreOneConversationUnderTheSessionClineWrote) {
  std::vector<Json> first_events;
  ASSERT_TRUE(turn("cl-a", "Run the two commands RUNBOTH", first_events));
  const std::string first = announced(first_events);

  // The chat sends the conversation so far in front of the new prompt, naming the session it knows.
  const auto since_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  const std::string message = kPreface +
                              "\nUser: Run the two commands RUNBOTH\nAssistant: One printed tool-ran-42, the other "
                              "failed.\n\n[New message]\nGo on AGAIN";
  std::vector<Json> events;
  auto reply = turn("cl-b", message, events, first);
  ASSERT_TRUE(reply) << reply.error();
  const std::string second = announced(events);
  EXPECT_NE(second, first);
  for (const auto& e : events) EXPECT_NE(e["sessionId"], first) << e;
  EXPECT_EQ(answer_text(events), "Continuing where we were.");
  auto finished = page->call("cli_finished_turn", {{"sessionId", second}, {"sinceMs", since_ms}});
  ASSERT_TRUE(finished) << finished.error();
  EXPECT_EQ(*finished, true);

  // One conversation in the list, under the newest session, titled by its first prompt.
  const Json l = list();
  ASSERT_EQ(l.size(), 1u) << l.dump(1);
  EXPECT_EQ(field(l[0], "id"), second);
  EXPECT_EQ(field(l[0], "title"), "Run the two commands RUNBOTH");
  // Its transcript holds both prompts as the user wrote them.
  std::vector<std::string> prompts;
  for (const auto& m : read(second))
    if (field(m, "role") == "user") prompts.push_back(field(m, "content").get<std::string>());
  EXPECT_EQ(prompts, (std::vector<std::string>{"Run the two commands RUNBOTH", "Go on AGAIN"}));
}

// A chat goes on while another starts in the same folder at the same time, both answers held by
// the model until both turns have asked, and a third chat's session there is newer than both:
// each turn names the session that holds its own prompt, and the continued chat's chain takes
// only its own.
TEST_F(Cline, TwoChatsInOneFolderAtOnceKeepTheirOwnSessions) {
  const auto release = tmp.path() / "release";
  const auto held = [&](const char* marker, const char* text) {
    return Json{{"match", "chat"},
                {"marker", marker},
                {"hold", release.string()},
                {"blocks", Json::array({Json{{"text", text}}})}};
  };
  const Json script = Json::array({
      Json{{"match", "chat"}, {"marker", "FIRSTA"}, {"blocks", Json::array({Json{{"text", "A began."}}})}},
      held("GOA", "A went on."),
      held("NEWB", "B began."),
  });
  test::write_file(tmp.path() / "two-chats.json", script.dump());
  ASSERT_NO_FATAL_FAILURE(serve(tmp.path() / "two-chats.json"));
  std::vector<Json> first_events;
  ASSERT_TRUE(turn("cl-a1", "Start FIRSTA", first_events));
  const std::string first = announced(first_events);

  // Chat A goes on and chat B starts, at once.
  const std::string again = kPreface + "\nUser: Start FIRSTA\nAssistant: A began.\n\n[New message]\nGo on GOA";
  test::send_turn(*page,
                  Json{{"requestId", "cl-a2"},
                       {"agent", "cline"},
                       {"path", work.string()},
                       {"message", again},
                       {"sessionId", first}},
                  9101);
  test::send_turn(
      *page, Json{{"requestId", "cl-b"}, {"agent", "cline"}, {"path", work.string()}, {"message", "Start NEWB"}}, 9102);
  // A third chat's session of the folder, begun after these turns (a prompt sent a moment later),
  // there before either Cline has written its own.
  const std::string other = "1799999999999_other";
  const std::time_t later = std::time(nullptr) + 120;
  std::tm at{};
  ::gmtime_r(&later, &at);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S.000Z", &at);
  const std::string dir = ".cline/data/sessions/" + other + "/" + other;
  home.write(dir + ".json", Json{{"cwd", work.string()}, {"started_at", stamp}}.dump());
  home.write(dir + ".messages.json",
             Json{{"messages",
                   Json::array({Json{{"role", "user"},
                                     {"content", Json::array({Json{{"type", "text"}, {"text", "Start OTHER"}}})}}})}}
                 .dump());
  const auto asked = [&](const char* marker) {
    for (const auto& r : test::api_log_lines(api_log))
      if (r["body"].get<std::string>().find(marker) != std::string::npos) return true;
    return false;
  };
  ASSERT_TRUE(test::poll_until([&] { return asked("GOA") && asked("NEWB"); }, std::chrono::seconds(120)));
  test::write_file(release, "");
  std::vector<Json> events;
  ASSERT_TRUE(test::turn_reply(*page, 9101, events));
  // The other reply may have come first: its events are in the list already.
  bool b_replied = false;
  for (const auto& e : events) b_replied = b_replied || (e["requestId"] == "cl-b" && e["op"] == "done");
  if (!b_replied) ASSERT_TRUE(test::turn_reply(*page, 9102, events));
  const auto of = [&](const char* request) {
    std::vector<Json> out;
    for (const auto& e : events)
      if (e["requestId"] == request) out.push_back(e);
    return out;
  };
  const std::string chat_b = announced(of("cl-b"));
  const std::string chat_a = announced(of("cl-a2"));
  EXPECT_NE(chat_a, chat_b);
  EXPECT_NE(chat_a, first);
  EXPECT_EQ(answer_text(of("cl-a2")), "A went on.");
  EXPECT_EQ(answer_text(of("cl-b")), "B began.");

  // Three conversations: A's under its newest session with its first title, B's and the third alone.
  std::map<std::string, std::string> titles;
  for (const auto& s : list()) titles[field(s, "id").get<std::string>()] = field(s, "title").get<std::string>();
  EXPECT_EQ(titles, (std::map<std::string, std::string>{
                        {chat_a, "Start FIRSTA"}, {chat_b, "Start NEWB"}, {other, "Start OTHER"}}));
  std::vector<std::string> prompts;
  for (const auto& m : read(chat_a))
    if (field(m, "role") == "user") prompts.push_back(field(m, "content").get<std::string>());
  EXPECT_EQ(prompts, (std::vector<std::string>{"Start FIRSTA", "Go on GOA"}));
}

TEST_F(Cline, ASubagentsStepsStreamOnceWithTheirOwnResultsAndTheAnswerOnce) {
  std::vector<Json> events;
  auto reply = turn("cl-s", "Let a subagent run it SPAWNIT", events);
  ASSERT_TRUE(reply) << reply.error();
  (void)announced(events);

  std::map<std::string, std::vector<Json>> by_part;
  std::map<std::string, std::string> tool_of;
  for (const auto& e : events) {
    if (e["kind"] != "tool") continue;
    by_part[e["partId"].get<std::string>()].push_back(e);
    if (e["op"] == "start") tool_of[e["partId"].get<std::string>()] = e["tool"].get<std::string>();
  }
  ASSERT_EQ(by_part.size(), 2u) << Json(events).dump(1);
  for (const auto& [part, list] : by_part) {
    ASSERT_EQ(list.size(), 2u) << part << " " << Json(list).dump(1);
    EXPECT_EQ(list[0]["op"], "start");
    EXPECT_EQ(list[1]["op"], "end");
    EXPECT_EQ(list[1]["success"], true);
    const std::string output = list[1]["output"].get<std::string>();
    // Cline's spawn_agent is the registry's "task".
    if (tool_of[part] == "task") {
      EXPECT_EQ(output, "Child done: child-ran-7.");
    } else {
      EXPECT_EQ(output, "child-ran-7\n") << tool_of[part];
    }
  }
  EXPECT_EQ(answer_text(events), "The subagent printed child-ran-7.");
  std::size_t answers = 0;
  for (const auto& step : *reply) answers += step["kind"] == "assistant";
  EXPECT_EQ(answers, 1u) << reply->dump(1);
}

}  // namespace
}  // namespace velkor
