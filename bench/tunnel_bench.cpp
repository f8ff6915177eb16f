// Opening an SSH port tunnel (key login, loopback) through the manager, against the same work
// done with OpenSSH directly: `ssh -f -N -o ExitOnForwardFailure=yes -L ...`, which returns once
// the forward listens, plus one `ssh host true`, the login the remote-port probe costs. Target:
// the open within that pair plus one 200 ms readiness poll. Each side's tunnel carries a line
// from a TCP server of the benchmark before it counts. Medians of ten opens, taking turns. Needs
// root and sshd, as the SSH tests do.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "commands/tunnel.h"
#include "platform/process/process.h"
#include "support/proc.h"
#include "support/sshd_fixture.h"
#include "support/temp_dir.h"

namespace {

using namespace velkor;
using Clock = std::chrono::steady_clock;
constexpr int kRuns = 10;
constexpr std::uint16_t kPlainPort = 18999;

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// The line every connection through a tunnel must bring back.
struct LineServer {
  int fd = -1;
  std::uint16_t port = 0;
  std::thread thread;
  LineServer() {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    auto a = loopback(0);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd, 16);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    thread = std::thread([this] {
      for (int c; (c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC)) >= 0; ::close(c)) {
        (void)!::send(c, "through\n", 8, MSG_NOSIGNAL);
      }
    });
  }
  ~LineServer() {
    ::shutdown(fd, SHUT_RDWR);
    thread.join();
    ::close(fd);
  }
};

bool carries(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  timeval tv{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  auto a = loopback(port);
  std::string got;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    char buf[64];
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) got.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return got == "through\n";
}

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

std::vector<std::string> ssh_options(const test::Sshd& sshd, const std::filesystem::path& known_hosts) {
  return {"-o", "StrictHostKeyChecking=accept-new", "-o", "UserKnownHostsFile=" + known_hosts.string(),
          "-o", "BatchMode=yes", "-o", "IdentitiesOnly=yes", "-i", sshd.key_plain.string(),
          "-p", std::to_string(sshd.port)};
}

// The ssh that `-f` left in the background, found by the tag on its command line.
void kill_tagged(const std::string& tag) {
  for (const auto& p : test::all_proc_stats()) {
    std::string cmd = test::read_file("/proc/" + std::to_string(p.pid) + "/cmdline");
    if (cmd.find(tag) != std::string::npos) ::kill(p.pid, SIGKILL);
  }
}

}  // namespace

int main() {
  test::TempDir dir;
  ::setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
  test::SshdEnvironment env;
  env.SetUp();
  auto* sshd = test::Sshd::get();
  if (!sshd) {
    std::printf("tunnel bench skipped: %s\n", test::Sshd::unavailable_reason().c_str());
    return 0;
  }
  LineServer server;
  auto setup = commands::tunnel::default_setup();
  const auto known_hosts = setup.known_hosts;
  commands::tunnel::SshTunnelManager manager(setup);
  commands::tunnel::OpenRequest request;
  request.remote_host = "127.0.0.1";
  request.remote_port = server.port;
  request.username = sshd->user;
  request.key_path = sshd->key_plain.string();
  request.ssh_port = sshd->port;

  int rc = 0;
  std::vector<double> ours, plain, login;
  for (int i = 0; i < kRuns; ++i) {
    request.session_id = fmt::format("bench-{}", i);
    auto t = Clock::now();
    auto opened = manager.open_tunnel(request);
    double took = seconds_since(t);
    if (!opened || !carries(opened->local_port)) {
      std::printf("tunnel open failed: %s\n", opened ? "no line through it" : opened.error().c_str());
      rc = 1;
      break;
    }
    ours.push_back(took);
    (void)manager.close_tunnel(opened->tunnel_id);

    const std::string tag = fmt::format("SendEnv=VELKOR_BENCH_PLAIN_{}", i);
    auto forward = ssh_options(*sshd, known_hosts);
    forward.insert(forward.begin(), {"-f", "-N", "-o", "ExitOnForwardFailure=yes", "-o", tag, "-L",
                                     fmt::format("127.0.0.1:{}:127.0.0.1:{}", kPlainPort, server.port)});
    forward.push_back(sshd->user + "@127.0.0.1");
    auto probe = ssh_options(*sshd, known_hosts);
    probe.insert(probe.end(), {sshd->user + "@127.0.0.1", "true"});
    platform::process::Options o;
    o.timeout = std::chrono::seconds(30);
    t = Clock::now();
    auto f = platform::process::run("ssh", forward, o);
    double forward_took = seconds_since(t);
    t = Clock::now();
    auto p = platform::process::run("ssh", probe, o);
    double probe_took = seconds_since(t);
    bool ok = f && f->exit_code == 0 && p && p->exit_code == 0 && carries(kPlainPort);
    kill_tagged(tag);
    if (!ok) {
      std::printf("plain ssh failed: %s\n", f ? f->err.c_str() : f.error().c_str());
      rc = 1;
      break;
    }
    plain.push_back(forward_took + probe_took);
    login.push_back(probe_took);
    std::printf("open %d: velkor %.3f s, ssh -f -N %.3f s + ssh true %.3f s = %.3f s\n", i + 1, took, forward_took,
                probe_took, forward_took + probe_took);
    std::fflush(stdout);
  }
  if (rc == 0) {
    double a = median(ours), b = median(plain);
    std::printf("tunnel open, median of %d: velkor %.3f s, ssh -f -N + ssh true %.3f s (login alone %.3f s); "
                "ratio %.2f, difference %+.0f ms (target <= +200 ms)\n",
                kRuns, a, b, median(login), a / b, (a - b) * 1000);
  }
  env.TearDown();
  return rc;
}
