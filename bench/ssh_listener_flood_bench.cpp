// The owner's password login to the built-in SSH server (libssh's client in this process: TCP,
// key exchange, password), with 500 silent TCP clients connected first against none, the two
// taking turns in each round:
//   a. 200 logins in a row: the median login;
//   b. 50 logins at once: the time until all 50 are in, and their median. A login the server
//      dropped (more than its cap of connections not logged in arrived at once) is tried again
//      after a random pause, as a client would; the retries are counted.
// Target: the owner's login time with the flood at most 2 times that without, on both.
//
//   velkor_ssh_listener_flood_bench [rounds]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <libssh/libssh.h>

#include "bench_timing.h"
#include "platform/files/files.h"
#include "ssh_listener/ssh_listener.h"
#include "support/temp_dir.h"

namespace {

using namespace velkor;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
constexpr std::size_t kSilent = 500;
constexpr int kInARow = 200;
constexpr int kAtOnce = 50;
constexpr int kTries = 20;

// Silent TCP clients, all connected (handshake done) before they are handed back.
std::vector<platform::UniqueFd> silent_clients(std::uint16_t port, std::size_t count) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::vector<platform::UniqueFd> pending, connected;
  for (std::size_t i = 0; i < count; ++i) {
    platform::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    bench::must(static_cast<bool>(fd), "a socket for a silent client");
    int rc = ::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    bench::must(rc == 0 || errno == EINPROGRESS, "a silent client's connect");
    pending.push_back(std::move(fd));
  }
  for (auto until = Clock::now() + 60s; !pending.empty() && Clock::now() < until;) {
    std::vector<pollfd> fds;
    for (auto& fd : pending) fds.push_back({fd.get(), POLLOUT, 0});
    if (::poll(fds.data(), fds.size(), 100) <= 0) continue;
    std::vector<platform::UniqueFd> still;
    for (std::size_t i = 0; i < pending.size(); ++i) {
      if (fds[i].revents == 0) still.push_back(std::move(pending[i]));
      else connected.push_back(std::move(pending[i]));
    }
    pending = std::move(still);
  }
  bench::must(connected.size() == count, "every silent client connected");
  return connected;
}

// One login to its success; the milliseconds it took and the tries it needed, or none.
struct Login {
  double ms = 0;
  int tries = 0;
  bool ok = false;
};

Login login(std::uint16_t port, const std::string& password) {
  Login out;
  auto t0 = Clock::now();
  for (out.tries = 1; out.tries <= kTries; ++out.tries) {
    ssh_session s = ssh_new();
    int p = port;
    long timeout = 10;
    int no = 0;
    ssh_options_set(s, SSH_OPTIONS_HOST, "127.0.0.1");
    ssh_options_set(s, SSH_OPTIONS_PORT, &p);
    ssh_options_set(s, SSH_OPTIONS_USER, "owner");
    ssh_options_set(s, SSH_OPTIONS_TIMEOUT, &timeout);
    ssh_options_set(s, SSH_OPTIONS_PROCESS_CONFIG, &no);
    // Without it the client's small packets wait on delayed acknowledgements, tens of ms a login
    // that would hide the server's own share.
    int yes = 1;
    ssh_options_set(s, SSH_OPTIONS_NODELAY, &yes);
    out.ok = ssh_connect(s) == SSH_OK && ssh_userauth_password(s, nullptr, password.c_str()) == SSH_AUTH_SUCCESS;
    ssh_disconnect(s);
    ssh_free(s);
    if (out.ok) break;
    // A client trying again at once would only meet the same crowd.
    std::this_thread::sleep_for(std::chrono::milliseconds(10 + std::rand() % 90));
  }
  out.ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  return out;
}

struct Figures {
  double row_median = 0;
  double once_total = 0;
  double once_median = 0;
  int retries = 0;
};

Figures measure(std::uint16_t port, const std::string& password) {
  Figures f;
  std::vector<double> row;
  for (int i = 0; i < kInARow; ++i) {
    auto l = login(port, password);
    bench::must(l.ok, "a login in a row");
    row.push_back(l.ms);
    f.retries += l.tries - 1;
  }
  f.row_median = bench::median(row);
  std::vector<Login> once(kAtOnce);
  f.once_total = bench::time_ms([&] {
    std::vector<std::thread> threads;
    for (auto& l : once) threads.emplace_back([&, p = &l] { *p = login(port, password); });
    for (auto& t : threads) t.join();
  });
  std::vector<double> ms;
  for (auto& l : once) {
    bench::must(l.ok, "a login at once");
    ms.push_back(l.ms);
    f.retries += l.tries - 1;
  }
  f.once_median = bench::median(ms);
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
  test::TempDir dir;
  ::setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
  ::setenv("HOME", dir.path().c_str(), 1);
  rlimit lim{};
  ::getrlimit(RLIMIT_NOFILE, &lim);
  lim.rlim_cur = std::min<rlim_t>(std::max<rlim_t>(lim.rlim_cur, 8192), lim.rlim_max);
  ::setrlimit(RLIMIT_NOFILE, &lim);
  bench::must(lim.rlim_cur >= 2 * kSilent + 256, "room for the silent clients' descriptors");

  auto st = ssh_listener::start(0);
  bench::must(static_cast<bool>(st), st ? "" : "the SSH server: " + st.error());
  const auto port = st->port;
  const auto password = st->password;
  bench::must(login(port, password).ok, "a first login");

  std::vector<double> row_ratio, once_ratio;
  std::printf("round  side    in a row p50   at once: all in   p50      retries\n");
  for (int r = 1; r <= rounds; ++r) {
    Figures none = measure(port, password);
    auto flood = silent_clients(port, kSilent);
    Figures with = measure(port, password);
    flood.clear();
    for (auto [name, f] : {std::pair{"none", none}, std::pair{"flood", with}}) {
      std::printf("%5d  %-6s %9.2f ms    %9.1f ms   %7.2f ms   %d\n", r, name, f.row_median, f.once_total,
                  f.once_median, f.retries);
    }
    row_ratio.push_back(with.row_median / none.row_median);
    once_ratio.push_back(with.once_total / none.once_total);
  }
  double row = bench::median(row_ratio), once = bench::median(once_ratio);
  std::printf("login time with %zu silent clients / without: in a row %.2f, at once %.2f (target <= 2) %s\n", kSilent,
              row, once, row <= 2 && once <= 2 ? "met" : "NOT MET");
  (void)ssh_listener::stop();
  return 0;
}
