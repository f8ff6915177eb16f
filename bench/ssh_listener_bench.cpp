// The built-in SSH server against OpenSSH's sshd on 127.0.0.1, the same OpenSSH client and
// password login on both sides, the two taking turns within each run:
//   a. throughput: a 200 MB file cat'ed in an interactive remote shell
//      (`printf 'cat F; exit\n' | ssh -tt ... > /dev/null`). Target: ours at least 0.8 of sshd's
//      rate, on the median of the runs;
//   b. keystroke echo: `ssh -tt` on a terminal of the benchmark's own, as a user's terminal runs
//      it; each key is written to that terminal and timed until the remote shell's line editor
//      echoes it back, p50 and p95 of 200 keys a side.
// Needs root and sshd, as the SSH tests do.
//
//   velkor_ssh_listener_bench [runs [parts]]     parts: any of "ab", both by default
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench_sshd.h"
#include "bench_text.h"
#include "bench_timing.h"
#include "platform/process/process.h"
#include "pty/child.h"
#include "pty/pty_env.h"
#include "ssh_listener/ssh_listener.h"
#include "support/temp_dir.h"
#include "text/text.h"

namespace {

using namespace velkor;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
constexpr std::size_t kFileBytes = std::size_t{200} << 20;
constexpr int kKeys = 200;
constexpr int kWarmKeys = 20;
// The line is cleared this often, so the echo never has to wrap.
constexpr int kKeysPerLine = 40;

// One side of the comparison: where the client logs in, and as whom.
struct Server {
  const char* name;
  std::uint16_t port;
  std::string user;
  std::string password;
  std::filesystem::path known_hosts;

  std::vector<std::string> ssh_args() const {
    return {"ssh",
            "-tt",
            "-F",
            "/dev/null",
            "-o",
            "UserKnownHostsFile=" + known_hosts.string(),
            "-o",
            "StrictHostKeyChecking=yes",
            "-o",
            "PreferredAuthentications=password",
            "-p",
            std::to_string(port),
            user + "@127.0.0.1"};
  }
};

// Seconds of one cat through `ssh -tt`, or none when the client failed.
std::optional<double> cat_once(const Server& s, const std::filesystem::path& file) {
  std::string line = fmt::format("printf 'cat {}; exit\\n' | sshpass -e", file.string());
  for (const auto& a : s.ssh_args()) line += " " + text::shell_quote(a);
  line += " > /dev/null";
  platform::process::Options o;
  o.env["SSHPASS"] = s.password;
  o.timeout = std::chrono::minutes(5);
  bool ok = false;
  double ms = bench::time_ms([&] {
    auto r = platform::process::run("/bin/sh", {"-c", line}, o);
    ok = r && r->success();
  });
  return ok ? std::optional(ms / 1000) : std::nullopt;
}

// `ssh -tt` running on a pseudo-terminal whose other side the benchmark reads and writes.
class ClientTerminal {
 public:
  explicit ClientTerminal(const Server& s) {
    auto pair = pty::open_pty(120, 40);
    auto sshpass = pty::find_program("sshpass", std::getenv("PATH") ? std::getenv("PATH") : "");
    if (!pair || !sshpass) return;
    auto env = pty::current_environment();
    std::erase_if(env, [](const std::string& e) { return e.starts_with("SSHPASS="); });
    env.push_back("SSHPASS=" + s.password);
    std::vector<std::string> argv = {*sshpass, "-e"};
    for (auto& a : s.ssh_args()) argv.push_back(std::move(a));
    auto pid = pty::spawn_on_pty(pair->follower, argv, env, std::nullopt);
    ::close(pair->follower);
    master_ = pair->master;
    if (pid) child_.emplace(*pid);
  }
  ~ClientTerminal() {
    if (child_) {
      write(
          "\x15"
          "exit\r");
      if (!child_->reap_within(5s)) child_->terminate();
    }
    if (master_ >= 0) ::close(master_);
  }
  ClientTerminal(const ClientTerminal&) = delete;
  ClientTerminal& operator=(const ClientTerminal&) = delete;

  bool started() const { return child_.has_value(); }
  bool write(std::string_view bytes) {
    return ::write(master_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  }

  // Waits for output holding `text`; what came with it is dropped.
  bool wait_for(std::string_view text, std::chrono::milliseconds limit) {
    auto until = Clock::now() + limit;
    while (seen_.find(text) == std::string::npos) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
      if (left.count() <= 0 || !read_some(static_cast<int>(left.count()))) return false;
    }
    seen_.clear();
    return true;
  }
  // Reads until the terminal has been quiet for `quiet`.
  void drain(std::chrono::milliseconds quiet) {
    while (read_some(static_cast<int>(quiet.count()))) {
    }
    seen_.clear();
  }

 private:
  bool read_some(int timeout_ms) {
    pollfd p{master_, POLLIN, 0};
    if (::poll(&p, 1, timeout_ms) <= 0) return false;
    char buf[4096];
    ssize_t n = ::read(master_, buf, sizeof buf);
    if (n <= 0) return false;
    seen_.append(buf, static_cast<std::size_t>(n));
    return true;
  }

  int master_ = -1;
  std::optional<pty::Child> child_;
  std::string seen_;
};

// Microseconds from each key written to its echo, or none when the session did not come up.
std::optional<std::vector<double>> keystrokes(const Server& s) {
  ClientTerminal term(s);
  if (!term.started()) return std::nullopt;
  // Typed ahead until the shell answers: only the shell can print the product.
  bool ready = false;
  for (int i = 0; i < 30 && !ready; ++i) {
    term.write("echo ready-$((6*7))\r");
    ready = term.wait_for("ready-42", 1s);
  }
  if (!ready) return std::nullopt;
  term.drain(300ms);
  std::vector<double> us;
  for (int i = 0; i < kWarmKeys + kKeys; ++i) {
    if (i % kKeysPerLine == 0) {
      term.write("\x15");
      term.drain(50ms);
    }
    const std::string key(1, static_cast<char>('a' + i % 26));
    auto t = Clock::now();
    if (!term.write(key) || !term.wait_for(key, 5s)) return std::nullopt;
    if (i >= kWarmKeys) us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t).count());
  }
  return us;
}

double percentile(std::vector<double> v, int p) {
  std::sort(v.begin(), v.end());
  return v[v.size() * p / 100];
}

std::filesystem::path known_hosts(const std::filesystem::path& dir, const char* name, std::uint16_t port,
                                  const std::string& public_key) {
  auto path = dir / fmt::format("{}_known_hosts", name);
  std::ofstream(path) << fmt::format("[127.0.0.1]:{} {}", port, public_key);
  return path;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::atoi(argv[1]) : 3;
  std::string parts = argc > 2 ? argv[2] : "ab";
  test::TempDir dir;
  ::setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
  ::setenv("HOME", dir.path().c_str(), 1);
  ::setenv("SHELL", "/bin/bash", 1);
  test::SshdEnvironment env;
  auto* sshd = bench::sshd_or_skip(env, "ssh listener");
  if (!sshd) return 0;

  auto started = ssh_listener::start(0);
  if (!started) {
    std::printf("listener failed: %s\n", started.error().c_str());
    return 1;
  }
  auto key = ssh_listener::ensure_host_key();
  auto pub = platform::process::run("ssh-keygen", {"-y", "-f", key->string()});
  std::ifstream in(sshd->host_key_a_pub);
  const std::string sshd_key((std::istreambuf_iterator<char>(in)), {});
  const std::vector<Server> servers = {
      {"listener", started->port, "anyone", started->password,
       known_hosts(dir.path(), "listener", started->port, pub->out)},
      {"sshd", sshd->port, sshd->user, sshd->password, known_hosts(dir.path(), "sshd", sshd->port, sshd_key)},
  };
  int failed = 0;

  if (parts.contains('a')) {
    // In /tmp, so that the sshd's throwaway account can read it too.
    auto file = std::filesystem::path(fmt::format("/tmp/velkor-listener-bench-{}", ::getpid()));
    bench::write_bench_text(file, kFileBytes);
    const double mb = static_cast<double>(std::filesystem::file_size(file)) / (1 << 20);
    std::vector<double> secs[2];
    for (int r = 1; r <= runs; ++r) {
      double rate[2] = {0, 0};
      for (std::size_t i = 0; i < servers.size(); ++i) {
        auto s = cat_once(servers[i], file);
        if (!s) {
          std::printf("a. run %d: the client failed against %s\n", r, servers[i].name);
          ++failed;
          continue;
        }
        secs[i].push_back(*s);
        rate[i] = mb / *s;
      }
      std::printf("a. run %d: cat 200 MB through ssh -tt  listener %6.1f MB/s  sshd %6.1f MB/s  ratio %.2f\n", r,
                  rate[0], rate[1], rate[1] > 0 ? rate[0] / rate[1] : 0.0);
    }
    std::filesystem::remove(file);
    if (!secs[0].empty() && !secs[1].empty()) {
      double ours = mb / bench::median(secs[0]), theirs = mb / bench::median(secs[1]);
      std::printf("a. median: listener %.1f MB/s, sshd %.1f MB/s, ratio %.2f (target >= 0.8)\n", ours, theirs,
                  ours / theirs);
    }
  }

  if (parts.contains('b')) {
    std::vector<double> p50s[2];
    for (int r = 1; r <= runs; ++r) {
      double p50[2] = {0, 0}, p95[2] = {0, 0};
      for (std::size_t i = 0; i < servers.size(); ++i) {
        auto us = keystrokes(servers[i]);
        if (!us) {
          std::printf("b. run %d: no echo from %s\n", r, servers[i].name);
          ++failed;
          continue;
        }
        p50[i] = percentile(*us, 50);
        p95[i] = percentile(*us, 95);
        p50s[i].push_back(p50[i]);
      }
      std::printf(
          "b. run %d: keystroke echo  listener p50 %5.0f us p95 %5.0f us  sshd p50 %5.0f us p95 %5.0f us  "
          "p50 ratio %.2f\n",
          r, p50[0], p95[0], p50[1], p95[1], p50[1] > 0 ? p50[0] / p50[1] : 0.0);
    }
    if (!p50s[0].empty() && !p50s[1].empty()) {
      double ours = bench::median(p50s[0]), theirs = bench::median(p50s[1]);
      std::printf("b. median p50: listener %.0f us, sshd %.0f us, ratio %.2f\n", ours, theirs, ours / theirs);
    }
  }
  (void)ssh_listener::stop();
  return failed ? 1 : 0;
}
