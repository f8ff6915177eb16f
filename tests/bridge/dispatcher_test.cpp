// The dispatcher: exact names, injected states, the two lanes and the one answer per call.
#include <atomic>
#include <chrono>
#include <future>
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

// SetUp hands this to the shared states and the test class keeps its own pointer to the same
// object, so a test can tell whether read_key's body ran and not only what it answered.
struct Counter {
  // Atomic because the handler increments it on the lane's thread while the test reads it from its
  // own.
  std::atomic<int> reads{0};
};
// SetUp never manages a value of this type, so the injection in needs_state has nothing to find
// and the call fails before the body.
struct NeverRegistered {};

Result<std::string> read_key(State<Counter> c, std::string key) {
  c->reads++;
  return key;
}
Result<void> needs_state(State<NeverRegistered>) { return {}; }
// Registered under two names, one per lane, so the same sleep shows finishing order on one and
// arrival order on the other.
Result<std::string> nap(std::uint32_t ms, std::string tag) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  return tag;
}
Result<std::string> refuse(std::string why) { return fail(why); }
// Throws instead of returning a failure. The exception's text comes back as "Task failed: boom",
// whereas a failure returned by refuse arrives word for word.
Result<int> explode() { throw std::runtime_error("boom"); }
Result<std::thread::id> where() { return std::this_thread::get_id(); }
Result<void> announce(AppHandle app, std::string text) {
  app.emit("said", json{{"text", text}});
  app.emit_to("main", "said-to-main", nullptr);
  return {};
}
// Three values and a close make four records at the receiver: indexes 0, 1 and 2 of kind "chan",
// then index 3 of kind "end".
Result<void> stream(Channel ch) {
  for (int i = 0; i < 3; ++i) ch.send(json{{"n", i}});
  ch.close();
  return {};
}
Result<std::pair<std::string, std::int64_t>> pair() { return std::pair<std::string, std::int64_t>{"mode", 7}; }
Result<std::optional<std::string>> nothing() { return std::nullopt; }
Result<bridge::JsonText> written(std::string text) { return bridge::JsonText(std::move(text)); }
// The handler returns before there is an answer. The detached thread holds its own copies of the
// callback and the text, since the handler's frame is gone by the time it runs.
bridge::Later<bridge::JsonText> written_later(std::string text) {
  return bridge::Later<bridge::JsonText>(
      [text](auto answer) { std::thread([answer, text] { answer(bridge::JsonText(text)); }).detach(); });
}

}  // namespace
}  // namespace velkor

namespace nlohmann {
// The result of where needs a JSON form. The specialization must be seen before SetUp registers
// that handler, which is why it stands between the two halves of the test's namespace.
template <>
struct adl_serializer<std::thread::id> {
  template <class J>
  static void to_json(J& j, const std::thread::id& id) {
    // Equal ids hash alike, so equal numbers are what the same thread must give.
    j = std::hash<std::thread::id>{}(id);
  }
};
}  // namespace nlohmann

namespace velkor {
namespace {

class DispatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    using bridge::keys;
    f.shared->states.manage(counter);
    auto& t = f.table;
    // Names pair with the handler's parameters by position, injected ones included: "state" stands
    // for the State<Counter> and "key" for the string. Callers send only "key".
    t.add<&read_key>("read_key", Lane::Sync, keys("state", "key"));
    // Nobody sends "cache"; the name shows up only in the error for the missing state.
    t.add<&needs_state>("needs_state", Lane::Sync, keys("cache"));
    t.add<&nap>("nap", Lane::Async, keys("ms", "tag"));
    t.add<&nap>("nap_sync", Lane::Sync, keys("ms", "tag"));
    t.add<&refuse>("refuse", Lane::Sync, keys("why"));
    t.add<&explode>("explode", Lane::Async);
    t.add<&where>("where_sync", Lane::Sync);
    t.add<&announce>("announce", Lane::Async, keys("app", "text"));
    t.add<&stream>("stream", Lane::Async, keys("onEvent"));
    t.add<&pair>("pair", Lane::Sync);
    t.add<&nothing>("nothing", Lane::Sync);
    t.add<&written>("written", Lane::Async, keys("text"));
    t.add<&written_later>("written_later", Lane::Async, keys("text"));
  }
  std::shared_ptr<Counter> counter = std::make_shared<Counter>();
  test::BridgeFixture f;
};

TEST_F(DispatcherTest, NamesMatchExactly) {
  EXPECT_EQ(f.call("read_key", {{"key", "k"}}).value(), "k");
  // Near misses: other case, a space after or before, a prefix, a longer name and the empty name.
  // None may be trimmed or folded into a match.
  for (const char* name : {"Read_key", "read_key ", " read_key", "read", "read_keys", ""}) {
    auto r = f.call(name, {{"key", "k"}});
    ASSERT_FALSE(r.has_value()) << name;
    EXPECT_EQ(r.error(), fmt::format("Command {} not found", name));
  }
  // dispatch() itself leaves the answer of an unknown name to its caller.
  bool replied = false;
  EXPECT_FALSE(f.d().dispatch("nope", {}, [&](Result<json>) { replied = true; }));
  EXPECT_FALSE(replied);
}

TEST_F(DispatcherTest, AFailedDecodeNeverRunsTheHandler) {
  auto r = f.call("read_key", {{"key", 5}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "invalid args `key` for command `read_key`: invalid type: integer `5`, expected a string");
  EXPECT_EQ(counter->reads.load(), 0);
  // An argument the command does not name is ignored, even when it is an array, and the call still
  // succeeds.
  EXPECT_EQ(f.call("read_key", {{"key", "a"}, {"unknown", [] { return json::array({1, 2}); }()}}).value(), "a");
  // Exactly one read after two calls: the refused one added nothing.
  EXPECT_EQ(counter->reads.load(), 1);
}

TEST_F(DispatcherTest, MissingStateNamesKeyAndCommand) {
  auto r = f.call("needs_state", json::object());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "state not registered for field `cache` on command `needs_state`");
}

TEST_F(DispatcherTest, BytesPayloadIsRefusedForEveryKey) {
  std::promise<Result<json>> p;
  bridge::CallArgs args;
  // Only the raw bytes are set. The error names `key` and not `state`, because an injected
  // parameter does not come from the payload.
  args.raw = bridge::Bytes{1, 2, 3};
  f.d().invoke("read_key", args, [&](Result<json> r) { p.set_value(std::move(r)); });
  auto r = p.get_future().get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "invalid args `key` for command `read_key`: command read_key expected a value for key key but the IPC call "
            "used a bytes payload");
  EXPECT_EQ(counter->reads.load(), 0);
}

TEST_F(DispatcherTest, AnswersCarryValuesAndFailureTexts) {
  EXPECT_EQ(f.call("pair", {}).value(), json::array({"mode", 7}));
  EXPECT_EQ(f.call("nothing", {}).value(), json(nullptr));
  EXPECT_EQ(f.call("refuse", {{"why", "Exec failed: nope"}}).error(), "Exec failed: nope");
  EXPECT_EQ(f.call("explode", {}).error(), "Task failed: boom");
  // The lane survives a failure.
  EXPECT_EQ(f.call("read_key", {{"key", "after"}}).value(), "after");
}

TEST_F(DispatcherTest, TextAHandlerWroteReachesItsReceiverUnparsed) {
  // Not what the bridge's writer would make of the value (spaces, key order, an escape): proof
  // that nothing between the handler and the receiver rewrote it.
  const std::string text = R"({ "z": [1, "a\u0041"], "a": null })";
  for (const char* name : {"written", "written_later"}) {
    // A receiver that takes an Answer can be handed the text itself; one that takes Result<json>,
    // as in the other tests, gets a parsed value.
    std::promise<Result<bridge::Answer>> p;
    bridge::CallArgs args;
    args.json = {{"text", text}};
    f.d().invoke(name, args, [&](Result<bridge::Answer> r) { p.set_value(std::move(r)); });
    auto r = p.get_future().get();
    ASSERT_TRUE(r) << r.error();
    ASSERT_TRUE(std::holds_alternative<bridge::JsonText>(*r)) << name;
    EXPECT_EQ(std::get<bridge::JsonText>(*r).text(), text) << name;

    EXPECT_EQ(f.d().call_text(name, {{"text", text}}).value(), text) << name;
    // Callers in the process get the value, as from any other command.
    auto value = f.call(name, {{"text", text}});
    ASSERT_TRUE(value) << value.error();
    EXPECT_EQ(*value, json::parse(text)) << name;
    // Parsing drops the spaces and turns the escape into a plain A, but keeps z ahead of a.
    EXPECT_EQ(value->dump(), R"({"z":[1,"aA"],"a":null})") << "parsed in its own order";
  }
  // A value answer's text is the bridge's writing of it.
  EXPECT_EQ(f.d().call_text("pair", {}).value(), R"(["mode",7])");
  EXPECT_EQ(f.d().call_text("refuse", {{"why", "no"}}).error(), "no");
  // Text that is not JSON is the handler's fault, and says so rather than passing for a value.
  EXPECT_EQ(f.call("written", {{"text", "[1,"}}).error(), "the answer written as text is not JSON (3 bytes)");
}

TEST_F(DispatcherTest, AsynchronousCallsAnswerInTheOrderTheyFinish) {
  std::mutex mu;
  std::vector<std::string> order;
  std::promise<void> both;
  auto record = [&](Result<json> r) {
    // Answers may come from different threads at once, so the list is guarded. The promise is set
    // at exactly two entries, because setting it twice would throw.
    std::lock_guard lock(mu);
    order.push_back(r.value().get<std::string>());
    if (order.size() == 2) both.set_value();
  };
  bridge::CallArgs slow, fast;
  // The slow call is sent first, so finding "fast" ahead of it shows that the two overlapped; run
  // one after the other they would keep their sending order.
  slow.json = {{"ms", 300}, {"tag", "slow"}};
  fast.json = {{"ms", 0}, {"tag", "fast"}};
  f.d().invoke("nap", slow, record);
  f.d().invoke("nap", fast, record);
  ASSERT_EQ(both.get_future().wait_for(test::kEventBound), std::future_status::ready);
  EXPECT_EQ(order, (std::vector<std::string>{"fast", "slow"}));
}

TEST_F(DispatcherTest, SynchronousCallsRunOneAtATimeInArrivalOrderOffTheCallersThread) {
  std::mutex mu;
  std::vector<std::string> order;
  std::promise<void> done;
  auto record = [&](Result<json> r) {
    std::lock_guard lock(mu);
    order.push_back(r.value().get<std::string>());
    if (order.size() == 3) done.set_value();
  };
  // The first call sleeps longest and the second not at all, so any overlap would put "second"
  // ahead of "first".
  for (auto [ms, tag] : {std::pair{200, "first"}, {0, "second"}, {50, "third"}}) {
    bridge::CallArgs a;
    a.json = {{"ms", ms}, {"tag", tag}};
    f.d().invoke("nap_sync", a, record);
  }
  ASSERT_EQ(done.get_future().wait_for(test::kEventBound), std::future_status::ready);
  EXPECT_EQ(order, (std::vector<std::string>{"first", "second", "third"}));

  auto lane_thread = f.call("where_sync", {}).value();
  EXPECT_NE(lane_thread, json(std::hash<std::thread::id>{}(std::this_thread::get_id())));
  // The same thread serves a second call, so the lane does not start one per call.
  EXPECT_EQ(f.call("where_sync", {}).value(), lane_thread);
}

TEST_F(DispatcherTest, HandlersEmitEventsAndFeedChannels) {
  ASSERT_TRUE(f.call("announce", {{"text", "hi"}}));
  ASSERT_TRUE(f.sink->wait_for(2));
  auto ev = f.sink->records();
  EXPECT_EQ(ev[0].name, "said");
  EXPECT_FALSE(ev[0].target.has_value());
  EXPECT_EQ(ev[0].payload, json({{"text", "hi"}}));
  EXPECT_EQ(ev[1].target, std::optional<std::string>("main"));

  ASSERT_TRUE(f.call("stream", {{"onEvent", "__CHANNEL__:42"}}));
  // The sink keeps the two events from announce, so the four channel records bring the total to
  // six, and the loop below starts at index 2.
  ASSERT_TRUE(f.sink->wait_for(6));
  auto all = f.sink->records();
  std::vector<std::pair<std::string, std::uint64_t>> got;
  for (std::size_t i = 2; i < all.size(); ++i) {
    EXPECT_EQ(all[i].channel, 42u);
    got.emplace_back(all[i].kind, all[i].index);
  }
  EXPECT_EQ(got,
            (std::vector<std::pair<std::string, std::uint64_t>>{{"chan", 0}, {"chan", 1}, {"chan", 2}, {"end", 3}}));

  // A bare number is refused: the id must carry the channel prefix.
  EXPECT_EQ(f.call("stream", {{"onEvent", "42"}}).error(),
            "invalid args `onEvent` for command `stream`: invalid value: string \"42\", expected a channel id");
}

TEST_F(DispatcherTest, ChannelsAnswerTheCallingPageAlone) {
  auto page = std::make_shared<test::RecordingSink>();
  std::promise<Result<json>> p;
  bridge::CallArgs args;
  args.json = {{"onEvent", "__CHANNEL__:1"}};
  // With a page set on the call, the channel's three values and its end go there, and the
  // fixture's own sink stays empty.
  args.page = page;
  f.d().invoke("stream", args, [&](Result<json> r) { p.set_value(std::move(r)); });
  ASSERT_TRUE(p.get_future().get());
  EXPECT_EQ(page->records().size(), 4u);
  EXPECT_TRUE(f.sink->records().empty());
}

TEST_F(DispatcherTest, TableListsNamesAndLanes) {
  auto list = f.table.list();
  ASSERT_EQ(list.size(), f.table.size());
  EXPECT_TRUE(std::is_sorted(list.begin(), list.end()));
  EXPECT_NE(std::find(list.begin(), list.end(), std::pair<std::string, Lane>{"nap", Lane::Async}), list.end());
  EXPECT_NE(std::find(list.begin(), list.end(), std::pair<std::string, Lane>{"read_key", Lane::Sync}), list.end());
  // A taken name is refused even when the handler and lane are the same as before.
  EXPECT_THROW(f.table.add<&nothing>("nothing", Lane::Sync), std::logic_error);
}

}  // namespace
}  // namespace velkor
