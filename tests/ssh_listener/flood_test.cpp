// The built-in SSH server of a velkor-testhost under a flood of silent clients, at the usual
// descriptor limit: the rest of the application keeps working and the owner still logs in.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <libssh/libssh.h>

#include "platform/files/files.h"
#include "platform/testhost_client.h"
#include "ssh_listener/ssh_listener.h"
#include "support/proc.h"
#include "support/temp_dir.h"

namespace velkor {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// TCP connections to 127.0.0.1:`port` that never send a byte, opened side by side.
std::vector<platform::UniqueFd> connect_silently(std::uint16_t port, std::size_t count,
                                                 std::chrono::milliseconds limit) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::vector<platform::UniqueFd> pending;
  for (std::size_t i = 0; i < count; ++i) {
    platform::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd) break;
    int rc = ::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    if (rc == 0 || errno == EINPROGRESS) pending.push_back(std::move(fd));
  }
  std::vector<platform::UniqueFd> connected;
  const auto until = Clock::now() + limit;
  while (!pending.empty() && Clock::now() < until) {
    std::vector<pollfd> fds;
    for (auto& fd : pending) fds.push_back({fd.get(), POLLOUT, 0});
    if (::poll(fds.data(), fds.size(), 100) <= 0) continue;
    std::vector<platform::UniqueFd> still;
    for (std::size_t i = 0; i < pending.size(); ++i) {
      if (fds[i].revents == 0) {
        still.push_back(std::move(pending[i]));
        continue;
      }
      int err = 0;
      socklen_t len = sizeof err;
      ::getsockopt(pending[i].get(), SOL_SOCKET, SO_ERROR, &err, &len);
      if (err == 0) connected.push_back(std::move(pending[i]));
    }
    pending = std::move(still);
  }
  return connected;
}

// How many of `clients` the server has taken within `limit`: its banner came, or its close.
std::size_t taken_by_server(const std::vector<platform::UniqueFd>& clients, std::chrono::milliseconds limit) {
  std::vector<bool> taken(clients.size(), false);
  std::size_t count = 0;
  for (auto until = Clock::now() + limit; count < clients.size() && Clock::now() < until;) {
    std::vector<pollfd> fds;
    std::vector<std::size_t> index;
    for (std::size_t i = 0; i < clients.size(); ++i) {
      if (taken[i]) continue;
      fds.push_back({clients[i].get(), POLLIN, 0});
      index.push_back(i);
    }
    if (::poll(fds.data(), fds.size(), 100) <= 0) continue;
    for (std::size_t k = 0; k < fds.size(); ++k) {
      if (fds[k].revents == 0) continue;
      taken[index[k]] = true;
      ++count;
    }
  }
  return count;
}

// `count` silent clients arriving a batch at a time, each batch once the server has taken the
// one before (or a while has passed), so that the listen backlog never overflows and every
// client reaches the server: the clients, and how many the server took.
struct Flood {
  std::vector<platform::UniqueFd> clients;
  std::size_t taken = 0;
};
Flood silent_flood(std::uint16_t port, std::size_t count) {
  constexpr std::size_t kBatch = 25;
  Flood f;
  while (f.clients.size() < count) {
    auto batch = connect_silently(port, std::min(kBatch, count - f.clients.size()), 10s);
    if (batch.empty()) break;
    f.taken += taken_by_server(batch, 2s);
    for (auto& c : batch) f.clients.push_back(std::move(c));
  }
  return f;
}

// Logs in with the password and reads the remote shell's greeting; the failure's text otherwise.
std::optional<std::string> owner_login(std::uint16_t port, const std::string& password) {
  ssh_session s = ssh_new();
  int p = port;
  long timeout = 10;
  ssh_options_set(s, SSH_OPTIONS_HOST, "127.0.0.1");
  ssh_options_set(s, SSH_OPTIONS_PORT, &p);
  ssh_options_set(s, SSH_OPTIONS_USER, "owner");
  ssh_options_set(s, SSH_OPTIONS_TIMEOUT, &timeout);
  std::optional<std::string> failure;
  ssh_channel ch = nullptr;
  if (ssh_connect(s) != SSH_OK) {
    failure = std::string("connect: ") + ssh_get_error(s);
  } else if (ssh_userauth_password(s, nullptr, password.c_str()) != SSH_AUTH_SUCCESS) {
    failure = std::string("login: ") + ssh_get_error(s);
  } else if (!(ch = ssh_channel_new(s)) || ssh_channel_open_session(ch) != SSH_OK ||
             ssh_channel_request_pty(ch) != SSH_OK || ssh_channel_request_shell(ch) != SSH_OK) {
    failure = std::string("shell: ") + ssh_get_error(s);
  } else {
    std::string seen;
    for (auto until = Clock::now() + 10s; Clock::now() < until && seen.find("Remote Shell") == std::string::npos;) {
      char buf[1024];
      int n = ssh_channel_read_timeout(ch, buf, sizeof buf, 0, 200);
      if (n == SSH_ERROR) break;
      if (n > 0) seen.append(buf, static_cast<std::size_t>(n));
    }
    if (seen.find("Remote Shell") == std::string::npos) failure = "no greeting, got: " + seen;
  }
  if (ch) ssh_channel_free(ch);
  ssh_disconnect(s);
  ssh_free(s);
  return failure;
}

// What a terminal printed until `marker` came, read from the page's events.
Result<std::string> terminal_output_until(test::WsClient& page, const std::string& id, const std::string& marker) {
  std::string output;
  while (output.find(marker) == std::string::npos) {
    auto m = page.next_message(15s);
    if (!m) return fail(m.error() + " after: " + output);
    if ((*m)["t"] != "event" || (*m)["event"] != "pty-output" || (*m)["payload"]["session_id"] != id) continue;
    output += (*m)["payload"]["data"].get<std::string>();
  }
  return output;
}

TEST(SshListenerFlood, SilentClientsAtTheUsualDescriptorLimitKeepNeitherTheHostNorTheOwnerOut) {
  // This process holds the clients' ends: room for them beside its own.
  rlimit mine{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &mine), 0);
  if (mine.rlim_cur < 4096) {
    mine.rlim_cur = std::min<rlim_t>(4096, mine.rlim_max);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &mine), 0);
  }
  ASSERT_GE(mine.rlim_cur, 1024u) << "too few descriptors here for the clients";

  test::TempDir tmp;
  auto host = test::HostProcess::start(VELKOR_TESTHOST_BIN, {}, tmp.path());
  ASSERT_TRUE(host) << host.error();
  pid_t pid = (*host)->pid();
  rlimit usual{};
  ASSERT_EQ(::prlimit(pid, RLIMIT_NOFILE, nullptr, &usual), 0);
  usual.rlim_cur = 1024;
  ASSERT_EQ(::prlimit(pid, RLIMIT_NOFILE, &usual, nullptr), 0);

  auto ws = test::WsClient::connect((*host)->port(), "/ipc?token=" + (*host)->token());
  ASSERT_TRUE(ws) << ws.error();
  auto& page = **ws;
  ASSERT_TRUE(page.call("plugin:event|listen", {{"event", "pty-output"}, {"target", {{"kind", "Any"}}}}));
  auto shell = [](const char* id) {
    return Json{{"id", id}, {"shell", "/bin/bash"}, {"args", {"--noprofile", "--norc", "--noediting", "-i"}}};
  };
  auto before = page.call("pty_start", shell("before"));
  ASSERT_TRUE(before) << before.error();
  auto listening = page.call("ra_ssh_listener_start", {{"port", 0}});
  ASSERT_TRUE(listening) << listening.error();
  const auto port = (*listening)["port"].get<std::uint16_t>();
  const auto password = (*listening)["password"].get<std::string>();

  auto at_rest = test::open_fd_count(pid);
  ASSERT_TRUE(at_rest);
  auto flood = silent_flood(port, 600);
  EXPECT_EQ(flood.clients.size(), 600u) << "every client got through the handshake";
  EXPECT_EQ(flood.taken, 600u) << "every client accepted and answered (its banner or its close)";

  // With the flood still connected: a terminal already open echoes, a new one starts and echoes,
  // a setting saves and reads back, and the owner logs in to a shell.
  ASSERT_TRUE(page.call("pty_input", {{"id", "before"}, {"data", "echo st''ill-here\n"}}));
  auto echoed = terminal_output_until(page, "before", "still-here");
  EXPECT_TRUE(echoed) << echoed.error();
  auto during = page.call("pty_start", shell("during"));
  EXPECT_TRUE(during) << during.error();
  if (during) {
    ASSERT_TRUE(page.call("pty_input", {{"id", "during"}, {"data", "echo new''-one\n"}}));
    auto started = terminal_output_until(page, "during", "new-one");
    EXPECT_TRUE(started) << started.error();
  }
  auto saved = page.call("save_setting", {{"key", "language"}, {"value", "fr"}});
  EXPECT_TRUE(saved) << saved.error();
  auto read = page.call("get_setting", {{"key", "language"}});
  EXPECT_TRUE(read && *read == "fr") << (read ? read->dump() : read.error());
  EXPECT_EQ(owner_login(port, password), std::nullopt);

  // What the flood holds in the host is bounded by the cap on connections not logged in (a socket
  // and an eventfd each), not by the number of clients.
  const std::size_t cap = ssh_listener::ServerSettings{}.max_unauthenticated;
  auto in_use = test::open_fd_count(pid);
  ASSERT_TRUE(in_use);
  EXPECT_LT(*in_use, *at_rest + 2 * cap + 64) << "at rest " << *at_rest;

  auto stopped = page.call("ra_ssh_listener_stop", Json::object());
  if (!stopped) {
    // The page's socket went away under the call: say how the host ended, if it did.
    auto ended = (*host)->stop(SIGTERM);
    std::string how = !ended                ? ended.error()
                      : WIFSIGNALED(*ended) ? fmt::format("was killed by signal {}", WTERMSIG(*ended))
                                            : fmt::format("exited with {}", WEXITSTATUS(*ended));
    FAIL() << "ra_ssh_listener_stop: " << stopped.error() << "; the host " << how;
  }
  flood.clients.clear();
  auto status = (*host)->stop(SIGTERM);
  ASSERT_TRUE(status) << status.error();
  // The flood's connection threads were still ending here once, while the exit freed the crypto
  // library under them (a double free).
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
      << (WIFSIGNALED(*status) ? fmt::format("killed by signal {}", WTERMSIG(*status))
                               : fmt::format("exited with {}", WEXITSTATUS(*status)));
}

}  // namespace
}  // namespace velkor
