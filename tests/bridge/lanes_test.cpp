// Where calls run: the settings lane, the terminal and slow lanes keyed by an argument, the pool,
// answers given later, calls of a page that has gone, and stops bounded by a deadline.
#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "bridge/bridge_fixture.h"
#include "support/poll_until.h"

namespace velkor {
namespace {

using bridge::Lane;
using bridge::State;
using json = velkor::Json;
using namespace std::chrono_literals;

// A door the blocking commands wait at until the test opens it.
struct Gate {
  std::promise<void> opener;
  std::shared_future<void> opened = opener.get_future().share();
  std::atomic<int> waiting{0};
  void open() { opener.set_value(); }
};

// What ran, in the order it ran, per queue key.
struct Log {
  std::mutex mu;
  std::map<std::string, std::vector<std::string>> runs;
  void add(const std::string& key, const std::string& tag) {
    std::lock_guard lock(mu);
    runs[key].push_back(tag);
  }
  std::vector<std::string> of(const std::string& key) {
    std::lock_guard lock(mu);
    return runs[key];
  }
};

Result<std::string> wait_at_gate(State<Gate> gate, State<Log> log, std::string dir) {
  ++gate->waiting;
  gate->opened.wait();
  log->add(dir, "waited");
  return dir;
}
Result<std::string> note(State<Log> log, std::string key, std::string tag) {
  log->add(key, tag);
  return tag;
}
Result<std::string> quick(std::string tag) { return tag; }
bridge::Later<std::string> later(std::string tag) {
  return bridge::Later<std::string>([tag](bridge::Later<std::string>::Answer answer) {
    // Answered from a thread of its own once the handler has long returned.
    std::thread([tag, answer] {
      std::this_thread::sleep_for(20ms);
      answer(tag);
    }).detach();
  });
}
bridge::Later<std::string> later_throws() {
  return bridge::Later<std::string>([](bridge::Later<std::string>::Answer) { throw std::runtime_error("no start"); });
}

class Queues : public ::testing::Test {
 protected:
  void SetUp() override {
    using bridge::keys;
    f.shared->states.manage(gate);
    f.shared->states.manage(log);
    auto& t = f.table;
    t.add<&wait_at_gate>("slow_change", Lane::Sync, keys("gate", "log", "dir"), bridge::on_slow("dir"));
    t.add<&wait_at_gate>("slow_read", Lane::Sync, keys("gate", "log", "dir"), bridge::read_on_slow("dir"));
    t.add<&note>("slow_note", Lane::Sync, keys("log", "dir", "tag"), bridge::on_slow("dir"));
    t.add<&note>("slow_note_read", Lane::Sync, keys("log", "dir", "tag"), bridge::read_on_slow("dir"));
    t.add<&note>("list_note", Lane::Sync, keys("log", "path", "tag"), bridge::read_on_slow("path"));
    t.add<&wait_at_gate>("settings_wait", Lane::Sync, keys("gate", "log", "dir"));
    t.add<&note>("type", Lane::Sync, keys("log", "id", "tag"), bridge::on_terminal("id"));
    t.add<&note>("send", Lane::Async, keys("log", "sessionId", "tag"), bridge::on_terminal("sessionId"));
    t.add<&quick>("setting", Lane::Sync, keys("tag"));
    t.add<&later>("later", Lane::Async, keys("tag"));
    t.add<&later_throws>("later_throws", Lane::Async);
  }
  void TearDown() override {
    // Nothing may be left waiting at the gate when the lanes stop.
    if (!opened) gate->open();
  }
  void open_gate() {
    opened = true;
    gate->open();
  }
  // Sends a call and returns where its answer will be.
  std::shared_future<Result<json>> send(const std::string& name, json args, std::shared_ptr<EventSink> page = nullptr) {
    auto p = std::make_shared<std::promise<Result<json>>>();
    bridge::CallArgs a;
    a.json = std::move(args);
    a.page = std::move(page);
    f.d().invoke(name, a, [p](Result<json> r) { p->set_value(std::move(r)); });
    return p->get_future().share();
  }
  void until_waiting(int n) {
    (void)test::poll_until([&] { return gate->waiting.load() >= n; }, test::kEventBound);
    ASSERT_EQ(gate->waiting.load(), n);
  }

  std::shared_ptr<Gate> gate = std::make_shared<Gate>();
  std::shared_ptr<Log> log = std::make_shared<Log>();
  bool opened = false;
  test::BridgeFixture f;
};

bool ready(const std::shared_future<Result<json>>& r, std::chrono::milliseconds within = 0ms) {
  return r.wait_for(within) == std::future_status::ready;
}

TEST_F(Queues, AWaitingSlowCommandHoldsOnlyItsOwnKey) {
  auto blocked = send("slow_change", {{"dir", "/repo-a"}});
  until_waiting(1);
  // The same folder waits its turn, in order; another folder, settings and terminals do not.
  auto after = send("slow_note", {{"dir", "/repo-a"}, {"tag", "after"}});
  auto listing = send("list_note", {{"path", "/repo-a"}, {"tag", "listed"}});
  auto other = send("slow_note", {{"dir", "/repo-b"}, {"tag", "other"}});
  EXPECT_EQ(f.call("setting", {{"tag", "s"}}).value(), "s");
  EXPECT_EQ(f.call("type", {{"id", "t1"}, {"tag", "k"}}).value(), "k");
  EXPECT_EQ(f.call("send", {{"sessionId", "u@h:22:1"}, {"tag", "k"}}).value(), "k");
  ASSERT_TRUE(ready(other, test::kEventBound));
  // A folder listed by its path is no git work in that folder.
  ASSERT_TRUE(ready(listing, test::kEventBound));
  EXPECT_FALSE(ready(after, 100ms));
  EXPECT_FALSE(ready(blocked));

  open_gate();
  ASSERT_TRUE(ready(after, test::kEventBound));
  EXPECT_EQ(blocked.get().value(), "/repo-a");
  EXPECT_EQ(log->of("/repo-a"), (std::vector<std::string>{"listed", "waited", "after"}));
}

TEST_F(Queues, ATerminalsCallsKeepTheirOrderAcrossSyncAndAsync) {
  std::vector<std::shared_future<Result<json>>> answers;
  std::map<std::string, std::vector<std::string>> sent;
  for (int i = 0; i < 300; ++i) {
    std::string id = "t" + std::to_string(i % 3), tag = std::to_string(i);
    // One terminal takes its keystrokes as ssh_send_input does (asynchronous for the interface),
    // the others as pty_input does; each keeps its own order.
    if (i % 3 == 0) answers.push_back(send("send", {{"sessionId", id}, {"tag", tag}}));
    else answers.push_back(send("type", {{"id", id}, {"tag", tag}}));
    sent[id].push_back(tag);
  }
  for (auto& a : answers) ASSERT_TRUE(ready(a, test::kEventBound));
  for (const auto& [id, tags] : sent) EXPECT_EQ(log->of(id), tags) << id;

  // The interface still sees the lanes it always saw.
  auto listed = f.table.list();
  std::map<std::string, Lane> lanes(listed.begin(), listed.end());
  EXPECT_EQ(lanes["send"], Lane::Async);
  EXPECT_EQ(lanes["type"], Lane::Sync);
  EXPECT_EQ(lanes["slow_change"], Lane::Sync);
}

TEST_F(Queues, ReadsQueuedForAPageThatHasGoneAreDropped) {
  auto page = std::make_shared<test::RecordingSink>();
  auto other_page = std::make_shared<test::RecordingSink>();
  auto blocked = send("slow_read", {{"dir", "/big"}}, page);
  until_waiting(1);
  std::vector<std::shared_future<Result<json>>> reads;
  for (int i = 0; i < 20; ++i) reads.push_back(send("slow_note_read", {{"dir", "/big"}, {"tag", "read"}}, page));
  // A change is the page's will even after it has gone; another page's read is its own.
  auto change = send("slow_note", {{"dir", "/big"}, {"tag", "change"}}, page);
  auto others = send("slow_note_read", {{"dir", "/big"}, {"tag", "other page"}}, other_page);
  auto settings_read = send("setting", {{"tag", "s"}}, page);
  ASSERT_TRUE(ready(settings_read, test::kEventBound));
  page->set_gone();
  open_gate();

  ASSERT_TRUE(ready(others, test::kEventBound));
  // The read that had started when the page went is answered as usual.
  EXPECT_EQ(blocked.get().value(), "/big");
  for (auto& r : reads) {
    ASSERT_TRUE(ready(r, test::kEventBound));
    EXPECT_EQ(r.get().error(), bridge::kPageGone);
  }
  EXPECT_EQ(change.get().value(), "change");
  EXPECT_EQ(log->of("/big"), (std::vector<std::string>{"waited", "change", "other page"}));
}

TEST_F(Queues, LaterAnswersArriveOnceFromWhoeverFinishes) {
  std::vector<std::shared_future<Result<json>>> answers;
  for (int i = 0; i < 50; ++i) answers.push_back(send("later", {{"tag", std::to_string(i)}}));
  for (int i = 0; i < 50; ++i) {
    ASSERT_TRUE(ready(answers[i], test::kEventBound));
    EXPECT_EQ(answers[i].get().value(), std::to_string(i));
  }
  EXPECT_EQ(f.call("later_throws", json::object()).error(), "Task failed: no start");
  EXPECT_EQ(f.call("later", {{"tag", 5}}).error(),
            "invalid args `tag` for command `later`: invalid type: integer `5`, expected a string");
}

TEST_F(Queues, AQueueKeyMustBeOneOfTheCommandsKeys) {
  EXPECT_THROW(f.table.add<&quick>("typo", Lane::Sync, bridge::keys("tag"), bridge::on_slow("dir")), std::logic_error);
  EXPECT_THROW(f.table.add<&quick>("typo2", Lane::Sync, bridge::keys("tag"), bridge::on_terminal("id")),
               std::logic_error);
}

// A job stuck in a read that never returns: every kind of queue gives up on it at the deadline,
// and may be destroyed while it still runs.
TEST(BoundedStop, EveryQueueGivesUpOnAStuckJobAtTheDeadline) {
  struct Case {
    const char* name;
    std::function<void(std::function<void()>)> post;
    std::function<bool(Deadline)> stop;
    std::function<void()> destroy;
  };
  auto lane = std::make_unique<SyncLane>();
  auto pool = std::make_unique<BlockingPool>();
  auto keyed = std::make_unique<KeyedLanes>(4);
  const std::vector<Case> cases = {
      {"sync lane", [&](auto job) { lane->post(job); }, [&](Deadline d) { return lane->stop(d); },
       [&] { lane.reset(); }},
      {"blocking pool", [&](auto job) { pool->post(job); }, [&](Deadline d) { return pool->stop(d); },
       [&] { pool.reset(); }},
      {"keyed lanes", [&](auto job) { keyed->post("k", job); }, [&](Deadline d) { return keyed->stop(d); },
       [&] { keyed.reset(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto gate = std::make_shared<Gate>();
    auto finished = std::make_shared<std::promise<void>>();
    auto queued_ran = std::make_shared<std::atomic<bool>>(false);
    c.post([gate, finished] {
      ++gate->waiting;
      gate->opened.wait();
      finished->set_value();
    });
    (void)test::poll_until([&] { return gate->waiting.load() != 0; }, test::kEventBound);
    ASSERT_EQ(gate->waiting.load(), 1);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(c.stop(t0 + 200ms));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
    // Nothing is taken once stopping.
    c.post([queued_ran] { *queued_ran = true; });
    c.destroy();
    // The job ends after its queue has gone, without touching it.
    gate->open();
    EXPECT_EQ(finished->get_future().wait_for(test::kEventBound), std::future_status::ready);
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(queued_ran->load());
  }
}

TEST(BoundedStop, QueuedJobsStillRunWhenTheyFitTheDeadline) {
  Lanes lanes;
  std::atomic<int> ran{0};
  for (int i = 0; i < 10; ++i) {
    lanes.settings.post([&] { ++ran; });
    lanes.terminals.post("t" + std::to_string(i % 2), [&] { ++ran; });
    lanes.slow.post("dir=/" + std::to_string(i % 3), [&] {
      std::this_thread::sleep_for(5ms);
      ++ran;
    });
  }
  EXPECT_TRUE(lanes.stop(std::chrono::steady_clock::now() + 10s));
  EXPECT_EQ(ran.load(), 30);
}

}  // namespace
}  // namespace velkor
