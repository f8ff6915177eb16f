// Headless turns through the dispatcher, with the stand-in agent linked under each program name
// in a HOME of the test's own: what the turn answers, the events it streams, how it fails, and
// its stop.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <dirent.h>
#include <sys/wait.h>

#include <fstream>
#include <future>
#include <thread>

#include "bridge/bridge_fixture.h"
#include "commands/cli_sessions_cmd.h"
#include "support/agent_home.h"
#include "support/fake_agent_log.h"
#include "support/heap_peak.h"
#include "support/poll_until.h"
#include "support/proc.h"

namespace velkor {
namespace {

using namespace std::chrono_literals;
namespace cmd = commands::cli_sessions;
namespace engine = velkor::cli_sessions;
using test::AgentHome;
using test::ScopedEnv;

using Call = test::FakeAgentCall;

std::vector<Call> read_calls(const std::filesystem::path& log) { return test::read_fake_agent_calls(log); }

// Each test gets a fresh object of this class, so the home folder, the call log, the scenario file
// and the bridge are not shared between tests. The usual order is scenario(), then turn(), then a
// look at the reply, at events() and at the log.
class Turns : public ::testing::Test {
 protected:
  // Runs after the members below are initialized, so the folders and the environment are in place
  // before the commands are registered. turn() depends on that registration.
  Turns() {
    cmd::register_commands(bridge.table);
    std::filesystem::create_directories(bin);
    for (const char* name :
         {"claude", "codex", "opencode", "cline", "copilot", "muse", "agy", "gemini", "kilo", "amp", "agent", "mimo"}) {
      // Every name links to the same executable. The log records the name a call came in under,
      // which is how a test sees which program the turn chose.
      std::filesystem::create_symlink(VELKOR_FAKE_AGENT, bin / name);
    }
    std::filesystem::create_directories(work);
  }
  // The limits live outside the fixture, so default ones are put back here or a changed value
  // would reach the next test.
  ~Turns() override { cmd::set_limits({}); }

  // The stand-in's scenario for the next turns.
  void scenario(const std::string& text) { test::write_file(scenario_file, text); }
  // Fills in the folder and the message only when the caller gave none, so a case can pass a bad
  // folder or an odd prompt of its own. The call blocks until the turn replies, so a test that has
  // to act during the turn runs this in std::async.
  Result<Json> turn(Json args) {
    if (!args.contains("path")) args["path"] = work.string();
    if (!args.contains("message")) args["message"] = "hi";
    return bridge.call("cli_continue_session", std::move(args));
  }
  // The turn's events, each as op, partId, kind and the values that are not null.
  std::vector<std::string> events(std::string_view request_id) const {
    // Values are written with dump(), so strings keep their quotes and booleans do not: a text
    // step reads `start p0 assistant delta="hello"`, a stopped end `done - success=false`. The
    // keys are visited in a fixed order, which keeps the expected strings stable. A null partId
    // becomes "-".
    std::vector<std::string> out;
    for (const auto& r : bridge.sink->events("cli-continue-step")) {
      const auto& p = r.payload;
      // The sink gathers the events of every turn in the test, so a test with several turns needs
      // a distinct request id for each one it inspects.
      if (p["requestId"] != request_id) continue;
      std::string s = p["op"].get<std::string>();
      s += " " + (p["partId"].is_null() ? std::string("-") : p["partId"].get<std::string>());
      if (!p["kind"].get<std::string>().empty()) s += " " + p["kind"].get<std::string>();
      for (const char* key : {"delta", "tool", "success", "output", "sessionId"}) {
        if (!p[key].is_null()) s += std::string(" ") + key + "=" + p[key].dump();
      }
      out.push_back(s);
    }
    return out;
  }

  // Stops the running turn of `request_id`: the stop answers true, no process of the agent's
  // group is left soon after, and the turn then replies.
  Result<Json> stop_then_reply(const std::string& request_id, pid_t group, std::future<Result<Json>>& reply) {
    // The three waits follow the order a stop must show: accepted, processes gone, reply given. A
    // missing reply comes back as a failed Result, so the caller's own ASSERT reports it. get()
    // empties the future, so the caller must not use `reply` again.
    auto stop = bridge.call("cli_stop_session", {{"requestId", request_id}});
    EXPECT_TRUE(stop) << stop.error();
    if (stop) EXPECT_EQ(*stop, true);
    EXPECT_TRUE(test::poll_until([&] { return test::live_group_members(group).empty(); }, test::kEventBound));
    if (reply.wait_for(10s) != std::future_status::ready) return fail("no reply 10 s after the stop");
    return reply.get();
  }

  // Members are initialized in this order and destroyed in reverse. The paths below need `home`
  // and `tmp` first, the ScopedEnv members need the paths, and `bridge` comes last so that it is
  // built under the changed environment and torn down while that environment and the folders still
  // exist.
  AgentHome home;
  test::TempDir tmp;
  std::filesystem::path bin = home.home() / ".local/bin";
  std::filesystem::path work = home.home() / "work";
  std::filesystem::path log = tmp.path() / "fake.log";
  std::filesystem::path scenario_file = tmp.path() / "scenario";
  ScopedEnv fake_log{"FAKE_LOG", log.c_str()};
  ScopedEnv fake_scenario{"FAKE_SCENARIO", scenario_file.c_str()};
  // AntigravityTurns sets this same variable in a member of its own. Derived members are built
  // later and destroyed earlier, so that setting nests inside this one.
  ScopedEnv no_agy_override{"TARNIX_AGY_BIN", nullptr};
  ScopedEnv path{"PATH", "/usr/bin:/bin"};
  test::BridgeFixture bridge;
};

// The empty line makes no step and uses up no part number, so "world" is p1 and not p2. Spaces
// around a line's text are kept. The agent is given as "Codex" and still reaches the program
// codex.
TEST_F(Turns, TextAgentLinesStayOneStepEach) {
  scenario("  hello  \n\nworld\n");
  auto r = turn({{"requestId", "r1"}, {"agent", "Codex"}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, Json::parse(R"([{"kind":"assistant","content":"  hello  ","tool":null,"success":null},
                                 {"kind":"assistant","content":"world","tool":null,"success":null}])"))
      << r->dump();
  auto calls = read_calls(log);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].name, "codex");
  // The working folder is compared in canonical form because the temporary folder's path may lead
  // through symbolic links, while a process sees its current folder resolved.
  EXPECT_EQ(calls[0].cwd, std::filesystem::canonical(work).string());
  EXPECT_EQ(events("r1"), (std::vector<std::string>{R"(start p0 assistant delta="  hello  ")",
                                                    R"(start p1 assistant delta="world")", "done -"}));
}

// An agent that writes without end costs its turn the bound, not what it wrote: the answer keeps
// the newest lines within the bound, whole and in order, and the page was sent every line.
TEST_F(Turns, ATurnKeepsABoundedTailOfWhatTheAgentWrote) {
  // The run limits are shared by the whole process. The guard restores them in its destructor
  // because a failing ASSERT returns from the test early and would skip a plain call at the end.
  const auto before = cmd::run_limits();
  struct Restore {
    cmd::RunLimits limits;
    ~Restore() { cmd::set_run_limits(limits); }
  } restore{before};
  auto bounded = before;
  // Each line is 10 + 1000 = 1010 bytes, so 400 lines come to 404,000 bytes against a bound of
  // 65,536. At most 64 whole lines fit.
  bounded.turn_step_bytes = 64 * 1024;
  cmd::set_run_limits(bounded);
  const std::string filler(1000, 'x');
  std::string text;
  // Counting from 1000 to 1399 keeps every number four digits wide, so all lines have one length
  // and the number can be cut out at a fixed place.
  for (int i = 0; i < 400; ++i) text += "line " + std::to_string(1000 + i) + " " + filler + "\n";
  scenario(text);
  auto r = turn({{"requestId", "big"}, {"agent", "codex"}});
  ASSERT_TRUE(r) << r.error();
  ASSERT_TRUE(r->is_array());
  std::size_t bytes = 0;
  for (const auto& step : *r) bytes += step["content"].get<std::string>().size();
  EXPECT_LE(bytes, 64u * 1024) << r->size() << " steps kept";
  ASSERT_GT(r->size(), 10u);
  // "line " takes five characters, so the number is the four from index 5. With 64 lines kept it
  // would be 1336. The loop then requires each next step to be one higher, which shows that lines
  // were dropped from the front alone, with no gap and no half line.
  const int first = std::stoi((*r)[0]["content"].get<std::string>().substr(5, 4));
  for (std::size_t i = 0; i < r->size(); ++i) {
    EXPECT_EQ((*r)[i]["content"], "line " + std::to_string(first + static_cast<int>(i)) + " " + filler) << i;
  }
  EXPECT_EQ(r->back()["content"], "line 1399 " + filler);
  // The reply is cut to the bound but the event stream is not, so there are more starts here than
  // steps in the reply.
  std::size_t starts = 0;
  for (const auto& e : events("big")) starts += e.starts_with("start ");
  EXPECT_EQ(starts, 400u);
}

// An agent that gives each piece of its text an id of its own costs its turn the bound too: what
// the turn holds of the ids goes with their steps. The heap the whole turn held at its most
// (reading, parsing, folding) stays near the bound, where each id kept cost ~180 bytes more.
TEST_F(Turns, ANewIdForEachPieceStaysWithinTheBound) {
  const auto before = cmd::run_limits();
  struct Restore {
    cmd::RunLimits limits;
    ~Restore() { cmd::set_run_limits(limits); }
  } restore{before};
  auto bounded = before;
  bounded.turn_step_bytes = 256 * 1024;
  cmd::set_run_limits(bounded);
  // Must equal the count written out in the awk program below, since the last piece is expected to
  // be kPieces - 1. The raw strings hand awk its backslashes untouched; the separate "\n" at the
  // end closes the scenario line.
  constexpr int kPieces = 200'000;
  // awk writes the flood: one line of OpenCode's a piece, each with the next id.
  scenario(R"(@run awk BEGIN{for(i=0;i<200000;i++)printf("{\"type\":\"text\",\"part\":{\"id\":\"prt_%08d\",)"
           R"(\"type\":\"text\",\"text\":\"piece-%d\"}}\n",i,i)})"
           "\n");
  // The peak is reset before the starting level is read. In the other order the peak could lie
  // below that level, and the unsigned subtraction would wrap to a huge number.
  test::reset_heap_peak();
  const std::size_t at_start = test::heap_in_use();
  // No request id is passed, so no step events are sent. Otherwise the test's own sink would store
  // 200,000 of them and their memory would be counted as the turn's.
  auto r = turn({{"agent", "kilo"}});
  const std::size_t held = test::heap_peak() - at_start;
  ASSERT_TRUE(r) << r.error();
  ASSERT_TRUE(r->is_array());
  ASSERT_GT(r->size(), 10u);
  EXPECT_EQ(r->back()["content"], "piece-" + std::to_string(kPieces - 1));
  std::printf("[ figures ] %d pieces, each with an id of its own: the turn held at most %zu KiB\n", kPieces,
              held / 1024);
  // 8 MiB leaves ample room over the 256 KiB bound and still catches kept ids: 200,000 of them at
  // about 180 bytes come to some 34 MiB.
  EXPECT_LT(held, std::size_t{8} << 20) << r->size() << " steps kept";
}

// Two JSON values alike whatever the order of their keys.
nlohmann::json plain(const Json& v) { return nlohmann::json::parse(v.dump()); }

std::string stream(const std::string& name) {
  return test::read_file(std::filesystem::path(VELKOR_AGENT_STREAMS) / name);
}

// How a turn ends when its agent gives nothing usable, fails to start, or prints what is not
// UTF-8; with and without a request id and a session.
TEST_F(Turns, EndingsAndFailures) {
  // Longer than the 500 characters a failure text keeps. The case below puts spaces before it and
  // an "x" after it: the spaces are trimmed, the cut comes at 500, and the "x" must not show up.
  const std::string long_err(1000, 'e');
  // `steps` decides how a case is judged: when set, the turn must succeed with exactly these
  // steps; when empty, it must fail with `error`.
  struct Case {
    std::string name;
    std::string scenario;
    Json args;
    // The reply, or the failure text (a prefix when `prefix`).
    std::optional<Json> steps;
    std::string error;
    std::vector<std::string> events;
    bool prefix = false;
  };
  // The exit code matters only when nothing was answered: silence with exit 0 gives a "(no
  // output)" step, silence with exit 3 fails with that text, and an answer followed by exit 1 is
  // still an answer. In the UTF-8 case the byte ff becomes U+FFFD, written EF BF BD. Those
  // literals are split before the "c" because it is a hex digit and would be read as part of the
  // \xBD escape.
  const std::vector<Case> cases = {
      {"unsupported agent", "", {{"agent", " claude"}}, {}, "Headless continue not supported for  claude", {}},
      {"missing folder",
       "",
       {{"agent", "claude"}, {"path", (work / "gone").string()}},
       {},
       "Failed to start claude (" + (bin / "claude").string() + "): No such file or directory",
       {},
       true},
      {"silent exit 0",
       "",
       {{"agent", "codex"}},
       Json::parse(R"~([{"kind":"assistant","content":"(no output)","tool":null,"success":null}])~"),
       "",
       {R"~(start p0 assistant delta="(no output)")~", "done -"}},
      {"stderr and exit 3",
       "@stderr   " + long_err + "x\n@exit 3\n",
       {{"agent", "codex"}},
       {},
       std::string(500, 'e'),
       {}},
      {"silent exit 3", "@exit 3\n", {{"agent", "codex"}}, {}, "(no output)", {}},
      {"answer then exit 1",
       "done it\n@exit 1\n",
       {{"agent", "codex"}},
       Json::parse(R"([{"kind":"assistant","content":"done it","tool":null,"success":null}])"),
       "",
       {R"(start p0 assistant delta="done it")", "done -"}},
      {"bytes that are not UTF-8",
       "a\n@bytes b\\xffc\\x0a\nd\n",
       {{"agent", "codex"}},
       Json::parse("[{\"kind\":\"assistant\",\"content\":\"a\",\"tool\":null,\"success\":null},"
                   "{\"kind\":\"assistant\",\"content\":\"b\xEF\xBF\xBD"
                   "c\",\"tool\":null,\"success\":null},"
                   "{\"kind\":\"assistant\",\"content\":\"d\",\"tool\":null,\"success\":null}]"),
       "",
       {R"(start p0 assistant delta="a")",
        "start p1 assistant delta=\"b\xEF\xBF\xBD"
        "c\"",
        R"(start p2 assistant delta="d")", "done -"}},
      {"given session first",
       "hello\n",
       {{"agent", "codex"}, {"sessionId", "s-given"}},
       Json::parse(R"([{"kind":"assistant","content":"hello","tool":null,"success":null}])"),
       "",
       {R"(session - sessionId="s-given")", R"(start p0 assistant delta="hello")", R"(done - sessionId="s-given")"}},
      {"blank session is none",
       "hello\n",
       {{"agent", "codex"}, {"sessionId", "   "}},
       Json::parse(R"([{"kind":"assistant","content":"hello","tool":null,"success":null}])"),
       "",
       {R"(start p0 assistant delta="hello")", "done -"}},
  };
  // Numbers the request ids, so that events(rid) sees one case's events although the sink keeps
  // those of the earlier cases too.
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    scenario(c.scenario);
    // Without this, the log of an earlier case would make the check for an agent that never
    // started meaningless.
    std::filesystem::remove(log);
    const std::string rid = "end-" + std::to_string(n++);
    Json args = c.args;
    args["requestId"] = rid;
    auto r = turn(args);
    if (c.steps) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(*r, *c.steps) << r->dump();
    } else {
      ASSERT_FALSE(r) << r->dump();
      if (c.prefix) EXPECT_TRUE(r.error().starts_with(c.error)) << r.error();
      else EXPECT_EQ(r.error(), c.error);
    }
    EXPECT_EQ(events(rid), c.events);
    if (c.name == "unsupported agent") {
      EXPECT_FALSE(std::filesystem::exists(log));
    }
  }
}

// A NUL would cut the prompt where it stands, silently: the turn is refused before any agent
// starts, for every agent, wherever the NUL is.
TEST_F(Turns, APromptHoldingANulIsRefusedBeforeAnyAgentRuns) {
  scenario("hello\n");
  // The lengths are given because a std::string built from a bare literal stops at the first NUL:
  // "keep\0this" would become "keep" and test nothing.
  const std::vector<std::string> prompts = {std::string("keep\0this", 9), std::string("\0", 1),
                                            std::string("tail\0", 5)};
  int n = 0;
  for (const char* agent : {"claude", "codex", "opencode", "cline", "gemini", "kilo", "amp", "antigravity"}) {
    for (const auto& prompt : prompts) {
      SCOPED_TRACE(std::string(agent) + " " + std::to_string(prompt.size()));
      const std::string rid = "nul-" + std::to_string(n++);
      auto r = turn({{"agent", agent}, {"message", prompt}, {"requestId", rid}});
      ASSERT_FALSE(r) << r->dump();
      EXPECT_EQ(r.error(), "The prompt holds a NUL character, which no agent can be given");
      EXPECT_EQ(events(rid), std::vector<std::string>{});
      // The log is not removed between rounds: none of the 24 refused turns may create it. The
      // count of one after the last, accepted turn rests on that too.
      EXPECT_FALSE(std::filesystem::exists(log)) << "an agent ran";
    }
  }
  // The same prompt without its NUL is a turn.
  auto ok = turn({{"agent", "codex"}, {"message", "keepthis"}});
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(read_calls(log).size(), 1u);
}

TEST_F(Turns, WithoutARequestIdNothingIsSentAndNothingCanBeStopped) {
  scenario("hello\n");
  auto r = turn({{"agent", "codex"}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->size(), 1u);
  EXPECT_TRUE(bridge.sink->events("cli-continue-step").empty());
  // An empty id is answered with a plain false and not with an error, the same answer a turn that
  // has already ended gets.
  auto stop = bridge.call("cli_stop_session", {{"requestId", ""}});
  ASSERT_TRUE(stop) << stop.error();
  EXPECT_EQ(*stop, false);
}

TEST_F(Turns, StopEndsTheAgentAndWhatItStarted) {
  scenario("first\n@spawn sleep 600\n@sleep 600\n");
  // The turn runs on a thread of its own because it does not return before the agent ends, and
  // this thread has to send the stop meanwhile.
  auto reply = std::async(std::launch::async, [&] { return turn({{"requestId", "stop-1"}, {"agent", "codex"}}); });
  // Waiting for the first event makes sure "first" was read before the stop. The check of the
  // reply's first step depends on it.
  ASSERT_TRUE(test::poll_until([&] { return events("stop-1").size() >= 1; }, 10s));
  auto entry = engine::CliRuns::instance().find("stop-1");
  ASSERT_TRUE(entry);
  const pid_t group = entry->pid;
  // The stop must come once the agent has started others, or the test would show no more than the
  // end of a single process.
  ASSERT_TRUE(test::poll_until([&] { return test::live_group_members(group).size() >= 3; }, 10s));

  auto r = stop_then_reply("stop-1", group, reply);
  // A stopped turn is not a failure: it replies with the steps gathered so far, and the stop shows
  // in the final event.
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)[0]["content"], "first");
  // Its end says it was stopped.
  EXPECT_EQ(events("stop-1").back(), "done - success=false");
  // The run is no longer known once its turn has replied, so stopping it twice is harmless and
  // answers false.
  auto again = bridge.call("cli_stop_session", {{"requestId", "stop-1"}});
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, false);
}

TEST_F(Turns, ATurnEndsWhenItsAgentDoesThoughAHelperKeepsItsOutputOpen) {
  // The agent exits at once while the helper holds the output open for 600 s. A turn that waited
  // for the end of the output would miss the 10 s limit below.
  scenario("answer\n@spawn sleep 600\n");
  auto reply = std::async(std::launch::async, [&] { return turn({{"requestId", "helper"}, {"agent", "codex"}}); });
  ASSERT_EQ(reply.wait_for(10s), std::future_status::ready);
  auto r = reply.get();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)[0]["content"], "answer");
}

// The first OpenCode run continues a session and fails; the rerun without it answers.
class OpencodeRerun : public Turns {
 protected:
  // This file is for the run that continues a session. What the rerun does is still set through
  // scenario(), so each test chooses the second outcome by itself.
  OpencodeRerun() { test::write_file(first_run, stream("opencode-error.jsonl") + "@exit 1\n"); }
  std::filesystem::path first_run = tmp.path() / "first-run";
  ScopedEnv session_scenario{"FAKE_SESSION_SCENARIO", first_run.c_str()};
};

TEST_F(OpencodeRerun, ARealAnswerReplacesTheFailedTurn) {
  scenario(stream("opencode.jsonl"));
  auto r = turn({{"requestId", "oc-1"}, {"agent", "OpenCode"}, {"sessionId", "ses_b"}});
  ASSERT_TRUE(r) << r.error();
  // The rerun's whole output goes through OpenCode's own parser.
  EXPECT_EQ(*r, engine::to_json(engine::parse_opencode_run_json(stream("opencode.jsonl")))) << r->dump();
  auto ev = events("oc-1");
  // The steps of the failed first run were already streamed, so a reset has to tell the page to
  // drop them before the rerun's steps use the same part ids again.
  auto reset = std::find(ev.begin(), ev.end(), "reset -");
  ASSERT_NE(reset, ev.end()) << testing::PrintToString(ev);
  // After the reset every step is announced again from p0, and the turn ends with the first
  // run's session.
  ASSERT_GT(ev.end() - reset, 2);
  EXPECT_TRUE(reset[1].starts_with("start p0 ")) << reset[1];
  EXPECT_EQ(ev.back(), R"(done - sessionId="ses_b")");
  auto calls = read_calls(log);
  std::vector<std::vector<std::string>> runs;
  for (const auto& c : calls)
    if (c.args != std::vector<std::string>{"--version"}) runs.push_back(c.args);
  // The log also holds `--version` calls, which are left out above. Of the two real runs the first
  // must carry --session and the second must not.
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_NE(std::find(runs[0].begin(), runs[0].end(), "--session"), runs[0].end());
  EXPECT_EQ(std::find(runs[1].begin(), runs[1].end(), "--session"), runs[1].end());
}

TEST_F(OpencodeRerun, AnErrorAnswerOfTheRerunIsNotTaken) {
  // Both runs print the same error, so the reply alone could come from either. The absence of a
  // reset event is what shows that the first run's answer was left standing.
  scenario(stream("opencode-error.jsonl") + "@exit 1\n");
  auto r = turn({{"requestId", "oc-2"}, {"agent", "opencode"}, {"sessionId", "ses_b"}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(plain(*r), plain(Json::parse(stream("opencode-error.golden.json"))["output"]));
  auto ev = events("oc-2");
  EXPECT_EQ(std::find(ev.begin(), ev.end(), "reset -"), ev.end());
  EXPECT_EQ(ev.back(), R"(done - sessionId="ses_b")");
}

TEST_F(OpencodeRerun, AStopEndsTheRerun) {
  scenario("@spawn sleep 600\n@sleep 600\n");
  auto reply = std::async(std::launch::async, [&] {
    return turn({{"requestId", "oc-3"}, {"agent", "opencode"}, {"sessionId", "ses_b"}});
  });
  // The rerun is the second call that is not `--version`.
  auto reruns = [&] {
    int n = 0;
    for (const auto& c : read_calls(log)) n += c.args != std::vector<std::string>{"--version"};
    return n;
  };
  // The second real call in the log marks the start of the rerun. A stop sent earlier would hit
  // the first run and test something else.
  ASSERT_TRUE(test::poll_until([&] { return reruns() == 2; }, 10s));
  auto entry = engine::CliRuns::instance().find("oc-3");
  ASSERT_TRUE(entry);
  pid_t group = 0;
  ASSERT_TRUE(test::poll_until(
      [&] {
        // The pid is read again on each poll, under the entry's lock, because the turn's thread
        // works on the same entry. A value stored after the first look is thus picked up, and
        // `group` ends as the one whose members were counted.
        std::lock_guard lock(entry->mu);
        group = entry->pid;
        return test::live_group_members(group).size() >= 2;
      },
      10s));
  auto r = stop_then_reply("oc-3", group, reply);
  ASSERT_TRUE(r) << r.error();
  // The stopped rerun printed nothing, so the reply falls back to the first run's error answer.
  EXPECT_EQ(plain(*r), plain(Json::parse(stream("opencode-error.golden.json"))["output"]));
}

TEST_F(Turns, AHundredTurnsLeaveNoZombieAndNoThread) {
  scenario("one\n@spawn true\ntwo\n");
  auto zombies = [] {
    int n = 0;
    // State Z is a child that has ended but was not waited for. Matching the parent id leaves out
    // zombies of other processes on the machine.
    for (const auto& p : test::all_proc_stats()) n += p.ppid == ::getpid() && p.state == 'Z';
    return n;
  };
  // Threads started since the warm-up, apart from the blocking pool's idle workers (kept for a
  // while and not the turns'). Counted by id, so that a thread of an earlier test ending meanwhile
  // neither fails the count nor hides one a turn left behind.
  ASSERT_TRUE(turn({{"requestId", "warm"}, {"agent", "codex"}}));
  const auto before = test::thread_ids(::getpid());
  auto extra = [&] {
    // Workers may already be in `before`, so there can be fewer fresh threads than workers. The
    // result stops at 0 because the unsigned difference would wrap: 3 fresh and 4 workers give 0,
    // 5 fresh and 4 workers give 1.
    std::size_t fresh = 0;
    for (pid_t id : test::thread_ids(::getpid())) fresh += !before.contains(id);
    const std::size_t workers = bridge.runtime.blocking().threads();
    return fresh > workers ? fresh - workers : 0;
  };
  for (int i = 0; i < 100; ++i) {
    auto r = turn({{"requestId", "many-" + std::to_string(i)}, {"agent", "codex"}});
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->size(), 2u);
  }
  // Checked without polling: an agent must have been reaped by the time its turn replies. Threads
  // get some time below, as one may still be winding down after the reply.
  EXPECT_EQ(zombies(), 0);
  EXPECT_TRUE(test::poll_until([&] { return extra() == 0; }, test::kEventBound)) << extra() << " threads left";
  EXPECT_EQ(engine::CliRuns::instance().size(), 0u);
}

// Antigravity's turns: agy through TARNIX_AGY_BIN, the session index in HOME.
class AntigravityTurns : public Turns {
 protected:
  // Picks events by their part id, with a space on both sides so that the match is the whole id.
  std::vector<std::string> thinking_events(std::string_view rid) const {
    std::vector<std::string> out;
    for (const auto& e : events(rid))
      if (e.find(" p-thinking ") != std::string::npos) out.push_back(e);
    return out;
  }
  std::filesystem::path index = home.home() / ".config/tarnix/antigravity-sessions.json";
  ScopedEnv agy{"TARNIX_AGY_BIN", (home.home() / ".local/bin/agy").c_str()};
};

TEST_F(AntigravityTurns, ThinkingIndicatorOutcomeAndIndex) {
  scenario(stream("antigravity.jsonl"));
  // The bracketed prefix is part of the message sent, but the session's title must be the user's
  // own words, so the index is expected to hold "What is here?" alone.
  const std::string plan =
      "[PLAN MODE - Do NOT make any file changes. Only provide analysis, suggestions, and plans.] What is here?";
  auto r = turn({{"requestId", "g"}, {"agent", "antigravity"}, {"message", plan}});
  ASSERT_TRUE(r) << r.error();
  // Opened by an active step, closed by the first answer or tool after it, as often as it comes.
  auto thinking = thinking_events("g");
  ASSERT_FALSE(thinking.empty());
  // Openings sit at even positions and endings at odd ones, so two openings in a row fail. The
  // minimum of four after the loop proves that the indicator came back after being closed once.
  for (std::size_t i = 0; i < thinking.size(); ++i) {
    EXPECT_EQ(thinking[i],
              i % 2 == 0 ? R"(start p-thinking thinking delta="")" : "end p-thinking thinking success=true")
        << i;
  }
  EXPECT_GE(thinking.size(), 4u);
  // SUCCESS: no closing warning.
  for (const auto& step : *r) EXPECT_NE(step["tool"], "run_status") << step;
  auto entries = engine::agy_index_read_at(index);
  // The request had no session and its id was "g", so the key "g-1" can come only from the agent's
  // own output.
  ASSERT_TRUE(entries.contains("g-1"));
  EXPECT_EQ(entries["g-1"].title, "What is here?");
  EXPECT_EQ(entries["g-1"].path, work.string());
  // The entry holds the prompt, then the turn's steps.
  auto kept = engine::to_json(entries["g-1"].steps);
  ASSERT_EQ(kept.size(), r->size() + 1);
  EXPECT_EQ(kept[0]["kind"], "user");
  kept.erase(kept.begin());
  EXPECT_EQ(kept, *r);
}

TEST_F(AntigravityTurns, OutcomeStepOfEachStatus) {
  const std::string answer =
      R"({"event":"step_update","conversation_id":"g-5","step_update":{"step_index":0,"step_type":"agent_response","state":"DONE","text_delta":"ok"}})"
      "\n";
  // `result` is what the agent prints after its answer. Empty means that the stream stops without
  // a result event.
  struct Case {
    std::string result;
    std::optional<std::string> warning;
  };
  const std::vector<Case> cases = {
      {"", "Antigravity ended the stream before it reported a result \u2014 this turn may be incomplete."},
      {R"({"event":"result","conversation_id":"g-5","result":{"status":"CANCELLED"}})"
       "\n",
       "Antigravity reported the turn as CANCELLED."},
      {R"({"event":"result","conversation_id":"g-5","result":{"status":"SUCCESS"}})"
       "\n",
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.result);
    scenario(answer + c.result);
    auto r = turn({{"requestId", "g-out"}, {"agent", "antigravity"}});
    ASSERT_TRUE(r) << r.error();
    const auto& last = r->back();
    if (c.warning) {
      // The warning is added as the last step, a failed run_status tool step, while the turn
      // itself still succeeds. With SUCCESS nothing is added and the answer stays last.
      EXPECT_EQ(last, Json({{"kind", "tool"}, {"content", *c.warning}, {"tool", "run_status"}, {"success", false}}));
    } else {
      EXPECT_EQ(last["kind"], "assistant") << *r;
    }
  }
}

TEST_F(AntigravityTurns, ThinkingFromItsOwnTranscriptOnlyForASafeId) {
  const auto answer = [](const std::string& id) {
    return R"({"event":"step_update","conversation_id":")" + id +
           R"(","step_update":{"step_index":0,"step_type":"agent_response","state":"DONE","text_delta":"Done."}})"
           "\n"
           R"({"event":"result","conversation_id":")" +
           id +
           R"(","result":{"status":"SUCCESS"}})"
           "\n";
  };
  // The last entry with text wins: the broken line is skipped, the blank third thought is ignored,
  // and "second thought" is trimmed. The \n inside its raw string is a JSON escape and does not
  // break the line.
  const std::string transcript = R"({"type":"PLANNER_RESPONSE","thinking":"  first thought  "})"
                                 "\n"
                                 "not json\n"
                                 R"({"type":"PLANNER_RESPONSE","thinking":"  second thought\n"})"
                                 "\n"
                                 R"({"type":"PLANNER_RESPONSE","thinking":"   "})"
                                 "\n";
  home.write(".gemini/antigravity-cli/brain/g-7/.system_generated/logs/transcript.jsonl", transcript);
  // Where "../../x" would lead from the brain folder.
  home.write(".gemini/x/.system_generated/logs/transcript.jsonl", R"({"type":"PLANNER_RESPONSE","thinking":"outside"})"
                                                                  "\n");

  scenario(answer("g-7"));
  auto r = turn({{"requestId", "g-7"}, {"agent", "antigravity"}});
  ASSERT_TRUE(r) << r.error();
  // The thought is placed before the answer, although the agent's stream holds the answer alone.
  ASSERT_EQ(r->size(), 2u) << *r;
  EXPECT_EQ((*r)[0], Json({{"kind", "thinking"},
                           {"content", "second thought"},
                           {"tool", nullptr},
                           {"success", nullptr},
                           {"id", "thinking"}}));
  EXPECT_EQ((*r)[1]["content"], "Done.");

  // From .gemini/antigravity-cli/brain, "../../x" resolves to .gemini/x. A readable transcript was
  // put there, so the missing thinking step means the id was refused and not that no file was
  // found.
  scenario(answer("../../x"));
  auto unsafe = turn({{"requestId", "g-x"}, {"agent", "antigravity"}});
  ASSERT_TRUE(unsafe) << unsafe.error();
  for (const auto& step : *unsafe) EXPECT_NE(step["kind"], "thinking") << *unsafe;
}

TEST_F(AntigravityTurns, AbsentAutoApprovalComesFromTheIndex) {
  // Stores the session g-8 with auto-approval on. Its turns below can learn of the approval from
  // nowhere else.
  engine::agy_index_upsert_at(index, "g-8", work.string(), "earlier", {{"assistant", "before"}}, std::nullopt, true,
                              std::nullopt);
  scenario("");
  const auto approved = [&](const Json& extra) {
    // Leaves the log with this one call, so calls[0] is the run just made.
    std::filesystem::remove(log);
    Json args = {{"requestId", "g-8"}, {"agent", "antigravity"}};
    args.update(extra);
    (void)turn(args);
    auto calls = read_calls(log);
    EXPECT_EQ(calls.size(), 1u);
    // EXPECT does not end the lambda, so an empty log has to be caught here before calls[0] is
    // read.
    if (calls.empty()) return false;
    const auto& a = calls[0].args;
    return std::find(a.begin(), a.end(), "--dangerously-skip-permissions") != a.end();
  };
  // The stored approval counts when the request says nothing, and an explicit false overrides it.
  // An unknown session, or none, means no approval.
  EXPECT_TRUE(approved({{"sessionId", "g-8"}}));
  EXPECT_FALSE(approved({{"sessionId", "g-8"}, {"autoApprove", false}}));
  EXPECT_FALSE(approved({{"sessionId", "g-9"}}));
  EXPECT_FALSE(approved(Json::object()));
}

}  // namespace
}  // namespace velkor
