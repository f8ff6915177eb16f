// The test host's door in-process: a real application behind it, an asset provider that records
// what it was asked, and plain HTTP and WebSocket clients in front.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "lib/application.h"
#include "host/page_hub.h"
#include "host/testhost/server.h"
#include "host/testhost/test_window_host.h"
#include "platform/testhost_client.h"
#include "support/poll_until.h"
#include "support/proc.h"
#include "support/temp_dir.h"

namespace velkor::testhost {
namespace {

using namespace std::chrono_literals;
using test::Headers;
using test::WsClient;

// Exercises the server over loopback sockets, comparing what clients receive with what the hub,
// the asset provider and the recorded pages show. Each fixture test starts its own application,
// page hub and server; plain requests end in the asset callback, while socket messages pass
// through the hub to a command and come back as replies, events or channel frames. The two
// callbacks append to `asked` and `pages`, so both lists are touched only under `mu`. A test that
// needs shorter limits calls start_server() again, and must do so before it builds any URL,
// because port and token are read anew. The last test uses the window host alone.
constexpr const char* kCsp = "default-src 'self'; connect-src 'self'";

class TesthostServer : public ::testing::Test {
 protected:
  // A fatal failure here skips the test body but not TearDown(), so the members may still be null
  // there.
  void SetUp() override {
    auto a = Application::start({"velkor-testhost"});
    ASSERT_TRUE(a) << a.error().text;
    app = std::move(*a);
    ASSERT_TRUE(windows.create_window(host::WindowOptions{.label = "main", .url = "index.html"}));
    hub = std::make_shared<host::PageHub>(*app, windows);
    hub->start();
    // The empty function leaves the options as they are built below.
    start_server({});
  }

  // (Re)starts the door; `adjust` changes the options the tests shorten.
  void start_server(const std::function<void(ServerOptions&)>& adjust) {
    // The old server goes before the new one starts, so two servers do not share the hub and the
    // lists. `asked` and `pages` are not emptied: entries from before a restart stay.
    server.reset();
    ServerOptions options{
        .hub = hub,
        .assets =
            [this](std::string_view target) {
              std::lock_guard lock(mu);
              asked.emplace_back(target);
              // A prefix match, because the target still carries its query:
              // `/app.js?token=...&v=1` has to hit this branch. Other paths get the page, so
              // `/assets/app.css` is answered with HTML too.
              if (target.starts_with("/app.js")) {
                return AssetResponse{200, "text/javascript", std::make_shared<const std::string>("run()")};
              }
              return AssetResponse{200, "text/html", std::make_shared<const std::string>("<div id=root></div>")};
            },
        .content_security_policy = kCsp,
        .on_page =
            [this](const std::shared_ptr<host::Page>& page) {
              std::lock_guard lock(mu);
              // Holding the pointer lets a test call the page directly, and keeps the object alive
              // after its socket has closed.
              pages.push_back(page);
            },
    };
    // Runs last, so it can override any of the options above.
    if (adjust) adjust(options);
    auto s = Server::start(std::move(options));
    ASSERT_TRUE(s) << s.error();
    server = std::move(*s);
    port = server->port();
    token = server->token();
  }

  // Takes things down in the reverse of their building. The server goes first because its
  // callbacks capture this fixture, and the hub goes before the application it was built on. The
  // check on `app` covers a failed start.
  void TearDown() override {
    server.reset();
    if (app) app->exit();
    hub.reset();
    app.reset();
  }

  std::string own() const { return "127.0.0.1:" + std::to_string(port); }
  // Opens a socket under the given label, with the token in the query. A failure is recorded
  // without stopping the test, since a fatal assertion cannot be used in a function that returns a
  // value; callers have to check for null.
  std::unique_ptr<WsClient> page(const std::string& label) {
    auto ws = WsClient::connect(port, "/ipc?token=" + token + "&label=" + label);
    EXPECT_TRUE(ws) << ws.error();
    return ws ? std::move(*ws) : nullptr;
  }
  // Returns a copy, so the caller can compare it without holding the lock.
  std::vector<std::string> asked_targets() {
    std::lock_guard lock(mu);
    return asked;
  }

  test::TempDir tmp;
  // Has to follow `tmp`, whose path it reads while the members are constructed in order. It is set
  // before SetUp() starts the application, which therefore keeps its files in the temporary
  // directory.
  test::ScopedEnv env{"XDG_CONFIG_HOME", tmp.path().c_str()};
  std::unique_ptr<Application> app;
  TestWindowHost windows;
  std::shared_ptr<host::PageHub> hub;
  std::unique_ptr<Server> server;
  std::uint16_t port = 0;
  std::string token;
  std::mutex mu;
  std::vector<std::string> asked;
  std::vector<std::shared_ptr<host::Page>> pages;
};

TEST_F(TesthostServer, AdmittedAnswersCarryTheAssetThePolicyAndTheCookie) {
  auto r = test::http_get(port, "/app.js?token=" + token + "&v=1");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "run()");
  EXPECT_EQ(r->header("content-type"), "text/javascript");
  EXPECT_EQ(r->header("content-security-policy"), kCsp);
  EXPECT_EQ(r->header("cache-control"), "no-store");
  // The cookie repeats the token, so later loads that have no query of their own can be admitted
  // by it.
  EXPECT_EQ(r->header("set-cookie"), "velkor_token=" + token + "; HttpOnly; SameSite=Strict; Path=/");
  // The provider sees the request as sent: the page's query is its own business.
  EXPECT_EQ(asked_targets(), std::vector<std::string>{"/app.js?token=" + token + "&v=1"});

  auto head = test::http_get(port, "/?token=" + token, {}, "HEAD");
  ASSERT_TRUE(head) << head.error();
  EXPECT_EQ(head->status, 200);
  // The length of the body a GET would get: 13 bytes for `<div id=root>` and 6 for `</div>`. HEAD
  // announces it and sends none of it.
  EXPECT_EQ(head->header("content-length"), "19");
  EXPECT_EQ(head->body, "");

  auto post = test::http_get(port, "/?token=" + token, {}, "POST");
  ASSERT_TRUE(post) << post.error();
  // The token is valid, so it is the method that is refused, and the policy header has to be on
  // this answer as well.
  EXPECT_EQ(post->status, 405);
  EXPECT_EQ(post->header("content-security-policy"), kCsp);
}

TEST_F(TesthostServer, RefusesRequestsWithoutTheTokenOrFromElsewhere) {
  const std::string cookie = "velkor_token=" + token;
  struct Case {
    const char* name;
    std::string target;
    Headers headers;
    int status;
  };
  // Each refused row departs from an admitted request in one respect, so its status can be put
  // down to that. Five rows are refused and two admitted, which gives the two asset requests
  // counted after the loop.
  const std::vector<Case> cases = {
      {"no token", "/", {}, 403},
      {"wrong token", "/?token=" + std::string(64, '0'), {}, 403},
      {"wrong cookie", "/", {{"Cookie", "velkor_token=" + std::string(64, '0')}}, 403},
      {"foreign origin", "/?token=" + token, {{"Origin", "http://evil.test"}}, 403},
      {"foreign host", "/?token=" + token, {{"Host", "evil.test:" + std::to_string(port)}}, 403},
      {"cookie instead of query", "/assets/app.css", {{"Cookie", "theme=dark; " + cookie}}, 200},
      {"own origin, localhost",
       "/?token=" + token,
       {{"Host", "localhost:" + std::to_string(port)}, {"Origin", "http://localhost:" + std::to_string(port)}},
       200},
  };
  for (const auto& c : cases) {
    auto r = test::http_get(port, c.target, c.headers);
    ASSERT_TRUE(r) << c.name << ": " << r.error();
    EXPECT_EQ(r->status, c.status) << c.name;
    EXPECT_EQ(r->header("content-security-policy"), kCsp) << c.name;
    EXPECT_EQ(r->header("cache-control"), "no-store") << c.name;
    // A cookie on a refusal would hand the token to a client that did not have it.
    if (c.status == 403) {
      EXPECT_TRUE(r->body.starts_with("Forbidden")) << c.name << ": " << r->body;
      EXPECT_EQ(r->header("set-cookie"), "") << c.name;
    }
  }
  // Refused requests never reached the assets.
  EXPECT_EQ(asked_targets().size(), 2u);

  struct WsCase {
    const char* name;
    std::string target;
    Headers headers;
    bool admitted;
  };
  // The same checks at the socket handshake, where there is no page to fall back on: a valid token
  // on another path is refused too. The last row has no token in its query and gets in by the
  // cookie.
  const std::vector<WsCase> ws_cases = {
      {"no token", "/ipc", {}, false},
      {"wrong token", "/ipc?token=" + std::string(64, 'f'), {}, false},
      {"foreign origin", "/ipc?token=" + token, {{"Origin", "http://evil.test"}}, false},
      {"foreign host", "/ipc?token=" + token, {{"Host", "evil.test:" + std::to_string(port)}}, false},
      {"other path", "/socket?token=" + token, {}, false},
      {"cookie", "/ipc?label=main", {{"Cookie", cookie}, {"Origin", "http://" + own()}}, true},
  };
  for (const auto& c : ws_cases) {
    auto ws = WsClient::connect(port, c.target, c.headers);
    EXPECT_EQ(static_cast<bool>(ws), c.admitted) << c.name << (ws ? "" : ": " + ws.error());
    // A refused handshake comes back as the client's error, with the HTTP status at its start; the
    // prefix accepts 403 and 404 alike. Testing `ws` first keeps error() from being read on a
    // connection that succeeded.
    if (!c.admitted && !ws) {
      EXPECT_TRUE(ws.error().starts_with("HTTP 40")) << c.name << ": " << ws.error();
    }
  }
}

TEST_F(TesthostServer, SettingsRoundTripOverTheSocketReachesTheDatabase) {
  auto ws = page("main");
  ASSERT_TRUE(ws);
  auto saved = ws->call("save_setting", {{"key", "themeName"}, {"value", "Pitch Black"}});
  ASSERT_TRUE(saved) << saved.error();
  // A command with nothing to return still answers, with a JSON null.
  EXPECT_EQ(*saved, Json(nullptr));
  EXPECT_EQ(ws->call("get_setting", {{"key", "themeName"}}).value(), "Pitch Black");
  // A key that was not saved reads as null and is not an error.
  EXPECT_EQ(ws->call("get_setting", {{"key", "fontSize"}}).value(), Json(nullptr));
  // Reads the row from the database file itself, so a value held only in the application's memory
  // would not pass.
  auto row = test::read_setting_row(tmp / "Velkor/velkor.db", "themeName");
  ASSERT_TRUE(row) << row.error();
  EXPECT_EQ(*row, "Pitch Black");

  EXPECT_EQ(ws->call("x", Json::object()).error(), "Command x not found");
  // A plug-in command outside the capability is refused by name.
  EXPECT_EQ(ws->call("plugin:window|set_title", {{"title", "t"}}).error(),
            "Command plugin:window|set_title not allowed by ACL");
  // A malformed message is dropped; the page keeps working.
  ws->send_text("{not json");
  // This one is valid JSON, so it gets past the parser and tests what comes after it.
  ws->send_text(R"({"t":"invoke","id":"7","cmd":"get_setting"})");
  EXPECT_EQ(ws->call("get_setting", {{"key", "themeName"}}).value(), "Pitch Black");
}

// Three pages share one hub: two may listen, and the third is admitted to the socket but has no
// permission for the command. The tests tell deliveries apart by the id that listen returned, not
// by the handler number.
TEST_F(TesthostServer, EventsReachListeningPagesAndEmitToOnlyItsTarget) {
  auto main = page("main");
  auto other = page("velkor-1");
  auto stranger = page("stranger");
  ASSERT_TRUE(main && other && stranger);
  const Json any{{"kind", "Any"}};
  auto main_id = main->call("plugin:event|listen", {{"event", "ping"}, {"target", any}, {"handler", 1}});
  auto other_id = other->call("plugin:event|listen", {{"event", "ping"}, {"target", any}, {"handler", 2}});
  ASSERT_TRUE(main_id && other_id);
  // The label of the socket is the window the capability looks at.
  EXPECT_EQ(stranger->call("plugin:event|listen", {{"event", "ping"}, {"target", any}}).error(),
            "Command plugin:event|listen not allowed by ACL");

  ASSERT_TRUE(main->call("plugin:event|emit", {{"event", "ping"}, {"payload", {{"n", 1}}}}));
  // The emitting page listens as well, so it receives its own event. Payload and name are the same
  // for both pages; the id is the one each got from its own listen call.
  for (auto [client, id] : {std::pair{main.get(), *main_id}, std::pair{other.get(), *other_id}}) {
    auto m = client->next_message();
    ASSERT_TRUE(m) << m.error();
    EXPECT_EQ(*m, (Json{{"t", "event"}, {"event", "ping"}, {"id", id}, {"payload", {{"n", 1}}}}));
  }

  const Json to_other{{"kind", "AnyLabel"}, {"label", "velkor-1"}};
  ASSERT_TRUE(main->call("plugin:event|emit_to", {{"event", "ping"}, {"target", to_other}, {"payload", 2}}));
  auto m = other->next_message();
  ASSERT_TRUE(m) << m.error();
  // Carries the id of the second page's listener, though the first page sent it.
  EXPECT_EQ(*m, (Json{{"t", "event"}, {"event", "ping"}, {"id", *other_id}, {"payload", 2}}));
  // A round trip on the main page after the emit: had the event been sent to it, it would be first.
  ASSERT_TRUE(main->call("get_setting", {{"key", "k"}}));
  // The call above has already flushed out anything sent earlier; this wait catches an event that
  // would arrive late.
  EXPECT_TRUE(main->quiet_for(200ms));
}

TEST_F(TesthostServer, ChannelItemsLeaveWholeAndInTheOrderTheCoreSendsThem) {
  auto ws = page("main");
  ASSERT_TRUE(ws);
  ASSERT_TRUE(ws->call("get_setting", {{"key", "k"}}));  // the page is open once it answered
  std::shared_ptr<host::Page> p;
  {
    std::lock_guard lock(mu);
    // Exactly one page has connected, so the front entry is the one behind `ws`.
    ASSERT_EQ(pages.size(), 1u);
    p = pages.front();
  }
  EXPECT_EQ(p->label(), "main");
  // The indexes go out as 1, 2, 0 on purpose: the page has to keep the order of the calls and
  // leave sorting by index to the receiver.
  p->channel_message(7, 1, "b");
  p->channel_message(7, 2, "c");
  p->channel_message(7, 0, "a");
  const std::vector<std::uint8_t> bytes = {0, 1, 0xff};
  p->channel_bytes(7, 3, bytes);
  // The end takes an index of its own, 4, following the bytes at 3, so a receiver can tell whether
  // something before it is still to come.
  p->channel_end(7, 4);
  for (auto [index, message] : {std::pair{1, "b"}, std::pair{2, "c"}, std::pair{0, "a"}}) {
    auto f = ws->read();
    ASSERT_TRUE(f) << f.error();
    EXPECT_FALSE(f->binary);
    EXPECT_EQ(Json::parse(f->data), (Json{{"t", "chan"}, {"ch", 7}, {"index", index}, {"message", message}}));
  }
  auto bin = ws->read();
  ASSERT_TRUE(bin) << bin.error();
  EXPECT_TRUE(bin->binary);
  // A binary frame is the channel as eight big-endian bytes (7), the index as eight more (3), and
  // then the raw data 00 01 ff: 8 + 8 + 3 = 19. The length is given explicitly because the literal
  // contains zero bytes, which would otherwise end it.
  EXPECT_EQ(bin->data, std::string("\0\0\0\0\0\0\0\x07\0\0\0\0\0\0\0\x03\0\x01\xff", 19));
  auto end = ws->read();
  ASSERT_TRUE(end) << end.error();
  EXPECT_EQ(Json::parse(end->data), (Json{{"t", "chan"}, {"ch", 7}, {"index", 4}, {"end", true}}));

  // Many threads at once: every frame arrives whole, and each thread's frames in its order.
  constexpr int kThreads = 4, kEach = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // `t` is captured by value because the loop goes on changing it. Message i has 1000 + i
    // characters, so a frame that was cut or mixed with another shows up in its length as well as
    // in its index.
    threads.emplace_back([p, t] {
      for (int i = 0; i < kEach; ++i) p->channel_message(100 + t, i, std::string(1000 + i, 'x'));
    });
  }
  // The writers finish before the first read below, so about 880 KB of message text passes into
  // the queue and the socket without this test taking any of it.
  for (auto& t : threads) t.join();
  // The index expected next from each thread. Threads may interleave freely: a frame on channel
  // 102 with index 5 is right if next[2] is 5, and then has 1005 characters.
  std::vector<int> next(kThreads, 0);
  for (int n = 0; n < kThreads * kEach; ++n) {
    auto f = ws->read();
    ASSERT_TRUE(f) << f.error() << " after " << n;
    auto j = Json::parse(f->data);
    int t = j["ch"].get<int>() - 100;
    // Fatal, because `t` is used as an index into `next` right after.
    ASSERT_GE(t, 0);
    ASSERT_LT(t, kThreads);
    EXPECT_EQ(j["index"], next[t]);
    EXPECT_EQ(j["message"].get<std::string>().size(), 1000u + next[t]);
    ++next[t];
  }
}

// Checks the hub's labels after a client closes and after the server stops. TearDown() then
// destroys a server that has already been stopped.
TEST_F(TesthostServer, APageLivesAsLongAsItsSocket) {
  // Ignores the result of polling and evaluates the predicate once more, so the answer is the
  // state at the end of the wait.
  auto wait_for = [&](auto pred) {
    (void)test::poll_until([&] { return pred(); }, test::kEventBound);
    return pred();
  };
  // Sorts what the hub returns, so the expected labels have to be given in sorted order. `want` is
  // copied into the inner lambda, which outlives this call.
  auto labels_are = [&](std::vector<std::string> want) {
    return [this, want] {
      auto got = hub->labels();
      std::ranges::sort(got);
      return got == want;
    };
  };
  auto a = page("main");
  auto b = page("velkor-2");
  ASSERT_TRUE(a && b);
  // The client's handshake can finish before the hub lists the page, hence the wait.
  ASSERT_TRUE(wait_for(labels_are({"main", "velkor-2"})));
  b->close();
  EXPECT_TRUE(wait_for(labels_are({"main"})));
  // Stopping the server closes the remaining pages and their sockets.
  server->stop();
  EXPECT_TRUE(wait_for(labels_are({})));
  EXPECT_FALSE(a->read(2s));
  // The port no longer answers, not even a request with the right token.
  EXPECT_FALSE(test::http_get(port, "/?token=" + token));
}

// Mixes one admitted idle connection, a crowd that sends nothing, three that talk without being
// admitted, and a page that arrives last. The crowd has to give way to the page, the talkers have
// to be closed by the time limit, and the admitted connections have to outlast both.
TEST_F(TesthostServer, ConnectionsNotAdmittedInTimeAreClosedAndThePageWithTheTokenGetsIn) {
  constexpr auto kBound = 2s;
  start_server([&](ServerOptions& o) { o.admission_timeout = kBound; });
  // Counted after the restart, so what the new server itself holds open is part of the baseline.
  auto fds_before = test::open_fd_count(::getpid());
  ASSERT_TRUE(fds_before);
  const std::string admitted_get = "GET /?token=" + token + " HTTP/1.1\r\nHost: " + own() + "\r\n\r\n";

  // A browser's connection: admitted, then idle between its loads.
  auto kept = test::RawConnection::connect(port);
  ASSERT_TRUE(kept) << kept.error();
  ASSERT_TRUE(kept->send(admitted_get));
  EXPECT_NE(kept->read_until("<div id=root></div>", 10s).find("HTTP/1.1 200"), std::string::npos);

  // Far more than the 256 unadmitted connections the checks below allow for, so at least 1100 -
  // 256 = 844 of them have to be closed early.
  constexpr std::size_t kSilent = 1100;
  std::vector<test::RawConnection> silent;
  for (std::size_t i = 0; i < kSilent; ++i) {
    auto c = test::RawConnection::connect(port);
    ASSERT_TRUE(c) << i << ": " << c.error();
    silent.push_back(std::move(*c));
  }
  struct Case {
    const char* name;
    std::string first;
    bool asks_again;  // sends a refused request again each time it is answered
  };
  // None of these is ever admitted. The second row has a valid token but lacks the blank line that
  // ends the headers, so the request is not complete; the third is complete and is refused each
  // time.
  const std::vector<Case> cases = {
      {"half a request line", "GET /?tok", false},
      {"headers never ended, token and all", "GET /?token=" + token + " HTTP/1.1\r\nHost: " + own() + "\r\n", false},
      {"refused and asking again", "GET / HTTP/1.1\r\nHost: " + own() + "\r\n\r\n", true},
  };
  // Taken before the first of them connects, so the times measured from here are not shorter than
  // those counted from the server's accept.
  auto talking_since = std::chrono::steady_clock::now();
  std::vector<test::RawConnection> talking;
  for (const auto& c : cases) {
    auto conn = test::RawConnection::connect(port);
    ASSERT_TRUE(conn) << c.name << ": " << conn.error();
    ASSERT_TRUE(conn->send(c.first)) << c.name;
    talking.push_back(std::move(*conn));
  }

  // Accepted behind all of them, the page is answered at once: the oldest silent ones made room.
  auto ws = page("main");
  ASSERT_TRUE(ws);
  EXPECT_EQ(ws->call("get_setting", {{"key", "k"}}).value(), nullptr);
  std::size_t closed_at_once = 0;
  // Waiting for 0 ms counts just the connections that are closed by now.
  for (auto& c : silent) closed_at_once += c.closed_within(0ms) ? 1 : 0;
  EXPECT_GE(closed_at_once, kSilent - 256);
  // Descriptors of this process: our side of every connection, and the host's side of at most
  // 256 unadmitted ones, the kept connection and the page.
  auto fds_now = test::open_fd_count(::getpid());
  ASSERT_TRUE(fds_now);
  // On our side 1100 + 3 + 2 = 1105, since `silent` keeps its descriptors even where the host has
  // closed its end; on the host's side 256 + 2 = 258; and 16 to spare. That allows 1379 above the
  // baseline.
  EXPECT_LE(*fds_now, *fds_before + (kSilent + cases.size() + 2) + (256 + 2) + 16);

  // Watched side by side, so each closing is seen when it happens.
  std::vector<std::optional<std::chrono::steady_clock::duration>> closed_after(cases.size());
  std::vector<int> answers(cases.size(), 0);
  auto all_closed = [&] { return std::ranges::all_of(closed_after, [](const auto& t) { return t.has_value(); }); };
  // Gives up 22 seconds after the start, so a connection that is never closed fails the assertion
  // below and does not hang the test.
  while (!all_closed() && std::chrono::steady_clock::now() < talking_since + kBound + 20s) {
    for (std::size_t i = 0; i < cases.size(); ++i) {
      if (closed_after[i]) continue;
      auto& conn = talking[i];
      // Only a whole 403 answer counts and triggers the next request. The wait of 20 ms is short
      // so that the other connections get their turn.
      if (cases[i].asks_again &&
          conn.read_until("Forbidden: missing or wrong token\n", 20ms).find("HTTP/1.1 403") != std::string::npos) {
        ++answers[i];
        // The result is ignored: the server may close just now, and the check below notices it.
        conn.send(cases[i].first);
      }
      // An answer is read by read_until, never dropped here.
      if (cases[i].asks_again ? conn.closed() : conn.closed_within(20ms)) {
        closed_after[i] = std::chrono::steady_clock::now() - talking_since;
      }
    }
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    ASSERT_TRUE(closed_after[i]);
    // Never before its bound, counted from its accept, however often it was answered.
    EXPECT_GE(*closed_after[i], kBound);
    // Two or more answers show that the connection stayed in use after a refusal, so the bound
    // really was tested on one that had been answered.
    if (cases[i].asks_again) {
      EXPECT_GE(answers[i], 2);
    }
  }
  std::size_t still_open = 0;
  for (auto& c : silent) {
    // One deadline shared by the whole loop, so 1100 waits do not add up. Once it has passed, the
    // difference is negative and is raised to zero, which still looks at each remaining connection
    // once.
    auto left = talking_since + kBound + 20s - std::chrono::steady_clock::now();
    still_open +=
        c.closed_within(std::chrono::duration_cast<std::chrono::milliseconds>(std::max(left, decltype(left){}))) ? 0
                                                                                                                 : 1;
  }
  EXPECT_EQ(still_open, 0u);

  // Admitted connections keep their longer limit: the kept one idled past the bound and still
  // answers, as does the page.
  EXPECT_FALSE(kept->closed_within(0ms));
  // A second request on the same connection, which proves more than the socket merely being open.
  ASSERT_TRUE(kept->send(admitted_get));
  EXPECT_NE(kept->read_until("<div id=root></div>", 10s).find("HTTP/1.1 200"), std::string::npos);
  EXPECT_EQ(ws->call("get_setting", {{"key", "k"}}).value(), nullptr);
}

TEST_F(TesthostServer, APageThatStopsReadingIsClosedWhileOthersAreServed) {
  constexpr std::size_t kLimit = 4u << 20;
  start_server([&](ServerOptions& o) { o.page_queue_limit = kLimit; });
  auto stuck = page("main");
  auto reader = page("velkor-1");
  auto emitter = page("velkor-2");
  ASSERT_TRUE(stuck && reader && emitter);
  const Json any{{"kind", "Any"}};
  ASSERT_TRUE(stuck->call("plugin:event|listen", {{"event", "flood"}, {"target", any}, {"handler", 1}}));
  // Listens to another event than the flood, so that nothing piles up for this page.
  auto big_id = reader->call("plugin:event|listen", {{"event", "big"}, {"target", any}, {"handler", 1}});
  ASSERT_TRUE(big_id);

  // The stuck page never reads again: its socket's buffers fill, then what the host holds for it.
  constexpr int kEvents = 64;
  // 64 events of 1 MiB make 64 MiB for the stuck page against a limit of 4 MiB, leaving ample room
  // for what the socket buffers take up first.
  const std::string mib(1u << 20, 'x');
  for (int i = 0; i < kEvents; ++i) {
    // Each emit has to be answered while the stuck page is backed up: one slow listener must not
    // hold up the sender.
    auto r = emitter->call("plugin:event|emit", {{"event", "flood"}, {"payload", mib}});
    ASSERT_TRUE(r) << i << ": " << r.error();
  }
  // The page's label leaving the hub is the sign that the host has given it up.
  auto left_hub = [&] {
    return test::poll_until(
        [&] {
          auto labels = hub->labels();
          return std::ranges::find(labels, "main") == labels.end();
        },
        test::kEventBound);
  };
  EXPECT_TRUE(left_hub());
  // Reads what had got through before the close. The end must be something other than a timeout,
  // and the count must fall short of 64 because the rest was dropped with the page.
  auto [received, end] = stuck->read_until_end(10s);
  EXPECT_NE(end, "no message in time");
  EXPECT_LT(received, kEvents);

  // The bound is on what waits before a message: one larger than it reaches a page that reads.
  const std::string twelve_mib(12u << 20, 'y');
  // Three times the limit, but nothing is waiting ahead of it, so it is let through.
  ASSERT_TRUE(emitter->call("plugin:event|emit", {{"event", "big"}, {"payload", twelve_mib}}));
  auto m = reader->next_message(30s);
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ((*m)["id"], *big_id);
  EXPECT_EQ((*m)["payload"].get<std::string>().size(), twelve_mib.size());
  EXPECT_EQ(emitter->call("get_setting", {{"key", "k"}}).value(), nullptr);
  // The closed page may come back.
  auto again = page("main");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->call("get_setting", {{"key", "k"}}).value(), nullptr);
}

// A page that reads its socket at once credits itself by the messages it has taken; its pongs
// then credit nothing, and its backlog is what it has not yet credited.
TEST_F(TesthostServer, APageThatCreditsItselfIsCountedByItsOwnCredit) {
  // Builds a credit frame: eight 0xff bytes as a marker, then the number of messages taken as
  // eight big-endian bytes. credit(4) is ff eight times, 00 seven times and 04. The count is a
  // running total, not an increment.
  auto credit = [](std::uint64_t taken) {
    std::string frame(8, '\xff');
    for (int shift = 56; shift >= 0; shift -= 8) frame.push_back(static_cast<char>((taken >> shift) & 0xff));
    return frame;
  };
  auto reader = page("main");
  auto emitter = page("velkor-1");
  ASSERT_TRUE(reader && emitter);
  std::shared_ptr<host::Page> counted;
  {
    std::lock_guard lock(mu);
    ASSERT_FALSE(pages.empty());
    // `reader` connected first, so its page is the front one.
    counted = pages.front();
  }
  // A credit of zero takes nothing off the backlog but switches the page to counting by its own
  // credit, before any message has been sent to it.
  reader->send_binary(credit(0));
  // Broken credits mean nothing.
  reader->send_binary(std::string(8, '\xff'));
  // The right length, but without the marker.
  reader->send_binary(std::string(16, 'x'));
  const Json any{{"kind", "Any"}};
  // The reply to this call is the first message counted, so after k events the total is 1 + k.
  ASSERT_TRUE(reader->call("plugin:event|listen", {{"event", "flood"}, {"target", any}, {"handler", 1}}));
  const std::string payload(256u << 10, 'x');
  constexpr int kEvents = 4;
  for (int i = 0; i < kEvents; ++i)
    ASSERT_TRUE(emitter->call("plugin:event|emit", {{"event", "flood"}, {"payload", payload}}));
  // Read (and pinged, and ponged) but not credited: the reply and the four events.
  for (int i = 0; i < kEvents; ++i) ASSERT_TRUE(reader->next_message());
  // Four payloads of 256 KiB are 1 MiB, and the JSON around them makes the backlog slightly
  // larger, hence the comparison with at least.
  EXPECT_TRUE(test::poll_until([&] { return counted->backlog() >= kEvents * payload.size(); }, test::kEventBound))
      << counted->backlog();
  // Expects the condition to stay false for the whole 300 ms: a pong that still credited messages
  // would bring the backlog down in that time.
  EXPECT_FALSE(test::poll_until([&] { return counted->backlog() < kEvents * payload.size(); }, 300ms));
  // The reply and the first three events taken: one event's bytes wait.
  reader->send_binary(credit(4));
  // Between one payload and two, 256 to 512 KiB, can only be the last event with its JSON.
  EXPECT_TRUE(test::poll_until([&] { return counted->backlog() < 2 * payload.size(); }, test::kEventBound))
      << counted->backlog();
  EXPECT_GE(counted->backlog(), payload.size());
  // The reply and four events make 5, and then the backlog has to be exactly zero, the JSON around
  // the payloads included.
  reader->send_binary(credit(1 + kEvents));
  EXPECT_TRUE(test::poll_until([&] { return counted->backlog() == 0; }, test::kEventBound)) << counted->backlog();
}

TEST(TesthostWindows, RecordsWindowsAndAnswersDialogsTheSameWayEveryTime) {
  TestWindowHost w;
  ASSERT_TRUE(w.create_window(host::WindowOptions{
      .label = "velkor-1", .url = "/?cwd=%2Ftmp", .title = "T", .width = 900, .height = 700, .init_script = "x=1"}));
  // A second window under the same label is refused, and the checks that follow show that the
  // first one's record was not overwritten.
  EXPECT_EQ(w.create_window(host::WindowOptions{.label = "velkor-1"}).error(),
            "a window with label `velkor-1` already exists");
  auto rec = w.window("velkor-1");
  ASSERT_TRUE(rec);
  EXPECT_EQ(rec->options.url, "/?cwd=%2Ftmp");
  EXPECT_EQ(rec->options.init_script, "x=1");
  EXPECT_EQ(rec->options.width, 900);

  EXPECT_EQ(w.is_maximized("velkor-1").value(), false);
  ASSERT_TRUE(w.toggle_maximize("velkor-1"));
  EXPECT_EQ(w.is_maximized("velkor-1").value(), true);
  ASSERT_TRUE(w.toggle_maximize("velkor-1"));
  EXPECT_EQ(w.is_maximized("velkor-1").value(), false);
  ASSERT_TRUE(w.minimize("velkor-1"));
  EXPECT_TRUE(w.window("velkor-1")->minimized);
  ASSERT_TRUE(w.close("velkor-1"));
  // Closing removes the record, so the same label is unknown from here on and a second close
  // fails.
  EXPECT_FALSE(w.window("velkor-1"));
  for (auto r : {w.close("velkor-1"), w.minimize("nope"), w.toggle_maximize("nope")}) {
    EXPECT_FALSE(r);
  }
  EXPECT_EQ(w.close("velkor-1").error(), "window not found: velkor-1");
  // Tests for an error, not for the answer false: an unknown window has no state to report.
  EXPECT_FALSE(w.is_maximized("nope"));

  // An empty clipboard is a success without a value.
  EXPECT_EQ(w.read_clipboard_text().value(), std::nullopt);
  ASSERT_TRUE(w.write_clipboard_text("héllo\n"));
  EXPECT_EQ(w.read_clipboard_text().value(), "héllo\n");

  // Both file dialogs succeed with no path, as if the user had cancelled them.
  EXPECT_EQ(w.open_dialog("main", {}).value(), std::nullopt);
  EXPECT_EQ(w.save_dialog("main", {}).value(), std::nullopt);
  // Answers with the text of the cancel button: `Cancel` by default, or the caller's own label,
  // `No` below.
  EXPECT_EQ(w.message_dialog("main", {.message = "m"}).value(), "Cancel");
  EXPECT_EQ(w.message_dialog("main", {.message = "m", .ok_label = "Yes", .cancel_label = "No"}).value(), "No");
}

}  // namespace
}  // namespace velkor::testhost
