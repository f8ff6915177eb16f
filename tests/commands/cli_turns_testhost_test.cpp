// Headless turns as the chat view runs them: a page of velkor-testhost listens to
// "cli-continue-step" and calls cli_continue_session, with the stand-in agent linked under each
// program name in a HOME of the test's own and replaying the agent's recorded stream; and a stop
// sent from a second page while a turn runs.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "platform/png/png.h"
#include "platform/process/process.h"
#include "platform/testhost_client.h"
#include "support/agent_home.h"
#include "support/fake_agent_log.h"
#include "support/poll_until.h"
#include "support/proc.h"

namespace velkor {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path kStreams = VELKOR_AGENT_STREAMS;
const fs::path kScenarios = VELKOR_AGENT_SCENARIOS;
const fs::path kGoldens = VELKOR_TURN_GOLDENS;
const std::string kMessage = "list the folder";

// A HOME with the stand-in under every program name a turn runs, and a host started in it whose
// agents replay `scenario`. The host takes its environment from the test's at its start.
class TurnHost {
 public:
  TurnHost() {
    fs::create_directories(bin_);
    for (const char* name : {"claude", "codex", "opencode", "cline", "copilot", "muse", "agy"}) {
      fs::create_symlink(VELKOR_FAKE_AGENT, bin_ / name);
    }
    fs::create_directories(work_);
  }

  // An error text, empty when the host runs and its page listens to the turns' events. With
  // `errors`, the host's standard error goes to that file.
  std::string start(const fs::path& scenario, const std::optional<fs::path>& errors = std::nullopt) {
    test::ScopedEnv fake_scenario("FAKE_SCENARIO", scenario.c_str());
    // The host inherits the test's standard error, turned to the file while it starts.
    const int saved = errors ? ::dup(2) : -1;
    if (errors) {
      const int fd = ::open(errors->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      ::dup2(fd, 2);
      ::close(fd);
    }
    auto host = test::HostProcess::start(VELKOR_TESTHOST_BIN, {}, config_.path());
    if (saved >= 0) {
      ::dup2(saved, 2);
      ::close(saved);
    }
    if (!host) return "host: " + host.error();
    host_ = std::move(*host);
    auto page = connect();
    if (!page) return "page: " + page.error();
    page_ = std::move(*page);
    auto listening =
        page_->call("plugin:event|listen", {{"event", "cli-continue-step"}, {"target", {{"kind", "Any"}}}});
    if (!listening) return "listen: " + listening.error();
    return {};
  }
  Result<std::unique_ptr<test::WsClient>> connect() const {
    return test::WsClient::connect(host_->port(), "/ipc?token=" + host_->token());
  }

  const fs::path& home() const { return home_.home(); }
  const fs::path& work() const { return work_; }
  const fs::path& log() const { return log_; }
  test::HostProcess& host() { return *host_; }
  test::WsClient& page() { return *page_; }

 private:
  test::AgentHome home_;
  test::TempDir tmp_;
  test::TempDir config_;
  fs::path bin_ = home_.home() / ".local/bin";
  fs::path work_ = home_.home() / "work";
  fs::path log_ = tmp_.path() / "fake.log";
  test::ScopedEnv path_{"PATH", "/usr/bin:/bin"};
  test::ScopedEnv fake_log_{"FAKE_LOG", log_.c_str()};
  test::ScopedEnv agy_{"TARNIX_AGY_BIN", (bin_ / "agy").c_str()};
  std::unique_ptr<test::HostProcess> host_;
  std::unique_ptr<test::WsClient> page_;
};

struct TurnOutcome {
  Result<Json> reply;
  std::vector<Json> events;  // payloads of "cli-continue-step", in the order they came
};

// The call, and the events the page received while it waited: the turn sends its last event
// before it answers.
TurnOutcome run_turn(test::WsClient& page, const Json& args) {
  TurnOutcome out{page.call("cli_continue_session", args), {}};
  while (page.has_set_aside()) {
    auto m = page.next_message();
    if (m && m->value("t", "") == "event" && m->value("event", "") == "cli-continue-step") {
      out.events.push_back((*m)["payload"]);
    }
  }
  return out;
}

std::string text_or(const Json& v, std::string_view none = "-") {
  return v.is_string() ? v.get<std::string>() : std::string(none);
}

// Appends batch a part's text by the clock (12 ms), so how a part's text is split over appends,
// and where they fall between other events, varies from run to run. What does not: the other
// events in their order, and the text appended to each part.
std::vector<Json> without_appends(const std::vector<Json>& events) {
  std::vector<Json> out;
  for (const auto& e : events) {
    if (e["op"] != "append") out.push_back(e);
  }
  return out;
}
std::map<std::string, std::string> appended(const std::vector<Json>& events) {
  std::map<std::string, std::string> out;
  for (const auto& e : events) {
    if (e["op"] == "append") out[text_or(e["partId"])] += text_or(e["delta"], "");
  }
  return out;
}

std::string one_per_line(const Json& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) out += (i ? ",\n  " : "\n  ") + items[i].dump();
  return out + "\n]";
}

// The reply and the events against the committed golden of the agent's turn; with
// VELKOR_WRITE_GOLDENS=1 the golden is written instead, for review.
void expect_golden(const std::string& name, const TurnOutcome& t) {
  const fs::path file = kGoldens / (name + ".golden.json");
  const Json events(t.events);
  if (std::getenv("VELKOR_WRITE_GOLDENS") != nullptr) {
    test::write_file(file,
                     "{\n\"reply\": " + one_per_line(*t.reply) + ",\n\"events\": " + one_per_line(events) + "\n}\n");
    return;
  }
  const auto golden = Json::parse(test::read_file(file), nullptr, false);
  ASSERT_TRUE(golden.is_object()) << "no golden at " << file;
  EXPECT_EQ(*t.reply, golden["reply"]) << one_per_line(*t.reply);
  const std::vector<Json> want(golden["events"].begin(), golden["events"].end());
  EXPECT_EQ(Json(without_appends(t.events)), Json(without_appends(want))) << one_per_line(events);
  EXPECT_EQ(appended(t.events), appended(want)) << one_per_line(events);
}

// What holds for every turn, whatever the agent: one session event first and one done event
// last, both with the session; each text step of the reply is the text its part was started with
// and then appended; each tool part started with its tool and ended with its step's result.
void expect_consistent(const TurnOutcome& t, const std::string& session) {
  const auto& ev = t.events;
  const auto& reply = *t.reply;
  ASSERT_GE(ev.size(), 2u);
  EXPECT_EQ(ev.front()["op"], "session");
  EXPECT_EQ(ev.front()["sessionId"], session);
  EXPECT_EQ(ev.back()["op"], "done");
  EXPECT_EQ(ev.back()["sessionId"], session);
  const auto count = [&](const char* op) {
    return std::count_if(ev.begin(), ev.end(), [&](const Json& e) { return e["op"] == op; });
  };
  EXPECT_EQ(count("session"), 1);
  EXPECT_EQ(count("done"), 1);
  for (const auto& e : ev) {
    EXPECT_EQ(e.size(), 9u) << e;
    EXPECT_EQ(e["requestId"], ev.front()["requestId"]) << e;
  }

  const auto added = appended(ev);
  const auto start_of = [&](const std::string& part) -> const Json* {
    for (const auto& e : ev) {
      if (e["op"] == "start" && e["partId"] == part) return &e;
    }
    return nullptr;
  };
  std::map<std::string, const Json*> last_tool_step;
  for (std::size_t i = 0; i < reply.size(); ++i) {
    const auto& step = reply[i];
    const std::string part = "p" + std::to_string(i);
    if (step["kind"] == "assistant" || step["kind"] == "thinking") {
      const Json* start = start_of(part);
      ASSERT_NE(start, nullptr) << "no start of " << part << " " << step;
      EXPECT_EQ((*start)["kind"], step["kind"]);
      const auto it = added.find(part);
      EXPECT_EQ(text_or((*start)["delta"], "") + (it == added.end() ? "" : it->second), step["content"]) << part;
    }
    if (step["kind"] == "tool") last_tool_step[step.contains("id") ? step["id"].get<std::string>() : part] = &step;
  }
  for (const auto& [part, step] : last_tool_step) {
    const Json* start = start_of(part);
    ASSERT_NE(start, nullptr) << "no start of tool " << part;
    EXPECT_EQ((*start)["tool"], (*step)["tool"]) << part;
    const Json* end = nullptr;
    for (const auto& e : ev) {
      if (e["op"] == "end" && e["partId"] == part) end = &e;
    }
    ASSERT_NE(end, nullptr) << "no end of tool " << part;
    EXPECT_EQ((*end)["success"], (*step)["success"]) << part;
    EXPECT_EQ((*end)["output"], step->value("output", Json(nullptr))) << part;
  }
}

// op, part and kind of each event, with its tool; output and session where they say something.
std::vector<std::string> story(const std::vector<Json>& events) {
  std::vector<std::string> out;
  for (const auto& e : without_appends(events)) {
    const auto kind = text_or(e["kind"]);
    std::string s = text_or(e["op"]) + " " + text_or(e["partId"]) + " " + (kind.empty() ? "-" : kind);
    for (const char* key : {"tool", "output", "sessionId"}) {
      if (!e[key].is_null()) s += " " + e[key].get<std::string>();
    }
    out.push_back(s);
  }
  return out;
}

// One program call of a turn as the stand-in logged it; "{M}" stands for the message and "{D}"
// for the working folder as given.
std::vector<std::string> expand(std::vector<std::string> args, const std::string& dir) {
  for (auto& a : args) {
    if (a == "{M}") a = kMessage;
    else if (a == "{D}") a = dir;
    else if (a == "{M} ") a = kMessage + " ";
    else if (a == "--print={M}") a = "--print=" + kMessage;
    else if (a == "--prompt={M}") a = "--prompt=" + kMessage;
  }
  return args;
}

TEST(TurnsThroughTesthost, RecordedClaudeTurnStreamsItsToolAndAnswer) {
  TurnHost t;
  ASSERT_EQ(t.start(kStreams / "claude.jsonl"), "");
  const Json args{{"requestId", "turn-claude"},
                  {"agent", "CLAUDE"},
                  {"path", t.work().string()},
                  {"message", kMessage},
                  {"modelId", "opus-x"}};
  auto turn = run_turn(t.page(), args);
  ASSERT_TRUE(turn.reply) << turn.reply.error();

  const std::string session = "e19cdde4-b13d-49d2-a9ce-78de53c1f833";
  EXPECT_EQ(story(turn.events), (std::vector<std::string>{
                                    "session - - " + session,
                                    "start p0 assistant",
                                    "start toolu_01A tool run_command",
                                    "end toolu_01A tool notes.txt",
                                    "start p2 assistant",
                                    "start p3 usage",
                                    "done - - " + session,
                                }));
  // The tool's result, on a line of its own, completed the call's step instead of adding one.
  ASSERT_EQ(turn.reply->size(), 4u) << *turn.reply;
  EXPECT_EQ((*turn.reply)[1]["output"], "notes.txt");
  EXPECT_EQ((*turn.reply)[1]["success"], true);
  EXPECT_EQ((*turn.reply)[2]["content"], "The folder holds one file, notes.txt.");
  expect_consistent(turn, session);
  expect_golden("claude", turn);

  const auto calls = test::read_fake_agent_calls(t.log());
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].name, "claude");
  EXPECT_EQ(calls[0].cwd, fs::canonical(t.work()).string());
  EXPECT_EQ(calls[0].args, (std::vector<std::string>{"-p", "--output-format", "stream-json", "--verbose", "--model",
                                                     "opus-x", "--", kMessage}));
}

struct AgentTurn {
  const char* agent;  // as the page sends it
  fs::path scenario;
  Json args;            // besides requestId, agent and message; path is the work folder unless given
  const char* session;  // the session the turn reports
  const char* program;  // the name the stand-in was called by
  std::vector<std::vector<std::string>> calls;  // every call's arguments, in order
  bool in_home;                                 // run in HOME, the path being empty
};

TEST(TurnsThroughTesthost, EachAgentsRecordedTurn) {
  const std::vector<AgentTurn> table = {
      // The key in any case; the store generation is asked of OpenCode first, and without a
      // folder none is passed.
      {"OpenCode",
       kStreams / "opencode.jsonl",
       {{"path", ""}, {"modelId", "gpt-x"}, {"variant", "high"}},
       "ses_a",
       "opencode",
       {{"--version"}, {"run", "--format", "json", "--thinking", "-m", "pandrel/gpt-x", "--variant", "high"}},
       true},
      // OpenCode under another name: no generation asked, the folder always passed, no tool announced
      // again at the end.
      {"build",
       kStreams / "opencode.jsonl",
       {{"modelId", " openai/gpt-x "}},
       "ses_a",
       "opencode",
       {{"run", "--format", "json", "--thinking", "--dir", "{D}", "-m", "openai/gpt-x"}},
       false},
      {"cline",
       kStreams / "cline.jsonl",
       {{"modelId", "m1"}, {"variant", "low"}},
       "cl-1",
       "cline",
       {{"--json", "--auto-approve", "true", "--model", "m1", "--thinking", "low", "--", "{M} "}},
       false},
      // A session given: only it is passed, and it is the first event, before any output.
      {"copilot",
       kStreams / "copilot.jsonl",
       {{"sessionId", "cp-1"}, {"modelId", "gpt-5"}},
       "cp-1",
       "copilot",
       {{"--prompt={M}", "--allow-all-tools", "--no-color", "--output-format", "json", "--resume", "cp-1"}},
       false},
      {"muse",
       kStreams / "muse.jsonl",
       {{"modelId", "mx"}, {"variant", " high "}},
       "mu-1",
       "muse",
       {{"exec", "--json", "--model", "mx", "--reasoning-effort", "high", "--", "{M}"}},
       false},
      {"antigravity",
       kStreams / "antigravity.jsonl",
       {{"modelId", "gemini-3"}, {"variant", "low"}, {"autoApprove", true}, {"project", "proj-7"}},
       "g-1",
       "agy",
       {{"--print={M}", "--output-format", "stream-json", "--print-timeout", "0s", "--model", "gemini-3", "--effort",
         "low", "--add-dir", "{D}", "--dangerously-skip-permissions", "--project", "proj-7"}},
       false},
      // A text agent: every line its own answer part, blanks kept, the blank line skipped.
      {"codex",
       kScenarios / "codex.txt",
       {{"sessionId", "s-9"}, {"modelId", "o4"}},
       "s-9",
       "codex",
       {{"exec", "resume", "s-9", "--skip-git-repo-check", "-m", "o4", "--", "{M}"}},
       false},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(row.agent);
    TurnHost t;
    ASSERT_EQ(t.start(row.scenario), "");
    Json args = row.args;
    args["requestId"] = std::string("turn-") + row.agent;
    args["agent"] = row.agent;
    args["message"] = kMessage;
    if (!args.contains("path")) args["path"] = t.work().string();
    auto turn = run_turn(t.page(), args);
    ASSERT_TRUE(turn.reply) << turn.reply.error();
    expect_consistent(turn, row.session);
    std::string name = row.agent;
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    expect_golden(name, turn);

    const auto calls = test::read_fake_agent_calls(t.log());
    ASSERT_EQ(calls.size(), row.calls.size());
    for (std::size_t i = 0; i < calls.size(); ++i) {
      EXPECT_EQ(calls[i].name, row.program);
      EXPECT_EQ(calls[i].args, expand(row.calls[i], args["path"].get<std::string>()));
    }
    EXPECT_EQ(calls.back().cwd, fs::canonical(row.in_home ? t.home() : t.work()).string());
  }
}

TEST(TurnsThroughTesthost, StopFromASecondPageEndsTheAgentAndWhatItStarted) {
  TurnHost t;
  ASSERT_EQ(t.start(kScenarios / "stop.txt"), "");
  auto second = t.connect();
  ASSERT_TRUE(second) << second.error();
  auto& first = t.page();

  // Sent without waiting for the answer, which comes only once the turn ends.
  const std::uint64_t call_id = 9001;
  const Json args{{"requestId", "turn-stop"}, {"agent", "codex"}, {"path", t.work().string()}, {"message", kMessage}};
  first.send_text(Json{{"t", "invoke"}, {"id", call_id}, {"cmd", "cli_continue_session"}, {"args", args}}.dump());
  std::vector<Json> events;
  while (events.empty() || events.back()["op"] != "start") {
    auto m = first.next_message();
    ASSERT_TRUE(m) << m.error();
    ASSERT_NE(m->value("t", ""), "reply") << *m;
    if (m->value("event", "") == "cli-continue-step") events.push_back((*m)["payload"]);
  }
  EXPECT_EQ(events.back()["delta"], "working");

  pid_t agent = 0;
  for (const auto& p : test::all_proc_stats()) {
    if (p.ppid == t.host().pid() && test::command_line(p.pid).find("/.local/bin/codex ") != std::string::npos) {
      agent = p.pid;
    }
  }
  ASSERT_GT(agent, 1);
  // Should the test stop early, what the turn left running does not outlive it.
  struct GroupEnd {
    pid_t group;
    ~GroupEnd() {
      for (pid_t p : test::live_group_members(group)) ::kill(p, SIGKILL);
    }
  } group_end{agent};
  // The grandchild left in the background and the wait in the foreground.
  std::vector<pid_t> sleeps;
  ASSERT_TRUE(test::poll_until(
      [&] {
        sleeps.clear();
        for (const auto& p : test::all_proc_stats()) {
          if (p.ppid == agent && test::command_line(p.pid) == "sleep 600 ") sleeps.push_back(p.pid);
        }
        return sleeps.size() == 2;
      },
      10s));
  EXPECT_EQ(test::live_group_members(agent).size(), 3u);

  auto stopped = (*second)->call("cli_stop_session", {{"requestId", "turn-stop"}});
  ASSERT_TRUE(stopped) << stopped.error();
  EXPECT_EQ(*stopped, true);
  EXPECT_TRUE(test::poll_until([&] { return test::live_group_members(agent).empty(); }, test::kEventBound))
      << test::live_group_members(agent).size() << " still running";
  for (pid_t p : sleeps) {
    auto s = test::proc_stat(p);
    EXPECT_TRUE(!s || s->state == 'Z') << "sleep " << p << " still runs";
  }

  // The turn ends on its own road: what it printed is its answer.
  Json reply;
  while (reply.is_null()) {
    auto m = first.next_message();
    ASSERT_TRUE(m) << m.error();
    if (m->value("t", "") == "reply") reply = std::move(*m);
    else if (m->value("event", "") == "cli-continue-step") events.push_back((*m)["payload"]);
  }
  EXPECT_EQ(reply["id"], call_id);
  ASSERT_EQ(reply["ok"], true) << reply;
  EXPECT_EQ(reply["value"], Json::parse(R"([{"kind":"assistant","content":"working","tool":null,"success":null}])"));
  EXPECT_EQ(events.back()["op"], "done");
  EXPECT_FALSE(test::proc_stat(agent)) << "the agent was not reaped";

  // Its entry went with it.
  auto again = (*second)->call("cli_stop_session", {{"requestId", "turn-stop"}});
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, false);

  auto status = t.host().stop(SIGTERM);
  ASSERT_TRUE(status) << status.error();
}

// A host that ends while a turn runs, asked to (TERM) or killed, takes the agent's group with it:
// the agent and what it left in the background end though no stop was sent.
TEST(TurnsThroughTesthost, AHostEndedDuringATurnLeavesNoAgent) {
  for (const int sig : {SIGTERM, SIGKILL}) {
    SCOPED_TRACE(sig);
    TurnHost t;
    ASSERT_EQ(t.start(kScenarios / "stop.txt"), "");
    const Json args{{"requestId", "turn-end"}, {"agent", "codex"}, {"path", t.work().string()}, {"message", kMessage}};
    t.page().send_text(Json{{"t", "invoke"}, {"id", 9050}, {"cmd", "cli_continue_session"}, {"args", args}}.dump());
    pid_t agent = 0;
    std::vector<pid_t> sleeps;
    ASSERT_TRUE(test::poll_until(
        [&] {
          for (const auto& p : test::all_proc_stats()) {
            if (p.ppid == t.host().pid() && test::command_line(p.pid).find("/.local/bin/codex ") != std::string::npos) {
              agent = p.pid;
            }
          }
          sleeps.clear();
          for (const auto& p : test::all_proc_stats()) {
            if (agent > 1 && p.ppid == agent && test::command_line(p.pid) == "sleep 600 ") sleeps.push_back(p.pid);
          }
          return sleeps.size() == 2;
        },
        test::kEventBound));
    struct GroupEnd {
      pid_t group;
      ~GroupEnd() {
        for (pid_t p : test::live_group_members(group)) ::kill(p, SIGKILL);
      }
    } group_end{agent};
    auto status = t.host().stop(sig);
    ASSERT_TRUE(status) << status.error();
    EXPECT_TRUE(test::poll_until([&] { return test::live_group_members(agent).empty(); }, test::kEventBound))
        << test::live_group_members(agent).size() << " still running";
    for (pid_t p : sleeps) {
      EXPECT_TRUE(test::poll_until(
          [&] {
            auto s = test::proc_stat(p);
            return !s || s->state == 'Z';
          },
          test::kEventBound))
          << "sleep " << p << " still runs";
    }
  }
}

// The keeper of the host `host` (the one shell that names it), 0 while there is none.
pid_t keeper_of(pid_t host) {
  const std::string tail = " " + std::to_string(host) + " ";
  pid_t found = 0;
  for (const auto& p : test::all_proc_stats()) {
    const std::string line = test::command_line(p.pid);
    if (p.state != 'Z' && line.find(" velkor-keeper VELKOR_RUN_MARK=") != std::string::npos && line.ends_with(tail))
      found = p.pid;
  }
  return found;
}

// `root`'s processes and all below them now, `root` left out.
std::set<pid_t> below(pid_t root) {
  std::set<pid_t> out{root};
  const auto all = test::all_proc_stats();
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& p : all)
      if (out.contains(p.ppid) && out.insert(p.pid).second) grew = true;
  }
  out.erase(root);
  return out;
}

std::vector<pid_t> running(const std::set<pid_t>& pids) {
  std::vector<pid_t> out;
  for (pid_t p : pids) {
    const auto s = test::proc_stat(p);
    if (s && s->state != 'Z') out.push_back(p);
  }
  return out;
}

std::string file_text(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A keeper killed while two turns run is started again, and says so; a SIGKILL of the host then
// still ends every process of both turns, the tools in sessions of their own among them.
TEST(TurnsThroughTesthost, AKilledKeeperIsStartedAgainAndTheTurnsStillEndWithAKilledHost) {
  TurnHost t;
  const fs::path errors = t.home() / "host-errors.txt";
  ASSERT_EQ(t.start(kScenarios / "detached.txt", errors), "");
  for (const char* id : {"keep-1", "keep-2"}) {
    const Json args{{"requestId", id}, {"agent", "codex"}, {"path", t.work().string()}, {"message", kMessage}};
    t.page().send_text(Json{{"t", "invoke"}, {"id", 9060}, {"cmd", "cli_continue_session"}, {"args", args}}.dump());
  }
  // Each turn: the agent, a sleep in its group, one in a session of its own, one it waits on.
  std::set<pid_t> turns;
  const bool started = test::poll_until(
      [&] {
        turns = below(t.host().pid());
        std::size_t sleeps = 0;
        for (pid_t p : turns) sleeps += test::command_line(p) == "sleep 600 " ? 1 : 0;
        return sleeps == 6;
      },
      test::kEventBound);
  struct End {
    std::set<pid_t>& pids;
    ~End() {
      for (pid_t p : running(pids)) ::kill(p, SIGKILL);
    }
  } end{turns};
  ASSERT_TRUE(started) << turns.size() << " processes";
  ASSERT_EQ(turns.size(), 8u);

  const pid_t first = keeper_of(t.host().pid());
  ASSERT_GT(first, 1);
  const auto killed_at = std::chrono::steady_clock::now();
  ASSERT_EQ(::kill(first, SIGKILL), 0);
  pid_t second = 0;
  EXPECT_TRUE(test::poll_until(
      [&] {
        second = keeper_of(t.host().pid());
        return second > 1 && second != first;
      },
      test::kEventBound))
      << "no keeper was started again";
  const auto restart_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - killed_at).count();
  RecordProperty("keeper_restart_ms", static_cast<int>(restart_ms));
  EXPECT_TRUE(test::poll_until(
      [&] { return file_text(errors).find("the process keeper is gone; another was started") != std::string::npos; },
      test::kEventBound))
      << file_text(errors);

  auto status = t.host().stop(SIGKILL);
  ASSERT_TRUE(status) << status.error();
  EXPECT_TRUE(test::poll_until([&] { return running(turns).empty(); }, test::kEventBound))
      << running(turns).size() << " of " << turns.size() << " outlived the host";
}

// A keeper that stops reading (SIGSTOP) holds up no start and no reap of the host: 200 runs of
// git through the dispatcher, then one more, all answer.
TEST(TurnsThroughTesthost, AKeeperThatStopsReadingBlocksNoProgramOfTheHost) {
  TurnHost t;
  ASSERT_EQ(t.start(kScenarios / "stop.txt"), "");
  auto init = platform::process::run("/usr/bin/git", {"init", "-q", t.work().string()});
  ASSERT_TRUE(init && init->success()) << (init ? init->err : init.error());
  // The first run brings the keeper up.
  auto status = t.page().call("git_status", {{"dir", t.work().string()}});
  ASSERT_TRUE(status) << status.error();
  pid_t keeper = 0;
  ASSERT_TRUE(test::poll_until([&] { return (keeper = keeper_of(t.host().pid())) > 1; }, test::kEventBound));
  ASSERT_EQ(::kill(keeper, SIGSTOP), 0);
  struct Resume {
    pid_t keeper;
    ~Resume() { ::kill(keeper, SIGCONT); }
  } resume{keeper};
  for (int i = 0; i < 200; ++i) {
    auto again = t.page().call("git_status", {{"dir", t.work().string()}});
    ASSERT_TRUE(again) << "run " << i << ": " << again.error();
  }
  auto last = t.page().call("git_status", {{"dir", t.work().string()}});
  ASSERT_TRUE(last) << last.error();
  auto stopped = t.host().stop(SIGTERM);
  ASSERT_TRUE(stopped) << stopped.error();
}

// OpenCode's store read while the stand-in, silent after its session line, runs: the poll's tool
// events reach the page, and the poll itself ends the turn once the store shows the session idle,
// or once nothing has come for the stall bound; nothing of the agent's group is left then.
TEST(TurnsThroughTesthost, OpencodeLivePollShowsToolsAndEndsASilentTurn) {
  struct Case {
    std::string name;
    std::string tail;  // what the store gets after the tool call
    std::string bounds;
  };
  const std::vector<Case> cases = {
      {"idle", "@sql INSERT INTO session_message VALUES ('m9', 'ses_th', 'idle', 9, now_ms(), '{}');\n", "300,600000"},
      {"stall", "", "300,3000"},
  };
  for (const auto& c : cases) {
    TurnHost t;
    const fs::path store = t.home() / ".local/share/opencode/opencode.db";
    fs::create_directories(store.parent_path());
    ASSERT_EQ(
        std::system(("sqlite3 '" + store.string() +
                     "' 'CREATE TABLE part (id TEXT PRIMARY KEY, session_id TEXT, time_created INTEGER, data TEXT);"
                     " CREATE TABLE session_message (id TEXT PRIMARY KEY, session_id TEXT, type TEXT, seq INTEGER,"
                     " time_created INTEGER, data TEXT);'")
                        .c_str()),
        0);
    const fs::path scenario = t.home() / "poll.txt";
    test::write_file(
        scenario,
        "{\"type\":\"step_start\",\"sessionID\":\"ses_th\"}\n"
        "@sql INSERT INTO part VALUES ('pt', 'ses_th', now_ms(), "
        "'{\"type\":\"tool\",\"tool\":\"bash\",\"state\":{\"status\":\"running\",\"input\":{\"command\":\"make\"}}}');"
        "\n"
        "@sleep 0.5\n"
        "@sql UPDATE part SET data = '{\"type\":\"tool\",\"tool\":\"bash\",\"state\":{\"status\":\"completed\","
        "\"input\":{\"command\":\"make\"},\"output\":\"built\"}}' WHERE id = 'pt';\n"
        "@sql INSERT INTO session_message VALUES ('m1', 'ses_th', 'assistant', 1, now_ms(), "
        "'{\"time\":{\"completed\":1},\"content\":[{\"type\":\"text\",\"text\":\"Built it.\"}]}');\n" +
            c.tail + "@sleep 600\n");
    test::ScopedEnv bounds("VELKOR_TESTHOST_POLL_BOUNDS_MS", c.bounds.c_str());
    ASSERT_EQ(t.start(scenario), "") << c.name;
    auto& page = t.page();
    const std::uint64_t call_id = 9100;
    const Json args{{"requestId", "poll"}, {"agent", "opencode"}, {"path", t.work().string()}, {"message", kMessage}};
    page.send_text(Json{{"t", "invoke"}, {"id", call_id}, {"cmd", "cli_continue_session"}, {"args", args}}.dump());
    std::vector<Json> events;
    Json reply;
    pid_t agent = 0;
    while (reply.is_null()) {
      auto m = page.next_message();
      ASSERT_TRUE(m) << m.error();
      if (m->value("t", "") == "reply") reply = std::move(*m);
      else if (m->value("event", "") == "cli-continue-step") events.push_back((*m)["payload"]);
      if (agent == 0 && !events.empty() && events.back()["partId"] == "pt") {
        for (const auto& p : test::all_proc_stats()) {
          if (p.ppid == t.host().pid() &&
              test::command_line(p.pid).find("/.local/bin/opencode ") != std::string::npos) {
            agent = p.pid;
          }
        }
      }
    }
    ASSERT_EQ(reply["ok"], true) << c.name << reply;
    // The answer the store holds is the turn's reply.
    EXPECT_EQ(reply["value"],
              Json::parse(R"([{"kind":"assistant","content":"Built it.","tool":null,"success":null,"id":"v2:m1:0"}])"))
        << c.name;
    ASSERT_GT(agent, 1) << c.name;
    EXPECT_TRUE(test::live_group_members(agent).empty()) << c.name;
    std::vector<std::string> tool_events;
    for (const auto& e : events) {
      if (e["partId"] == "pt")
        tool_events.push_back(e["op"].get<std::string>() + " " + e["delta"].dump() + " " + e["tool"].dump() + " " +
                              e["success"].dump() + " " + e["output"].dump());
    }
    EXPECT_EQ(tool_events, (std::vector<std::string>{"start \"make\" \"run_command\" null null",
                                                     "end \"make\" null true \"built\""}))
        << c.name;
    EXPECT_EQ(events.back()["op"], "done") << c.name;
    auto status = t.host().stop(SIGTERM);
    ASSERT_TRUE(status) << status.error();
  }
}

// A picture the page puts on the test host's clipboard becomes a private PNG file of the same
// pixels, counted and removed by the paste commands.
TEST(TurnsThroughTesthost, PastedPictureIsAPrivateFileOfTheClipboardsPixels) {
  TurnHost t;
  test::TempDir runtime;
  ::chmod(runtime.path().c_str(), 0700);
  test::ScopedEnv xdg("XDG_RUNTIME_DIR", runtime.path().c_str());
  ASSERT_EQ(t.start(t.home() / "none"), "");
  auto& page = t.page();
  const std::vector<std::uint8_t> rgba = {10, 20, 30, 255, 40, 50, 60, 0, 70, 80, 90, 128, 1, 2, 3, 4};
  auto put = page.call("plugin:clipboard-manager|write_image", {{"rgba", rgba}, {"width", 2}, {"height", 2}});
  ASSERT_TRUE(put) << put.error();
  auto bad = page.call("plugin:clipboard-manager|write_image", {{"rgba", {1, 2, 3}}, {"width", 2}, {"height", 2}});
  ASSERT_FALSE(bad);
  std::vector<fs::path> files;
  for (int i = 0; i < 2; ++i) {
    auto saved = page.call("save_clipboard_image_local", Json::object());
    ASSERT_TRUE(saved) << saved.error();
    files.push_back(saved->get<std::string>());
  }
  ASSERT_NE(files[0], files[1]);
  for (const auto& f : files) {
    EXPECT_TRUE(f.string().starts_with(runtime.path().string())) << f;
    struct stat st {};
    ASSERT_EQ(::lstat(f.c_str(), &st), 0) << f;
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    auto png = platform::png::decode_rgba(test::read_file(f), 1 << 20);
    ASSERT_TRUE(png) << png.error();
    EXPECT_EQ(png->rgba, rgba);
    EXPECT_EQ(png->width, 2u);
    EXPECT_EQ(png->height, 2u);
  }
  auto stats = page.call("paste_tmp_stats", Json::object());
  ASSERT_TRUE(stats) << stats.error();
  EXPECT_EQ((*stats)["count"], 2);
  auto cleared = page.call("paste_tmp_clear", Json::object());
  ASSERT_TRUE(cleared) << cleared.error();
  EXPECT_EQ((*cleared)["removed"], 2);
  EXPECT_EQ((*cleared)["skipped"], 0);
  for (const auto& f : files) EXPECT_FALSE(fs::exists(f));
  // Text written since replaces the picture.
  ASSERT_TRUE(page.call("plugin:clipboard-manager|write_text", {{"text", "just text"}}));
  auto text_only = page.call("save_clipboard_image_local", Json::object());
  ASSERT_FALSE(text_only);
  EXPECT_EQ(text_only.error(), "No image on clipboard");
  auto status = t.host().stop(SIGTERM);
  ASSERT_TRUE(status) << status.error();
}

// The user's tool names live in the settings database: a second host on the same folder starts
// its first change from the stored names, a third lists both, and its turns read tools by them.
TEST(TurnsThroughTesthost, StoredToolNamesOutliveTheHost) {
  TurnHost t;
  const fs::path scenario = t.home() / "tool.txt";
  test::write_file(scenario,
                   "{\"type\":\"assistant\",\"session_id\":\"s-reg\",\"message\":{\"content\":[{\"type\":\"tool_use\","
                   "\"id\":\"tu1\",\"name\":\"FancyRead\",\"input\":{\"file_path\":\"/etc/hosts\"}}]}}\n"
                   "{\"type\":\"result\",\"session_id\":\"s-reg\",\"result\":\"read it\"}\n");
  ASSERT_EQ(t.start(scenario), "");
  auto first = t.page().call("cli_tool_registry_map", {{"rawTool", "FancyRead"}, {"canonical", "read_file"}});
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(t.host().stop(SIGTERM));

  ASSERT_EQ(t.start(scenario), "");
  auto second = t.page().call("cli_tool_registry_map",
                              {{"agent", "codex"}, {"rawTool", "Scribble"}, {"canonical", "write_file"}});
  ASSERT_TRUE(second) << second.error();
  ASSERT_TRUE(t.host().stop(SIGTERM));

  ASSERT_EQ(t.start(scenario), "");
  auto listing = t.page().call("cli_tool_registry", Json::object());
  ASSERT_TRUE(listing) << listing.error();
  EXPECT_EQ((*listing)["overrides"]["global"], Json({{"FancyRead", "read_file"}}));
  EXPECT_EQ((*listing)["overrides"]["map"], Json({{"codex", {{"Scribble", "write_file"}}}}));

  auto turn = run_turn(t.page(),
                       {{"requestId", "reg"}, {"agent", "claude"}, {"path", t.work().string()}, {"message", kMessage}});
  ASSERT_TRUE(turn.reply) << turn.reply.error();
  std::vector<std::string> tools;
  for (const auto& step : *turn.reply) {
    if (step["kind"] == "tool") tools.push_back(text_or(step["tool"]));
  }
  EXPECT_EQ(tools, std::vector<std::string>{"read_file"}) << turn.reply->dump();
  ASSERT_TRUE(t.host().stop(SIGTERM));
}

}  // namespace
}  // namespace velkor
