// Pages: calls routed to the bridge or through the capability check, and events delivered to
// the listeners they are meant for.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "bridge/json_text.h"
#include "explorer/explorer.h"
#include "lib/application.h"
#include "host/page_hub.h"
#include "lib/window_host.h"
#include "support/poll_until.h"
#include "support/temp_dir.h"

namespace velkor::host {
namespace {

using json = velkor::Json;
using namespace std::chrono_literals;

// Lets the hub be built with no real windows. Each call answers at once with a default: no
// clipboard text, no chosen file, not maximized, and "Cancel" for a message dialog.
struct NoWindows final : WindowHost {
  Result<void> create_window(const WindowOptions&) override { return {}; }
  Result<void> minimize(std::string_view) override { return {}; }
  Result<void> toggle_maximize(std::string_view) override { return {}; }
  Result<void> close(std::string_view) override { return {}; }
  Result<bool> is_maximized(std::string_view) override { return false; }
  Result<std::optional<std::string>> read_clipboard_text() override { return std::nullopt; }
  Result<void> write_clipboard_text(const std::string&) override { return {}; }
  Result<std::optional<std::vector<std::string>>> open_dialog(std::string_view, const OpenDialogOptions&) override {
    return std::nullopt;
  }
  Result<std::optional<std::string>> save_dialog(std::string_view, const SaveDialogOptions&) override {
    return std::nullopt;
  }
  Result<std::string> message_dialog(std::string_view, const MessageDialogOptions&) override { return "Cancel"; }
  Result<void> restart() override { return {}; }
};

// The messages one page received.
struct Inbox {
  // Guards both vectors, as a message may arrive while the test waits in reply().
  std::mutex mu;
  std::condition_variable cv;
  std::vector<json> messages;
  std::vector<std::string> texts;
  Page::SendText sender() {
    // The callback keeps a pointer to this inbox, so the inbox must outlive any sending through
    // it.
    return [this](std::string text) {
      std::lock_guard lock(mu);
      // Parsed before the next push moves the text away. Both vectors gain one entry per message.
      messages.push_back(json::parse(text));
      texts.push_back(std::move(text));
      cv.notify_all();
    };
  }
  // Waits for the reply with this id and returns a copy, or null when none has come after five
  // seconds. The predicate runs before the first wait, so a reply that is already here is found at
  // once.
  json reply(std::uint64_t id) {
    std::unique_lock lock(mu);
    json found;
    cv.wait_for(lock, 5s, [&] {
      for (const auto& m : messages) {
        // The kind is tested first, so "id" is looked up in replies only.
        if (m["t"] == "reply" && m["id"] == id) {
          found = m;
          return true;
        }
      }
      return false;
    });
    return found;
  }
  // Copies the events so far in order of arrival, without waiting for more.
  std::vector<json> events() {
    std::lock_guard lock(mu);
    std::vector<json> out;
    for (const auto& m : messages) {
      if (m["t"] == "event") out.push_back(m);
    }
    return out;
  }
};

class PageHubTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = Application::start({"velkor"});
    // A fatal failure here returns before the dereference below, and gtest then skips the test
    // body.
    ASSERT_TRUE(started) << started.error().text;
    app = std::move(*started);
    hub = std::make_shared<PageHub>(*app, windows);
    hub->start();
  }
  void TearDown() override {
    // The hub was built on *app, so it is let go first.
    hub.reset();
    app.reset();
  }
  // Sends an invoke and blocks until its reply. reply() returns the first match, so an id chosen
  // by hand in a test must not meet one from this counter.
  json call(const std::shared_ptr<Page>& page, Inbox& inbox, const std::string& cmd, json args) {
    std::uint64_t id = next_id++;
    hub->receive(page, json{{"t", "invoke"}, {"id", id}, {"cmd", cmd}, {"args", std::move(args)}}.dump());
    return inbox.reply(id);
  }
  test::TempDir tmp;
  // Declared after tmp, whose path it needs, and set before SetUp runs, so the application starts
  // with its configuration folder inside the temporary one.
  test::ScopedEnv xdg{"XDG_CONFIG_HOME", tmp.path().c_str()};
  NoWindows windows;
  std::unique_ptr<Application> app;
  std::shared_ptr<PageHub> hub;
  std::uint64_t next_id = 1;
};

TEST_F(PageHubTest, BridgeCommandsAnswerEveryWindowPluginCommandsOnlyTheirs) {
  Inbox other_box;
  auto other = hub->open("other", other_box.sender());
  auto saved = call(other, other_box, "save_setting", {{"key", "k"}, {"value", "v"}});
  // The id is 1 because every test gets a fresh fixture and this is its first call.
  EXPECT_EQ(saved, json({{"t", "reply"}, {"id", 1}, {"ok", true}, {"value", nullptr}}));
  EXPECT_EQ(call(other, other_box, "get_setting", {{"key", "k"}})["value"], "v");
  // The label decides: "other" is refused the listen that "main" is granted below, though both may
  // call plain bridge commands.
  EXPECT_EQ(call(other, other_box, "plugin:event|listen", {{"event", "x"}, {"target", {{"kind", "Any"}}}})["error"],
            "Command plugin:event|listen not allowed by ACL");
  EXPECT_EQ(call(other, other_box, "nope", json::object())["error"], "Command nope not found");

  Inbox main_box;
  auto main = hub->open("main", main_box.sender());
  // Being "main" does not open every plugin command either.
  EXPECT_EQ(call(main, main_box, "plugin:window|set_title", {{"title", "x"}})["error"],
            "Command plugin:window|set_title not allowed by ACL");
  EXPECT_EQ(call(main, main_box, "plugin:app|version", json::object())["value"], app->context().version);
  EXPECT_EQ(call(main, main_box, "plugin:event|listen", {{"event", "x"}})["ok"], true);
}

TEST_F(PageHubTest, AnAnswerWrittenAsTextIsTheReplysValueByteForByte) {
  // A listing answers its own text; names that need escaping and replacing.
  // Apart from the application's own folder, whose times change as it works.
  const auto folder = tmp.path() / "listed";
  std::filesystem::create_directories(folder);
  for (const char* name : {"plain", "say \"hi\"", "tab\there", "\xC3\xBC\xF0\x9F\x98\x80", "\xFF broken"}) {
    std::ofstream(folder / name) << name;
  }
  const std::string dir = folder.string();
  auto listing = explorer::read_dir_shallow(dir);
  ASSERT_TRUE(listing) << listing.error();
  // The expected value comes from listing the folder directly. Nothing touches the folder after
  // its files are written, so this listing and the commands' can agree to the byte.
  const std::string value = bridge::json_text(json(*listing));
  const std::string invoke = json{{"t", "invoke"}, {"id", 7}, {"cmd", "read_dir"}, {"args", {{"path", dir}}}}.dump();

  // A transport that takes one string gets the envelope and the text joined.
  Inbox box;
  auto page = hub->open("main", box.sender());
  hub->receive(page, invoke);
  ASSERT_TRUE(box.reply(7).is_object());
  {
    // reply() gave up its lock on returning, so reading texts needs it again.
    std::lock_guard lock(box.mu);
    EXPECT_EQ(box.texts.back(), R"({"t":"reply","id":7,"ok":true,"value":)" + value + "}");
  }

  // One that takes pieces gets the command's text apart from its envelope, as it was written.
  std::promise<MessageText> sent;
  // A callback taking MessageText instead of a string chooses delivery in pieces. A promise can be
  // set only once, so this page must be sent a single message.
  auto pieces = hub->open("main", [&sent](MessageText m) { sent.set_value(std::move(m)); });
  hub->receive(pieces, invoke);
  auto future = sent.get_future();
  // A bounded wait first, because get() alone would hang the test if nothing were sent.
  ASSERT_EQ(future.wait_for(test::kEventBound), std::future_status::ready);
  MessageText m = future.get();
  EXPECT_EQ(m.head, R"({"t":"reply","id":7,"ok":true,"value":)");
  EXPECT_EQ(m.body, value);
  EXPECT_EQ(m.tail, "}");
  // The 1 is the closing brace in the tail.
  EXPECT_EQ(m.size(), m.head.size() + value.size() + 1);
}

TEST_F(PageHubTest, EventsReachTheirListenersOnly) {
  Inbox a_box, b_box;
  auto a = hub->open("main", a_box.sender());
  auto b = hub->open("velkor-1712345678901", b_box.sender());
  // The answer to listen is the listener's id, which every event delivered to that listener
  // carries.
  auto a_id = call(a, a_box, "plugin:event|listen", {{"event", "ping"}, {"target", {{"kind", "Any"}}}})["value"];
  auto b_id = call(b, b_box, "plugin:event|listen", {{"event", "ping"}})["value"];
  // A listener for another event on the same page, which must receive none of the pings.
  call(b, b_box, "plugin:event|listen", {{"event", "other"}});

  // Three sends with different reach: this one goes to both pages, the next only to b by its
  // label, and the last, from the application itself, only to "main". So a expects n:1 and then 3,
  // while b expects n:1 and then 2.
  call(a, a_box, "plugin:event|emit", {{"event", "ping"}, {"payload", {{"n", 1}}}});
  call(a, a_box, "plugin:event|emit_to",
       {{"target", {{"kind", "AnyLabel"}, {"label", "velkor-1712345678901"}}}, {"event", "ping"}, {"payload", 2}});
  app->handle().emit_to("main", "ping", 3);

  // events() does not wait, so this relies on an event being handed to the sender before the emit
  // returns.
  EXPECT_EQ(a_box.events(),
            (std::vector<json>{{{"t", "event"}, {"event", "ping"}, {"id", a_id}, {"payload", {{"n", 1}}}},
                               {{"t", "event"}, {"event", "ping"}, {"id", a_id}, {"payload", 3}}}));
  EXPECT_EQ(b_box.events(),
            (std::vector<json>{{{"t", "event"}, {"event", "ping"}, {"id", b_id}, {"payload", {{"n", 1}}}},
                               {{"t", "event"}, {"event", "ping"}, {"id", b_id}, {"payload", 2}}}));

  // One listener is taken off and the other's page is closed, so the last ping reaches neither and
  // both counts stay at 2.
  call(b, b_box, "plugin:event|unlisten", {{"event", "ping"}, {"eventId", b_id}});
  hub->close(a.get());
  app->handle().emit("ping", 4);
  EXPECT_EQ(a_box.events().size(), 2u);
  EXPECT_EQ(b_box.events().size(), 2u);
}

TEST_F(PageHubTest, MalformedMessagesAreDroppedOrAnswered) {
  Inbox box;
  auto page = hub->open("main", box.sender());
  // None of these gets an answer; the -1 is not accepted as an id to reply to. The count at the
  // end of the test proves the silence.
  for (const char* text : {"", "{", "[]", R"({"t":"nope","id":1})", R"({"t":"invoke","id":-1,"cmd":"x"})"}) {
    hub->receive(page, text);
  }
  hub->receive(page, R"({"t":"invoke","id":7,"args":{}})");
  auto r = box.reply(7);
  EXPECT_EQ(r["ok"], false);
  EXPECT_EQ(r["error"], "invoke message without a command name");
  // Taken only after reply(), which locks the same non-recursive mutex.
  std::lock_guard lock(box.mu);
  EXPECT_EQ(box.messages.size(), 1u);
}

TEST_F(PageHubTest, OversizedMessagesAreAnsweredWithTheReasonAndRunNothing) {
  Inbox box;
  auto page = hub->open("main", box.sender());
  // With a listener for "deep" in place, an emit that ran in spite of its refusal would leave an
  // event to be seen at the end.
  ASSERT_EQ(call(page, box, "plugin:event|listen", {{"event", "deep"}})["ok"], true);
  std::string deep(100000, '[');
  deep.append(100000, ']');
  std::string wide = "{";
  // Only the first member goes without a comma, giving {"k0":1,"k1":1 and so on up to k99999.
  for (int i = 0; i < 100000; ++i) wide += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":1";
  wide += "}";
  struct Case {
    std::uint64_t id;
    std::string text;
    const char* error;
  };
  const std::vector<Case> cases = {
      {101, R"({"t":"invoke","id":101,"cmd":"save_setting","args":{"key":"k","value":)" + deep + "}}",
       "the message nests deeper than 512 levels"},
      {102, R"({"t":"invoke","id":102,"cmd":"plugin:event|emit","args":{"event":"deep","payload":)" + deep + "}}",
       "the message nests deeper than 512 levels"},
      {103, R"({"t":"invoke","id":103,"cmd":"save_setting","args":{"key":"k","value":"v","more":)" + wide + "}}",
       "the message has an object of more than 10000 members"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    hub->receive(page, c.text);
    auto r = box.reply(c.id);
    EXPECT_EQ(r["ok"], false) << r;
    EXPECT_EQ(r["error"], c.error);
  }
  // Nothing was stored, not even by message 103, whose key and value were fine and only an extra
  // member too wide.
  EXPECT_EQ(call(page, box, "get_setting", {{"key", "k"}})["value"], nullptr);
  EXPECT_TRUE(box.events().empty());
}

TEST_F(PageHubTest, AKeyNamedTwiceRefusesOnlyTheArgumentsThatAskForStrictKeys) {
  Inbox box;
  auto page = hub->open("main", box.sender());
  // Port 1 refuses connections: a request that ran would answer the session's failure instead.
  const std::string account = R"("host":"127.0.0.1","port":1,"username":"u","method":"GET")";
  // Leaves out the url, so that each case can add its own, once or twice.
  const std::string req = account + R"(,"headers":{})";
  // A request sent as an array is checked as well: in the third case the repeated X lies in the
  // object that is its eighth element.
  const std::string ci = R"(remote_ci_exec: invalid args `request` for command `remote_ci_exec`: )";
  // Two spellings of one field count as a repeat: audio_base64 beside audioBase64 is refused. The
  // error uses one fixed name, so a doubled mimeType is reported as `mime`.
  const std::string sp = R"(speech_transcribe: invalid args `args` for command `speech_transcribe`: )";
  const std::string clip = "\"AAAA\"";  // three bytes: too short, refused before any setting is read
  struct Case {
    std::string cmd;
    std::string args;    // the message's "args", as text
    std::string answer;  // "ok: <value>" or "<cmd>: <error>"
  } cases[] = {
      {"remote_ci_exec", R"({"request":{)" + req + R"(,"url":"http://a/","url":"http://b/"}})",
       ci + "duplicate field `url`"},
      {"remote_ci_exec", R"({"request":{)" + account + R"(,"url":"u","headers":{"X":"1","X":"2"}}})",
       ci + "duplicate field `X`"},
      {"remote_ci_exec", R"({"request":["h",1,"u",null,null,"GET","u",{"X":"1","X":"2"},null]})",
       ci + "duplicate field `X`"},
      {"remote_ci_exec", R"({"request":{)" + req + R"(,"url":"u"},"request":{)" + req + R"(,"url":"v"}})",
       ci + "duplicate field `request`"},
      {"speech_transcribe", R"({"args":{"audio_base64":)" + clip + R"(,"audioBase64":)" + clip + "}}",
       sp + "duplicate field `audio_base64`"},
      {"speech_transcribe", R"({"args":{"audioBase64":)" + clip + R"(,"audioBase64":)" + clip + "}}",
       sp + "duplicate field `audio_base64`"},
      {"speech_transcribe", R"({"args":{"audioBase64":)" + clip + R"(,"mimeType":"a","mimeType":"b"}})",
       sp + "duplicate field `mime`"},
      {"speech_transcribe", R"({"args":{"audioBase64":)" + clip + R"(,"lang":"en","lang":"pt"}})",
       sp + "duplicate field `lang`"},
      {"speech_transcribe", R"({"args":{"audioBase64":)" + clip + R"(,"mimeType":"audio/mp4"}})",
       "speech_transcribe: Recording is too short"},
      // The same message's repeats elsewhere, or in a command whose arguments are not strict,
      // are read as always: the last value.
      {"speech_transcribe", R"({"args":{"audioBase64":)" + clip + R"(},"other":{"a":1,"a":2}})",
       "speech_transcribe: Recording is too short"},
      {"save_setting", R"({"key":"k","value":"first","value":"last"})", "ok: null"},
  };
  // Raised before each use, so the eleven cases get 301 to 311, clear of the 400 used below and of
  // the counter in call().
  std::uint64_t id = 300;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    hub->receive(
        page, R"({"t":"invoke","id":)" + std::to_string(++id) + R"(,"cmd":")" + c.cmd + R"(","args":)" + c.args + "}");
    auto r = box.reply(id);
    ASSERT_TRUE(r.is_object()) << "no answer";
    // Folds both outcomes into one string to compare: a null value gives "ok: null", and an error
    // follows its command's name.
    EXPECT_EQ(r["ok"] == true ? "ok: " + r["value"].dump() : c.cmd + ": " + r["error"].get<std::string>(), c.answer);
  }
  EXPECT_EQ(call(page, box, "get_setting", {{"key", "k"}})["value"], "last");
  // The arguments object itself named twice.
  hub->receive(page, R"({"t":"invoke","id":400,"cmd":"speech_transcribe","args":{"args":{"audioBase64":"AAAA"}},)"
                     R"("args":{"args":{"audioBase64":"AAAA"}}})");
  // The repeat now lies one level higher, in the message itself, and is still refused in the same
  // form.
  EXPECT_EQ(box.reply(400)["error"], "invalid args `args` for command `speech_transcribe`: duplicate field `args`");
}

TEST_F(PageHubTest, ALoneSurrogateInAnArgumentIsAnswered) {
  Inbox box;
  auto page = hub->open("main", box.sender());
  // What JSON.stringify writes for a text cut between the halves of an emoji.
  hub->receive(page, R"({"t":"invoke","id":5,"cmd":"save_setting","args":{"key":"cut","value":"ok \ud83d"}})");
  EXPECT_EQ(box.reply(5)["ok"], true);
  // Read back by a second call, which shows that the text was stored with U+FFFD (EF BF BD) for
  // the half pair and the rest intact.
  EXPECT_EQ(call(page, box, "get_setting", {{"key", "cut"}})["value"], "ok \xEF\xBF\xBD");
}

TEST_F(PageHubTest, AListenerHandlerMustBeACallbackId) {
  Inbox box;
  auto page = hub->open("main", box.sender());
  EXPECT_EQ(call(page, box, "plugin:event|listen", {{"event", "x"}, {"handler", 12}})["ok"], true);
  EXPECT_EQ(call(page, box, "plugin:event|listen", {{"event", "x"}, {"handler", nullptr}})["ok"], true);
  struct Case {
    json handler;
    const char* error;
  };
  // A wrong kind of value is an "invalid type", an integer out of range an "invalid value".
  // 4294967296 is 2^32, one more than a u32 can hold.
  const std::vector<Case> cases = {
      {"f", "invalid args `handler` for command `listen`: invalid type: string \"f\", expected u32"},
      {json::object(), "invalid args `handler` for command `listen`: invalid type: map, expected u32"},
      {-1, "invalid args `handler` for command `listen`: invalid value: integer `-1`, expected u32"},
      {4294967296ull, "invalid args `handler` for command `listen`: invalid value: integer `4294967296`, expected u32"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.handler.dump());
    EXPECT_EQ(call(page, box, "plugin:event|listen", {{"event", "x"}, {"handler", c.handler}})["error"], c.error);
  }
}

TEST_F(PageHubTest, AListenerTakesAPayloadsStringMemberAsBytesWhereItsPageTakesBinaryMessages) {
  std::mutex mu;
  std::vector<std::vector<std::uint8_t>> frames;
  Inbox box, plain_box;
  // The third argument receives binary messages; the plain page below is opened without it.
  auto page = hub->open("main", box.sender(), [&](std::vector<std::uint8_t> f) {
    std::lock_guard lock(mu);
    frames.push_back(std::move(f));
  });
  auto plain = hub->open("main", plain_box.sender());
  // "bytes" names the payload member to be sent raw. Both pages ask for it, but only the one with
  // a binary callback can get it.
  const json args = {{"event", "out"}, {"bytes", "data"}};
  auto bytes_id = call(page, box, "plugin:event|listen", args)["value"].get<std::uint64_t>();
  auto json_id = call(page, box, "plugin:event|listen", {{"event", "out"}})["value"].get<std::uint64_t>();
  auto plain_id = call(plain, plain_box, "plugin:event|listen", args)["value"].get<std::uint64_t>();
  // The member's name must be a string. The refused call adds no listener, or further events would
  // show up below.
  EXPECT_EQ(call(page, box, "plugin:event|listen", {{"event", "out"}, {"bytes", 5}})["ok"], false);

  // Holds quotes, control characters and a backslash, which JSON would have to escape but the
  // binary frame carries as they are.
  const std::string data = "caf\xC3\xA9 \"q\"\r\n\x1B[0m\\";
  app->handle().emit("out", json{{"session_id", "s1"}, {"data", data}, {"n", 2}});
  // Without a string of that name the event comes as it always does.
  app->handle().emit("out", json{{"session_id", "s2"}, {"data", 7}});

  // The expected frame: eight 0xFF bytes, the listener's id in eight bytes, the head's length in
  // four, the head as JSON, then the raw text up to the end. Both numbers are big-endian.
  std::vector<std::uint8_t> want(8, 0xFF);
  for (int i = 7; i >= 0; --i) want.push_back(static_cast<std::uint8_t>(bytes_id >> (8 * i)));
  const std::string head = R"(["out","data",{"session_id":"s1","n":2}])";
  // The head is 40 bytes long, so these four bytes are 0, 0, 0, 40. It holds the event, the raw
  // member's name and the payload without that member.
  for (int i = 3; i >= 0; --i) want.push_back(static_cast<std::uint8_t>(head.size() >> (8 * i)));
  want.insert(want.end(), head.begin(), head.end());
  want.insert(want.end(), data.begin(), data.end());
  {
    std::lock_guard lock(mu);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0], want);
  }
  const json first = {{"session_id", "s1"}, {"data", data}, {"n", 2}};
  const json second = {{"session_id", "s2"}, {"data", 7}};
  auto with_id = [](const json& payload, std::uint64_t id) {
    return json{{"t", "event"}, {"event", "out"}, {"id", id}, {"payload", payload}};
  };
  // The page's other listener, and a page that takes no binary messages, get the JSON messages.
  EXPECT_EQ(box.events(),
            (std::vector<json>{with_id(first, json_id), with_id(second, bytes_id), with_id(second, json_id)}));
  EXPECT_EQ(plain_box.events(), (std::vector<json>{with_id(first, plain_id), with_id(second, plain_id)}));
}

// A transport that keeps what it is given until the test says it was written.
struct HeldTransport {
  // Guards the sizes. The text itself is dropped, since written() needs only its length.
  std::mutex mu;
  std::deque<std::size_t> sizes;
  Page::SendText sender() {
    return [this](std::string text) {
      std::lock_guard lock(mu);
      sizes.push_back(text.size());
    };
  }
  // Reports the oldest `n` messages written.
  void write(Page& page, int n) {
    for (int i = 0; i < n; ++i) {
      std::size_t size;
      {
        // The lock ends before written() is called, so a send that starts meanwhile can still
        // record its size.
        std::lock_guard lock(mu);
        // There must be at least n messages held, as front() on an empty deque is undefined.
        size = sizes.front();
        sizes.pop_front();
      }
      page.written(size);
    }
  }
};

// A producer waiting for room in its own thread.
struct Waiter {
  std::atomic<bool> done{false};
  std::atomic<bool> room{false};
  // Declared last because members are initialised in that order: both flags must exist before the
  // thread starts to use them.
  std::thread thread;
  Waiter(AppHandle app, std::chrono::milliseconds limit)
      : thread([this, app, limit] {
          // Stored before done, so whoever sees done as true reads the final answer in room.
          room = app.wait_for_room("pty-output", limit);
          done = true;
        }) {}
  // Blocks until the wait ends, at worst for the whole limit given to the constructor.
  ~Waiter() { thread.join(); }
  // Returns as soon as the thread is done, looking every 5 ms, or false if it is still waiting
  // when the time is up.
  bool finished_within(std::chrono::milliseconds limit) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (!done && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
    return done;
  }
};

TEST_F(PageHubTest, ProducersWaitWhileAListeningPageIsBackloggedUntilItDrainsToTheLowMark) {
  HeldTransport transport;
  // Writes::Reported makes the page count what it has sent as backlog until written() is called
  // for it.
  auto page = hub->open("main", transport.sender(), nullptr, Writes::Reported);
  hub->listen(*page, "pty-output", std::nullopt);
  auto handle = app->handle();
  EXPECT_TRUE(handle.wait_for_room("pty-output", 0ms));

  // Messages of about a quarter of the gap between the marks, enough to be above the high mark.
  constexpr std::size_t kChunk = (PageHub::kBacklogHigh - PageHub::kBacklogLow) / 4;
  // In units of a chunk, marks of 8 and 4 would give 10 messages here and 5 for kAboveLow. Writing
  // 10 - 5 leaves 5, still above the low mark, and one more leaves 4, which is at it.
  constexpr int kMessages = PageHub::kBacklogHigh / kChunk + 2;
  constexpr int kAboveLow = PageHub::kBacklogLow / kChunk + 1;  // so many are above the low mark
  // The 100 bytes make room for an envelope of about 80, so a whole message stays just under
  // kChunk and the counts above hold.
  std::string chunk(kChunk - 100, 'x');
  for (int i = 0; i < kMessages; ++i) handle.emit("pty-output", Json{{"session_id", "t"}, {"data", chunk}});
  EXPECT_GT(page->backlog(), PageHub::kBacklogHigh);
  EXPECT_FALSE(handle.wait_for_room("pty-output", 30ms));
  EXPECT_TRUE(handle.wait_for_room("something-else", 0ms));  // only listeners of the event count

  {
    Waiter waiter(handle, 10s);
    EXPECT_FALSE(waiter.finished_within(100ms));
    // A producer that began to wait above the high mark is not let go on falling below it; only
    // the low mark frees it.
    transport.write(*page, kMessages - kAboveLow);  // below the high mark, above the low one
    EXPECT_LT(page->backlog(), PageHub::kBacklogHigh);
    EXPECT_GT(page->backlog(), PageHub::kBacklogLow);
    EXPECT_FALSE(waiter.finished_within(150ms));
    transport.write(*page, 1);  // at most the low mark
    EXPECT_LE(page->backlog(), PageHub::kBacklogLow);
    EXPECT_TRUE(waiter.finished_within(5s));
    EXPECT_TRUE(waiter.room);
  }
  // The three writes add up to kMessages, so every byte counted on sending has been taken off
  // again.
  transport.write(*page, kAboveLow - 1);
  EXPECT_EQ(page->backlog(), 0u);
}

TEST_F(PageHubTest, AClosedOrDeafPageHoldsNoOneBack) {
  HeldTransport transport;
  auto page = hub->open("main", transport.sender(), nullptr, Writes::Reported);
  auto id = hub->listen(*page, "pty-output", std::nullopt);
  auto handle = app->handle();
  std::string chunk(1u << 20, 'x');
  for (int i = 0; i < 5; ++i) handle.emit("pty-output", Json{{"data", chunk}});
  {
    // The limit is twice the 5 s allowed below, so a release seen in time comes from the unlisten
    // and not from the wait running out.
    Waiter waiter(handle, 10s);
    EXPECT_FALSE(waiter.finished_within(100ms));
    hub->unlisten(*page, "pty-output", id);
    EXPECT_TRUE(waiter.finished_within(5s));
    EXPECT_TRUE(waiter.room);
  }
  // None of the five messages was reported written, so once the page listens again its old backlog
  // holds producers back at once.
  hub->listen(*page, "pty-output", std::nullopt);
  EXPECT_FALSE(handle.wait_for_room("pty-output", 0ms));
  {
    Waiter waiter(handle, 10s);
    EXPECT_FALSE(waiter.finished_within(100ms));
    // Closing the page must free a producer already waiting, not only later ones.
    hub->close(page.get());
    EXPECT_TRUE(waiter.finished_within(5s));
    EXPECT_TRUE(waiter.room);
  }

  // A transport that does not report its writes is never backlogged.
  Inbox box;
  auto unmetered = hub->open("main", box.sender());
  hub->listen(*unmetered, "pty-output", std::nullopt);
  for (int i = 0; i < 5; ++i) handle.emit("pty-output", Json{{"data", chunk}});
  EXPECT_EQ(unmetered->backlog(), 0u);
  EXPECT_TRUE(handle.wait_for_room("pty-output", 0ms));
}

TEST(Base64, Encodes) {
  auto enc = [](std::string s) {
    // Viewed as unsigned bytes, so that 0xff is read as 255 and not as a negative char.
    return base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
  };
  EXPECT_EQ(enc(""), "");
  EXPECT_EQ(enc("f"), "Zg==");
  EXPECT_EQ(enc("fo"), "Zm8=");
  EXPECT_EQ(enc("foo"), "Zm9v");
  // The bytes ff fe fd split into the six-bit values 63, 63, 59 and 61, giving "//79"; the single
  // fc left over gives "/A" and two padding signs. The slash shows the standard alphabet, not the
  // URL one.
  EXPECT_EQ(enc("\xff\xfe\xfd\xfc"), "//79/A==");
}

}  // namespace
}  // namespace velkor::host
