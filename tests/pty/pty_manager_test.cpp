// The manager's Antigravity parts: agent names resolved through the core's hook, the project
// argument, and the sessions the account rotation lists.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "pty/pty_manager.h"
#include "support/poll_until.h"
#include "support/proc.h"
#include "support/temp_dir.h"

namespace velkor::pty {
namespace {

using namespace std::chrono_literals;

// The terminal threads outlive a test's scope (the kill is reported after it returns), so they
// hold the record by a shared pointer.
struct Recorded {
  std::mutex mu;
  std::string out;
  std::size_t events = 0;
  std::size_t largest = 0;
  int exits = 0;
};
struct Recorder {
  std::shared_ptr<Recorded> r = std::make_shared<Recorded>();
  Emitter emitter() {
    return [r = r](std::string_view event, const Json& p) {
      std::lock_guard lock(r->mu);
      if (event == "pty-output") {
        const auto& d = p["data"].get_ref<const std::string&>();
        r->out += d;
        ++r->events;
        r->largest = std::max(r->largest, d.size());
      }
      if (event == "pty-exited") ++r->exits;
    };
  }
  bool wait_exits(int n) {
    return test::poll_until(
        [&] {
          std::lock_guard lock(r->mu);
          return r->exits >= n;
        },
        test::kEventBound);
  }
  std::string out() {
    std::lock_guard lock(r->mu);
    return r->out;
  }
  int exits() {
    std::lock_guard lock(r->mu);
    return r->exits;
  }
};

class AgentTerminals : public ::testing::Test {
 protected:
  void SetUp() override {
    agent = tmp / "agy-bin";
    test::write_file(agent, "#!/bin/sh\necho \"ARGS:$*:\"\n");
    chmod(agent.c_str(), 0755);
    SpawnHooks hooks;
    hooks.is_known_binary = [](std::string_view n) {
      std::string l(n);
      for (auto& c : l) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      return l == "agy" || l == "antigravity";
    };
    hooks.resolve_agent = [this](std::string_view) -> Result<std::string> { return agent.string(); };
    hooks.antigravity_project = [this](const std::string& cwd) -> std::optional<std::string> {
      if (cwd == tmp.path().string()) return "my project";
      return std::nullopt;
    };
    manager.emplace(std::move(hooks));
  }
  // Starts `shell`, waits for it to end and answers what it printed.
  std::string run(const std::string& id, const std::string& shell, std::optional<std::vector<std::string>> args,
                  std::optional<std::string> cwd) {
    Recorder rec;
    auto r = manager->spawn(rec.emitter(), {id, shell, std::move(args), std::move(cwd)});
    EXPECT_TRUE(r) << r.error();
    EXPECT_TRUE(rec.wait_exits(1));
    return rec.out();
  }
  test::TempDir tmp;
  std::filesystem::path agent;
  std::optional<PtyManager> manager;
};

TEST_F(AgentTerminals, ProjectArgumentOnlyForTheExactNamesWithACwdAndNoProjectOfTheirOwn) {
  auto dir = tmp.path().string();
  EXPECT_EQ(run("a", "agy", std::nullopt, dir), "ARGS:--project my project:\r\n");
  EXPECT_EQ(run("b", "agy", std::vector<std::string>{"--project=x"}, dir), "ARGS:--project=x:\r\n");
  EXPECT_EQ(run("c", "agy", std::vector<std::string>{"--project", "y"}, dir), "ARGS:--project y:\r\n");
  EXPECT_EQ(run("d", "agy", std::nullopt, std::nullopt), "ARGS::\r\n");
  EXPECT_EQ(run("e", "AGY", std::nullopt, dir), "ARGS::\r\n");  // resolved, but the project test is exact
  EXPECT_EQ(run("f", "antigravity -v", std::nullopt, "/"), "ARGS:-v:\r\n");
}

TEST_F(AgentTerminals, AgySessionsListsAntigravityTerminalsWithTheirStamps) {
  Recorder rec;
  auto before = now_ms();
  ASSERT_TRUE(manager->spawn(rec.emitter(), {"agy-1", "AGY", std::nullopt, tmp.path().string()}));
  ASSERT_TRUE(manager->spawn(rec.emitter(), {"other", "/bin/echo", std::nullopt, std::nullopt}));
  manager->set_account("agy-1", "someone@example.com");
  manager->set_account("missing", "x");
  auto list = manager->agy_sessions();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].id, "agy-1");
  EXPECT_EQ(list[0].cwd, tmp.path().string());
  EXPECT_EQ(list[0].account, "someone@example.com");
  EXPECT_GE(list[0].last_activity, before);
  EXPECT_EQ(list[0].rotation_epoch, rotation_epoch().load());
  ASSERT_TRUE(rec.wait_exits(2));
  // Ended by themselves, both stay listed until killed.
  EXPECT_EQ(manager->agy_sessions().size(), 1u);
  ASSERT_TRUE(manager->kill("agy-1"));
  ASSERT_TRUE(manager->kill("other"));
  EXPECT_TRUE(manager->agy_sessions().empty());
  EXPECT_EQ(manager->write("agy-1", "x").error(), "Session 'agy-1' not found");
}

TEST_F(AgentTerminals, AResolverFailureIsTheStartFailure) {
  SpawnHooks hooks;
  hooks.is_known_binary = [](std::string_view n) { return n == "claude"; };
  hooks.resolve_agent = [](std::string_view n) -> Result<std::string> {
    return fail(std::string(n) + " is not installed");
  };
  PtyManager m(std::move(hooks));
  Recorder rec;
  EXPECT_EQ(m.spawn(rec.emitter(), {"x", "  claude  --resume"}).error(), "claude is not installed");
}

// Text without line ends (the terminal would turn "\n" into "\r\n"), with characters of every
// length, so that reads cut them anywhere.
std::string mixed_text(std::size_t size) {
  const std::string piece = "plain ascii text \xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80 \x1b[1mbold\x1b[0m ";
  std::string s;
  while (s.size() < size) s += piece;
  return s;
}

// The gate of the tests: closed until opened, counting how often the reader asked. Shared with
// the reader thread, which may outlive a test.
struct TestGate {
  std::atomic<bool> open{false};
  std::atomic<int> asked{0};
  static OutputGate of(std::shared_ptr<TestGate> g) {
    return [g](std::chrono::milliseconds limit, bool /*lone*/) {
      ++g->asked;
      if (g->open) return true;
      std::this_thread::sleep_for(std::min(limit, std::chrono::milliseconds(10)));
      return false;
    };
  }
};

TEST(TerminalOutput, WhatIsReadyBecomesOneEventUpToTheCapWithEveryCharacterWhole) {
  test::TempDir tmp;
  auto text = mixed_text(3u << 20);
  test::write_file(tmp / "out.txt", text);
  PtyManager m;
  Recorder rec;
  ASSERT_TRUE(m.spawn(rec.emitter(), {"big", "/bin/cat", std::vector<std::string>{(tmp / "out.txt").string()}}));
  ASSERT_TRUE(rec.wait_exits(1));
  auto out = rec.out();
  EXPECT_EQ(out.size(), text.size());
  EXPECT_TRUE(out == text);
  std::lock_guard lock(rec.r->mu);
  EXPECT_LE(rec.r->largest, 64u * 1024u + 3u);
  (void)m.kill("big");
}

TEST(TerminalOutput, AClosedGateHoldsTheOutputAndNothingIsLost) {
  test::TempDir tmp;
  auto text = mixed_text(1u << 20);
  test::write_file(tmp / "out.txt", text);
  auto gate = std::make_shared<TestGate>();
  PtyManager m;
  Recorder rec;
  ASSERT_TRUE(m.spawn(rec.emitter(), {"held", "/bin/cat", std::vector<std::string>{(tmp / "out.txt").string()}},
                      TestGate::of(gate)));
  // Asked again and again while closed, and nothing passes meanwhile.
  EXPECT_TRUE(test::poll_until([&] { return gate->asked.load() > 1; }, test::kEventBound));
  EXPECT_EQ(rec.out(), "");
  EXPECT_EQ(rec.exits(), 0);  // cat waits for the terminal to take its output
  gate->open = true;
  ASSERT_TRUE(rec.wait_exits(1));
  EXPECT_TRUE(rec.out() == text);
  (void)m.kill("held");
}

// While the gate is closed the drain reads on until it holds several batches; opened, they leave
// one batch an event, in order, none above the cap, with the characters cut between two batches
// (and between two reads) whole.
TEST(TerminalOutput, BatchesHeldAtTheGateLeaveInOrderEachWithinTheCap) {
  test::TempDir tmp;
  auto text = mixed_text(600u << 10);
  test::write_file(tmp / "out.txt", text);
  auto gate = std::make_shared<TestGate>();
  PtyManager m;
  Recorder rec;
  ASSERT_TRUE(m.spawn(rec.emitter(), {"held", "/bin/cat", std::vector<std::string>{(tmp / "out.txt").string()}},
                      TestGate::of(gate)));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(rec.exits(), 0);  // more than the drain holds: cat still waits
  gate->open = true;
  ASSERT_TRUE(rec.wait_exits(1));
  EXPECT_TRUE(rec.out() == text);
  std::lock_guard lock(rec.r->mu);
  EXPECT_LE(rec.r->largest, 64u * 1024u + 3u);
  EXPECT_GE(rec.r->events, text.size() / (64u * 1024u));
  (void)m.kill("held");
}

// The gate hears which takes are lone (small, after a quiet spell: an echo); one that lets those
// pass still holds a stream.
TEST(TerminalOutput, AGateMayLetLoneTakesPassWhileItHoldsAStream) {
  std::atomic<int> lone{0};
  OutputGate gate = [&](std::chrono::milliseconds limit, bool is_lone) {
    if (is_lone) return ++lone, true;
    std::this_thread::sleep_for(std::min(limit, std::chrono::milliseconds(10)));
    return false;
  };
  PtyManager m;
  Recorder rec;
  ASSERT_TRUE(m.spawn(
      rec.emitter(),
      {"lone", "/bin/sh", std::vector<std::string>{"-c", "printf a; sleep 0.2; printf b; sleep 0.2; exec yes"}}, gate));
  EXPECT_TRUE(test::poll_until([&] { return rec.out().starts_with("ab"); }, test::kEventBound)) << rec.out();
  std::this_thread::sleep_for(300ms);
  EXPECT_GE(lone.load(), 2);
  // At most the stream's first small read passed.
  EXPECT_LT(rec.out().size(), 8u << 10);
  ASSERT_TRUE(m.kill("lone"));
  EXPECT_TRUE(rec.wait_exits(2));
}

TEST(TerminalOutput, AHeldTerminalCanBeKilled) {
  auto gate = std::make_shared<TestGate>();
  PtyManager m;
  Recorder rec;
  ASSERT_TRUE(m.spawn(rec.emitter(), {"yes", "/usr/bin/yes"}, TestGate::of(gate)));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(rec.out(), "");
  ASSERT_TRUE(m.kill("yes"));
  // The controller reports the kill, and the reader, no longer held, reads to the end and reports it too.
  EXPECT_TRUE(rec.wait_exits(2));
}

// A shell that ends by itself gives back its controller thread and its terminal at once, not at
// the kill; its id stays taken (a start is refused with a reason) until the kill, which is still
// reported, and a start after the kill gets a new terminal.
TEST(TerminalEnd, AnExitedShellKeepsNoThreadNorDescriptorAndItsIdUntilTheKill) {
  PtyManager m;
  Recorder warm;
  ASSERT_TRUE(m.spawn(warm.emitter(), {"warm", "/bin/true"}));
  ASSERT_TRUE(warm.wait_exits(1));
  ASSERT_TRUE(m.kill("warm"));
  ASSERT_TRUE(warm.wait_exits(2));
  // Settled: the threads of earlier terminals have ended.
  std::this_thread::sleep_for(200ms);
  auto fds = test::open_fd_count(getpid()), tasks = test::thread_count(getpid());
  ASSERT_TRUE(fds && tasks);

  constexpr int kShells = 6;
  Recorder rec;
  for (int i = 0; i < kShells; ++i) ASSERT_TRUE(m.spawn(rec.emitter(), {"end-" + std::to_string(i), "/bin/true"}));
  ASSERT_TRUE(rec.wait_exits(kShells));
  // Each terminal had a drain, a reader and a controller thread and two descriptors of its pty.
  auto settled = [&] { return test::open_fd_count(getpid()) <= fds && test::thread_count(getpid()) <= tasks; };
  (void)test::poll_until([&] { return settled(); }, test::kEventBound);
  EXPECT_LE(test::open_fd_count(getpid()), fds);
  EXPECT_LE(test::thread_count(getpid()), tasks);

  EXPECT_EQ(m.spawn(rec.emitter(), {"end-0", "/bin/cat"}).error(),
            "Session 'end-0' has exited; kill it to start a new one under its id");
  EXPECT_TRUE(m.write("end-0", "goes nowhere"));
  EXPECT_TRUE(m.resize("end-0", 10, 10));
  for (int i = 0; i < kShells; ++i) ASSERT_TRUE(m.kill("end-" + std::to_string(i)));
  EXPECT_TRUE(rec.wait_exits(2 * kShells));

  Recorder again;
  ASSERT_TRUE(m.spawn(again.emitter(), {"end-0", "/bin/echo", std::vector<std::string>{"again"}}));
  ASSERT_TRUE(again.wait_exits(1));
  EXPECT_EQ(again.out(), "again\r\n");
  (void)m.kill("end-0");
}

}  // namespace
}  // namespace velkor::pty
