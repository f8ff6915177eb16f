// The desktop commands through the bridge: probes against listeners of the test, the viewer and
// the administrator prompt through stand-ins.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "commands/remote_access_fixture.h"
#include "platform/files/files.h"
#include "support/poll_until.h"

namespace velkor::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Calls = std::vector<std::vector<std::string>>;

// A listening socket on `host` at a port the system picks; `backlog` 0 with its queue filled
// stands for a peer that never completes a connection.
struct Listener {
  // Owns the socket, so the port stays taken until the Listener is destroyed.
  platform::UniqueFd fd;
  std::uint16_t port = 0;
  static std::optional<Listener> on(const char* host, int backlog = 16) {
    addrinfo hints{};
    // With AI_NUMERICHOST the host must be a literal address, so no name lookup can slow or change
    // the result.
    hints.ai_flags = AI_NUMERICHOST | AI_PASSIVE;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* a = nullptr;
    if (::getaddrinfo(host, "0", &hints, &a) != 0) return std::nullopt;
    Listener l;
    l.fd = platform::UniqueFd(::socket(a->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // The outcome is kept in a flag so that the address list is still read here and freed once,
    // whether or not a step failed.
    bool ok = l.fd && ::bind(l.fd.get(), a->ai_addr, a->ai_addrlen) == 0 && ::listen(l.fd.get(), backlog) == 0;
    ::freeaddrinfo(a);
    if (!ok) return std::nullopt;
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    ::getsockname(l.fd.get(), reinterpret_cast<sockaddr*>(&ss), &len);
    // The port sits in a family-specific structure and in network byte order. It is read back
    // because binding to port 0 left the choice to the system.
    l.port = ntohs(ss.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port
                                            : reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
    return l;
  }
};

// A port nothing listens on: bound, then closed.
std::uint16_t closed_port() {
  // The listener closes when this function returns, which frees the port. Nothing reserves it
  // afterwards, so callers use it soon.
  auto l = Listener::on("127.0.0.1");
  EXPECT_TRUE(l);
  return l ? l->port : 1;
}

using Desktop = RemoteAccessTools;

// Callers compare the dumped text, so the order of the ports and the form of each value count, not
// just the contents.
Json probe(std::uint16_t port, const char* service, bool open) {
  return Json({{"port", port}, {"service", service}, {"open", open}});
}

TEST_F(Desktop, ProbeReportsEachPortInOrder) {
  auto vnc = Listener::on("127.0.0.1");
  ASSERT_TRUE(vnc);
  auto m = machine();
  m.vnc_port = vnc->port;
  m.rdp_port = closed_port();
  m.connect_timeout = 300ms;
  set(m);
  auto r = call("ra_probe_desktop", {{"ip", "127.0.0.1"}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->dump(), Json::array({probe(m.vnc_port, "vnc", true), probe(m.rdp_port, "rdp", false)}).dump());

  // Both ports, the other way round, and a host name.
  m.vnc_port = m.rdp_port;
  // The open port is taken from the listener, since the line before has already overwritten the
  // machine's copy of it.
  m.rdp_port = vnc->port;
  set(m);
  r = call("ra_probe_desktop", {{"ip", "localhost"}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->dump(), Json::array({probe(m.vnc_port, "vnc", false), probe(m.rdp_port, "rdp", true)}).dump());
}

TEST_F(Desktop, ProbeGivesUpOnAPeerThatNeverCompletesTheConnection) {
  // Linux still queues one finished connection with a backlog of 0, so the queue has to be filled
  // before the peer goes silent.
  auto full = Listener::on("127.0.0.1", 0);
  ASSERT_TRUE(full);
  // Fill the accept queue: once it is full the kernel drops further connection requests.
  std::vector<platform::UniqueFd> fillers;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(full->port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  for (int i = 0; i < 4; ++i) {
    // Non-blocking, because the connects that no longer fit in the queue would otherwise hang the
    // test itself.
    platform::UniqueFd c(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    (void)::connect(c.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    fillers.push_back(std::move(c));
  }
  // Gives the loopback handshakes time to settle, so the probe meets a queue that is already full.
  std::this_thread::sleep_for(200ms);
  auto m = machine();
  m.vnc_port = full->port;
  m.rdp_port = closed_port();
  m.connect_timeout = 300ms;
  set(m);
  auto r = call("ra_probe_desktop", {{"ip", "127.0.0.1"}});
  ASSERT_TRUE(r) << r.error();
  // A timeout counts as a closed port, not as a failure of the whole command, and the second port
  // is still reported.
  EXPECT_EQ(r->dump(), Json::array({probe(m.vnc_port, "vnc", false), probe(m.rdp_port, "rdp", false)}).dump());
}

TEST_F(Desktop, ProbeReportsTheResolversErrorAndTakesIpv6Literals) {
  auto m = machine();
  m.rdp_port = closed_port();
  m.connect_timeout = 300ms;
  set(m);
  auto r = call("ra_probe_desktop", {{"ip", ""}});
  ASSERT_FALSE(r);
  // The expected text comes from the C library itself, so the check does not depend on its
  // wording.
  EXPECT_EQ(r.error(), ::gai_strerror(EAI_NONAME));

  auto v6 = Listener::on("::1");
  // The skip comes after the empty address was checked, so that half runs on machines without IPv6
  // too.
  if (!v6) GTEST_SKIP() << "no IPv6 loopback here";
  m.vnc_port = v6->port;
  set(m);
  r = call("ra_probe_desktop", {{"ip", "::1"}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->dump(), Json::array({probe(m.vnc_port, "vnc", true), probe(m.rdp_port, "rdp", false)}).dump());
}

TEST_F(Desktop, OpenHandsVncAddressesToTheDesktop) {
  tool("xdg-open");
  struct Case {
    std::string ip;
    std::string protocol;
    std::string url;  // empty: refused with `error`
    std::string error;
  };
  // Only lower-case rdp is refused; RDP and an empty protocol open as vnc. An IPv6 address gets
  // brackets, so its colons can't be read as the start of a port.
  const std::vector<Case> cases = {
      {"1.2.3.4", "vnc", "vnc://1.2.3.4", ""},
      {"peer.lan", "RDP", "vnc://peer.lan", ""},
      {"fd00::5", "", "vnc://[fd00::5]", ""},
      {"1.2.3.4", "rdp", "",
       "macOS has no built-in RDP client. Install 'Windows App' from the Mac App Store, then connect to 1.2.3.4"},
      {"", "vnc", "", "Peer IP is required"},
  };
  // Counts successes across all cases, as the call log and the events pile up: 1, 2, 3 after the
  // first three, and unchanged by the two refusals.
  std::size_t opened = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ip + " " + c.protocol);
    auto r = call("ra_open_desktop", {{"ip", c.ip}, {"protocol", c.protocol}});
    if (c.url.empty()) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.error);
      continue;
    }
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, Json("open vnc"));
    ++opened;
    // The viewer is not waited for: its run shows up in its own time.
    ASSERT_TRUE(poll_until([&] { return calls().size() == opened; }, 10s));
    EXPECT_EQ(calls().back(), (std::vector<std::string>{"xdg-open", c.url}));
    auto ev = events("ra-desktop-opened");
    ASSERT_EQ(ev.size(), opened);
    EXPECT_EQ(ev.back(), Json(c.ip));
  }

  fs::remove(bin / "xdg-open");
  auto r = call("ra_open_desktop", {{"ip", "1.2.3.4"}, {"protocol", "vnc"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "xdg-open: No such file or directory (os error 2)");
  // Still 3: neither the refused cases nor the failed launch announced a viewer.
  EXPECT_EQ(events("ra-desktop-opened").size(), opened);
}

TEST_F(Desktop, EnableSharingRunsKickstartAsAdministrator) {
  tool("osascript");
  // The kickstart file does not exist yet, so the command must fail before it prompts, which the
  // empty call log confirms.
  auto r = call("ra_enable_desktop_sharing", {{"vncPassword", "pw"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Remote Management agent not found on this system.");
  EXPECT_TRUE(calls().empty());

  const fs::path ks = tmp / "kickstart";
  write_file(ks, "");
  // The path is pasted unescaped into the expected script, inside both shell and AppleScript
  // quotes. A quote or backslash in it would make the comparison below wrong.
  ASSERT_EQ(ks.string().find_first_of("\\\"'"), std::string::npos);
  const std::string k = "'" + ks.string() + "'";
  const std::string activate = k + " -activate -configure -access -on -restart -agent -privs -all";
  struct Case {
    Json args;
    std::string script;  // inside AppleScript's quotes
    std::string answer;
  };
  // A missing, null or empty password gives the plain activation. In the last case it's a "b\c"
  // loses its single quote, then each double quote and backslash gains a backslash.
  const std::vector<Case> cases = {
      {Json::object(), activate, "Screen Sharing enabled (ARD)"},
      {{{"vncPassword", nullptr}}, activate, "Screen Sharing enabled (ARD)"},
      {{{"vncPassword", ""}}, activate, "Screen Sharing enabled (ARD)"},
      // The single quote goes; the rest reaches kickstart as one word, escaped for AppleScript.
      {{{"vncPassword", "it's a \"b\\c\""}},
       activate + " && " + k + R"( -configure -setVNClegacy -vncpw 'its a \"b\\c\"' -restart -agent)",
       "Screen Sharing enabled (ARD + legacy VNC)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    // Clears the earlier runs, so the comparison below proves exactly one prompt for each case.
    fs::remove(log);
    auto got = call("ra_enable_desktop_sharing", c.args);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, Json(c.answer));
    EXPECT_EQ(calls(),
              (Calls{{"osascript", "-e", "do shell script \"" + c.script + "\" with administrator privileges"}}));
  }

  env("FAKE_EXIT_osascript", "1");
  env("FAKE_ERR_osascript", "  execution error: User canceled. (-128)\n");
  r = call("ra_enable_desktop_sharing", Json::object());
  ASSERT_FALSE(r);
  // The blanks around the tool's error output are trimmed before it is quoted.
  EXPECT_EQ(r.error(), "kickstart failed: execution error: User canceled. (-128)");
}

Result<std::string> ping() { return std::string("pong"); }

TEST_F(Desktop, APromptDoesNotHoldTheSynchronousCommands) {
  f.table.add<&ping>("ping", bridge::Lane::Sync);
  // Without this file the command would fail at once, and there would be no prompt to wait on.
  write_file(tmp / "kickstart", "");
  tool("osascript");
  env("FAKE_SLEEP_osascript", "3");
  std::promise<Result<Json>> answered;
  auto later = answered.get_future();
  // Dispatched directly with a callback, because the fixture's call returns only with the answer
  // and would sit out the prompt.
  f.d().dispatch("ra_enable_desktop_sharing", bridge::CallArgs{},
                 [&answered](Result<Json> r) { answered.set_value(std::move(r)); });
  ASSERT_TRUE(poll_until([&] { return !calls().empty(); }, 10s)) << "the prompt is up";
  auto pong = call("ping");
  ASSERT_TRUE(pong) << pong.error();
  EXPECT_EQ(later.wait_for(0s), std::future_status::timeout) << "the prompt still waits";
  // Waiting for the answer also keeps the promise alive until the callback, which holds it by
  // reference, has used it.
  ASSERT_EQ(later.wait_for(20s), std::future_status::ready);
  auto r = later.get();
  EXPECT_TRUE(r) << r.error();
}

}  // namespace
}  // namespace velkor::test
