// Opening an SSH port tunnel (key login, loopback) through the manager, against the same work
// done with OpenSSH directly: `ssh -f -N -o ExitOnForwardFailure=yes -L ...`, which returns once
// the forward listens, plus one `ssh host true`, the login the remote-port probe costs. Target:
// the open within that pair plus one 200 ms readiness poll. Each side's tunnel carries a line
// from a TCP server of the benchmark before it counts. Medians of ten opens, taking turns. Needs
// root and sshd, as the SSH tests do.
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench_sshd.h"
#include "bench_timing.h"
#include "commands/tunnel.h"
#include "platform/process/process.h"
#include "support/line_server.h"
#include "support/proc.h"
#include "support/sshd_fixture.h"
#include "support/temp_dir.h"

namespace {

using namespace velkor;
using Clock = std::chrono::steady_clock;
constexpr int kRuns = 10;
constexpr std::uint16_t kPlainPort = 18999;

// The line every connection through a tunnel must bring back.
constexpr const char* kLine = "through\n";

bool carries(std::uint16_t port) { return test::read_through(port) == kLine; }

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

using velkor::bench::median;

std::vector<std::string> ssh_options(const test::Sshd& sshd, const std::filesystem::path& known_hosts) {
  return {"-o", "StrictHostKeyChecking=accept-new",
          "-o", "UserKnownHostsFile=" + known_hosts.string(),
          "-o", "BatchMode=yes",
          "-o", "IdentitiesOnly=yes",
          "-i", sshd.key_plain.string(),
          "-p", std::to_string(sshd.port)};
}

// The ssh that `-f` left in the background, found by the tag on its command line.
void kill_tagged(const std::string& tag) {
  for (const auto& p : test::all_proc_stats()) {
    if (test::command_line(p.pid).find(tag) != std::string::npos) ::kill(p.pid, SIGKILL);
  }
}

}  // namespace

int main() {
  test::TempDir dir;
  ::setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
  test::SshdEnvironment env;
  auto* sshd = bench::sshd_or_skip(env, "tunnel");
  if (!sshd) return 0;
  test::LineServer server{kLine};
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
    std::printf(
        "tunnel open, median of %d: velkor %.3f s, ssh -f -N + ssh true %.3f s (login alone %.3f s); "
        "ratio %.2f, difference %+.0f ms (target <= +200 ms)\n",
        kRuns, a, b, median(login), a / b, (a - b) * 1000);
  }
  env.TearDown();
  return rc;
}
