// Through libssh's own client: the connection limits with shortened settings, and how a killed
// shell is reported; and the command group's table through the bridge.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <libssh/callbacks.h>
#include <libssh/libssh.h>

#include "bridge/bridge_fixture.h"
#include "commands/remote_access.h"
#include "platform/paths/paths.h"
#include "ssh_listener/ssh_listener.h"

namespace velkor::ssh_listener {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The listener and its settings belong to the whole process, not to a test. Each test therefore
// starts from a stopped server, and the defaults come back afterwards, or one test's short limits
// would reach the next.
class Limits : public ::testing::Test {
 protected:
  void SetUp() override { (void)stop(); }
  void TearDown() override {
    (void)stop();
    set_server_settings(ServerSettings{});
  }
};

// Connects and finishes the key exchange but does not log in. A failure is only recorded, so the
// session comes back either way, and the caller must free it. The tests log in as "anyone" with
// just the listener's password.
ssh_session connect_client(std::uint16_t port) {
  ssh_session s = ssh_new();
  int p = port;
  long timeout = 10;
  ssh_options_set(s, SSH_OPTIONS_HOST, "127.0.0.1");
  ssh_options_set(s, SSH_OPTIONS_PORT, &p);
  ssh_options_set(s, SSH_OPTIONS_USER, "anyone");
  ssh_options_set(s, SSH_OPTIONS_TIMEOUT, &timeout);
  EXPECT_EQ(ssh_connect(s), SSH_OK) << ssh_get_error(s);
  return s;
}

TEST_F(Limits, RefusalsArePausedAndCappedPerConnection) {
  set_server_settings(ServerSettings{.auth_delay = 100ms, .max_auth_attempts = 3});
  // Port 0 lets the system choose a free port; the one to connect to is in the returned status.
  auto st = start(0);
  ASSERT_TRUE(st) << st.error();
  ssh_session s = connect_client(st->port);
  int denied = 0;
  // Ten is only an upper bound. Three calls come back as denied, and the fourth finds the
  // connection gone and leaves the loop.
  for (int i = 0; i < 10; ++i) {
    auto t0 = Clock::now();
    int rc = ssh_userauth_password(s, nullptr, "wrong");
    if (rc != SSH_AUTH_DENIED) break;
    // The pause is measured from the client, around each refused call, so it must have passed
    // before the refusal is sent.
    EXPECT_GE(Clock::now() - t0, 100ms);
    ++denied;
  }
  EXPECT_EQ(denied, 3);
  EXPECT_NE(ssh_userauth_password(s, nullptr, st->password.c_str()), SSH_AUTH_SUCCESS)
      << "the connection is gone after the last allowed attempt";
  ssh_free(s);

  // Refusals are counted per connection: a new one starts from zero, and the right password works
  // at once.
  ssh_session ok = connect_client(st->port);
  EXPECT_EQ(ssh_userauth_password(ok, nullptr, st->password.c_str()), SSH_AUTH_SUCCESS);
  ssh_disconnect(ok);
  ssh_free(ok);
}

TEST_F(Limits, SilentPeersAreDisconnected) {
  // The raw socket below runs into the key exchange limit, the logged-in client into the idle
  // limit.
  set_server_settings(ServerSettings{.idle_timeout = 1s, .kex_timeout = 1s});
  auto st = start(0);
  ASSERT_TRUE(st) << st.error();

  // A peer that never starts the key exchange.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(st->port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  auto t0 = Clock::now();
  bool closed = false;
  while (Clock::now() - t0 < 10s && !closed) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 200) > 0) {
      char buf[512];
      // Readable does not mean closed: the server's banner may come first, and reading it gives a
      // positive count. Only 0 or an error ends the wait.
      closed = ::read(fd, buf, sizeof buf) <= 0;
    }
  }
  ::close(fd);
  EXPECT_TRUE(closed);

  // A logged-in client that goes quiet.
  ssh_session s = connect_client(st->port);
  ASSERT_EQ(ssh_userauth_password(s, nullptr, st->password.c_str()), SSH_AUTH_SUCCESS);
  t0 = Clock::now();
  while (Clock::now() - t0 < 10s && ssh_is_connected(s)) {
    ssh_channel ch = ssh_channel_new(s);
    // Opening a channel is traffic: only probe once the server should have given up.
    std::this_thread::sleep_for(1500ms);
    // The 1.5 s sleep is longer than the 1 s idle limit, so the first probe should already fail.
    // If it succeeds, the probe itself was traffic, and the next round waits the full time again.
    if (ssh_channel_open_session(ch) != SSH_OK) {
      ssh_channel_free(ch);
      break;
    }
    ssh_channel_close(ch);
    ssh_channel_free(ch);
  }
  // A server that never gives up would keep the loop going for the full 10 s, so an earlier end
  // means it disconnected.
  EXPECT_LT(Clock::now() - t0, 10s);
  ssh_free(s);
}

// A TCP client that never sends a byte; whether the server closed it within `limit`.
struct SilentPeer {
  // `connected` tells only that the TCP handshake succeeded; the server may not have accepted the
  // connection yet.
  explicit SilentPeer(std::uint16_t port) : fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~SilentPeer() { ::close(fd); }
  // Reads and drops whatever the server sends, such as its banner, until the close shows. A false
  // answer takes the whole `limit`, so expecting false also works as a wait.
  bool closed_within(std::chrono::milliseconds limit) {
    for (auto until = Clock::now() + limit; Clock::now() < until;) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 50) > 0) {
        char buf[512];
        if (::read(fd, buf, sizeof buf) <= 0) return true;
      }
    }
    return false;
  }
  int fd;
  bool connected = false;
};

TEST_F(Limits, ConnectionsNotLoggedInAreCappedOldestFirstAndHaveAGraceTime) {
  set_server_settings(ServerSettings{.max_unauthenticated = 2, .login_grace = 1500ms});
  auto st = start(0);
  ASSERT_TRUE(st) << st.error();
  // Members of one declaration are built left to right, so `first` really is the older connection.
  SilentPeer first(st->port), second(st->port);
  ASSERT_TRUE(first.connected && second.connected);
  EXPECT_FALSE(first.closed_within(300ms)) << "within the cap, kept";
  SilentPeer third(st->port);
  ASSERT_TRUE(third.connected);
  // The third connection exceeds the cap of 2. The waits add up to about 300 + 1000 = 1300 ms,
  // less than the 1500 ms grace, so a close within them comes from the cap and not from the grace
  // running out.
  EXPECT_TRUE(first.closed_within(1000ms)) << "the oldest makes room";
  EXPECT_FALSE(second.closed_within(100ms));

  // The owner, newest of all, logs in; a logged-in connection no longer counts.
  ssh_session owner = connect_client(st->port);
  ASSERT_EQ(ssh_userauth_password(owner, nullptr, st->password.c_str()), SSH_AUTH_SUCCESS);
  // While logging in, the owner was the third connection beside `second` and `third`, so the
  // oldest of these had to go.
  EXPECT_TRUE(second.closed_within(1000ms));

  // A client that finishes the key exchange and then says nothing is dropped at the grace's end,
  // as a silent one is; the logged-in owner stays.
  ssh_session quiet = connect_client(st->port);
  // With the owner no longer counted, `third` and `quiet` make just 2, which the cap allows. It is
  // the grace time that ends `third`.
  EXPECT_TRUE(third.closed_within(3000ms));
  // `quiet` connected later and has its own 1500 ms; sleeping 1600 ms passes that however soon
  // `third` was closed.
  std::this_thread::sleep_for(1600ms);
  EXPECT_NE(ssh_userauth_password(quiet, nullptr, st->password.c_str()), SSH_AUTH_SUCCESS);
  ssh_free(quiet);
  ssh_channel ch = ssh_channel_new(owner);
  // Opening a channel needs an answer from the server, so it proves that the owner's connection is
  // still alive, which local state would not.
  EXPECT_EQ(ssh_channel_open_session(ch), SSH_OK) << ssh_get_error(owner);
  ssh_channel_free(ch);
  ssh_disconnect(owner);
  ssh_free(owner);
}

// What the client is told when the shell is killed: the signal by its name without "SIG", no
// core, and then end of output and close, in that order.
TEST_F(Limits, AShellKilledByASignalIsReportedByName) {
  auto st = start(0);
  ASSERT_TRUE(st) << st.error();
  ssh_session s = connect_client(st->port);
  ASSERT_EQ(ssh_userauth_password(s, nullptr, st->password.c_str()), SSH_AUTH_SUCCESS);
  ssh_channel ch = ssh_channel_new(s);
  struct Seen {
    std::vector<std::string> events;
    std::string signal;
    // Starts at -1 so that "never reported" differs from the 0 that means no core was written.
    int core = -1;
  } seen;
  ssh_channel_callbacks_struct cb{};
  // Fills in the structure's size, by which libssh tells which callbacks are present. The channel
  // keeps a pointer to the structure, so it and `seen` must live until the channel is freed.
  ssh_callbacks_init(&cb);
  cb.userdata = &seen;
  cb.channel_exit_signal_function = [](ssh_session, ssh_channel, const char* signal, int core, const char*, const char*,
                                       void* u) {
    auto* seen = static_cast<Seen*>(u);
    seen->events.push_back("exit-signal");
    seen->signal = signal ? signal : "";
    seen->core = core;
  };
  // Not expected to run: it is recorded so that a status sent instead of the signal, or along with
  // it, shows in the list.
  cb.channel_exit_status_function = [](ssh_session, ssh_channel, int, void* u) {
    static_cast<Seen*>(u)->events.push_back("exit-status");
  };
  cb.channel_eof_function = [](ssh_session, ssh_channel, void* u) { static_cast<Seen*>(u)->events.push_back("eof"); };
  cb.channel_close_function = [](ssh_session, ssh_channel, void* u) {
    static_cast<Seen*>(u)->events.push_back("close");
  };
  // Set before the channel opens, so no event can arrive unrecorded.
  ssh_set_channel_callbacks(ch, &cb);
  ASSERT_EQ(ssh_channel_open_session(ch), SSH_OK) << ssh_get_error(s);
  ASSERT_EQ(ssh_channel_request_pty(ch), SSH_OK) << ssh_get_error(s);
  ASSERT_EQ(ssh_channel_request_shell(ch), SSH_OK) << ssh_get_error(s);
  // `$$` is the shell's own process id, so the shell ends itself; the default action of USR1 is to
  // terminate.
  const std::string line = "kill -USR1 $$\n";
  ASSERT_EQ(ssh_channel_write(ch, line.data(), static_cast<std::uint32_t>(line.size())), static_cast<int>(line.size()));
  // Packets are taken as they come, whatever reads would do once end of output has been seen.
  ssh_event event = ssh_event_new();
  ssh_event_add_session(event, s);
  auto until = Clock::now() + 10s;
  // Close is the last event of a channel, so the loop stops there; the 10 s limit only keeps a
  // failure from hanging.
  while (Clock::now() < until && (seen.events.empty() || seen.events.back() != "close")) {
    if (ssh_event_dopoll(event, 200) == SSH_ERROR) break;
  }
  // The session leaves the event loop before either is freed, as it is still used for the
  // disconnect below.
  ssh_event_remove_session(event, s);
  ssh_event_free(event);
  // The whole list is compared, so a missing, repeated or swapped event fails as well.
  EXPECT_EQ(seen.events, (std::vector<std::string>{"exit-signal", "eof", "close"}));
  EXPECT_EQ(seen.signal, "USR1");
  EXPECT_EQ(seen.core, 0);
  ssh_channel_free(ch);
  ssh_disconnect(s);
  ssh_free(s);
}

TEST(RemoteAccessCommands, AnswerTheStatusRecord) {
  (void)stop();
  test::BridgeFixture f;
  commands::remote_access::register_commands(f.table);
  auto st = f.call("ra_ssh_listener_status", Json::object());
  ASSERT_TRUE(st) << st.error();
  std::vector<std::string> keys;
  for (auto& [k, v] : st->items()) keys.push_back(k);
  // The order counts too: the names are gathered as the record yields them, and an alphabetical
  // one would begin with "bind".
  EXPECT_EQ(keys, (std::vector<std::string>{"running", "port", "bind", "sessions", "password", "detail"}));

  // 70000 does not fit a 16-bit port, whose highest value is 65535.
  EXPECT_FALSE(f.call("ra_ssh_listener_start", {{"port", 70000}}));
  // Arguments that are no object name no port: refused, never a listener on the saved port.
  const std::vector<std::pair<Json, std::string>> not_objects = {{Json::array(), "sequence"},
                                                                 {Json::array({0}), "sequence"},
                                                                 {Json(0), "integer `0`"},
                                                                 {Json("0"), "string \"0\""},
                                                                 {Json(nullptr), "null"}};
  // `found` is how the error names the value it met, so each kind of argument has its own wording.
  // The array holding 0 and the bare 0 contain a usable port number, yet are refused for their
  // shape.
  for (const auto& [args, found] : not_objects) {
    auto r = f.call("ra_ssh_listener_start", args);
    ASSERT_FALSE(r) << args.dump();
    EXPECT_EQ(r.error(),
              "invalid args `port` for command `ra_ssh_listener_start`: invalid type: " + found + ", expected a map");
    auto now = f.call("ra_ssh_listener_status", Json::object());
    ASSERT_TRUE(now) << now.error();
    // An error alone is not enough: the status must also show that no listener was started before
    // the refusal.
    EXPECT_EQ(now->at("running"), false) << args.dump();
  }
  auto started = f.call("ra_ssh_listener_start", {{"port", 0}});
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ(started->at("detail"), "listening");
  EXPECT_EQ(started->at("running"), true);
  auto stopped = f.call("ra_ssh_listener_stop", Json::object());
  ASSERT_TRUE(stopped);
  EXPECT_EQ(stopped->at("detail"), "stopped");
  // The listener is stopped by now, so this also shows that rotating the password does not need a
  // running one.
  auto rotated = f.call("ra_ssh_listener_rotate_password", Json::object());
  ASSERT_TRUE(rotated);
  EXPECT_EQ(rotated->at("detail"), "password rotated");
}

}  // namespace
}  // namespace velkor::ssh_listener
