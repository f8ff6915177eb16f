// SSH terminal output throughput: `cat` of a 200 MB file in an SSH terminal (libssh session,
// remote pseudo-terminal, UTF-8 decoding, coalescing and the JSON event included), timed at an
// event sink, against OpenSSH's own client doing the same work on the same server: a
// pseudo-terminal on the server (`ssh -tt`) set up as ours is (`stty -echo -onlcr`), its output
// read and checked byte for byte as ours is. Both are timed from the file's first byte to its
// last, so neither side's connection set-up counts. Three runs, alternating. Needs root and
// sshd, as the SSH tests do.
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <random>
#include <thread>

#include <nlohmann/json.hpp>

#include "bench_sshd.h"
#include "bench_text.h"
#include "db/db.h"
#include "ssh/client.h"
#include "support/sshd_fixture.h"
#include "support/temp_dir.h"

extern char** environ;

namespace {

using namespace velkor;
using Clock = std::chrono::steady_clock;
constexpr std::size_t kFileSize = 200u << 20;
constexpr int kRuns = 3;

// Keeps all the output, so the run can check afterwards that the file came through whole, and
// notes when the file's first and last bytes arrived.
class RecordingSink final : public EventSink {
 public:
  void event(std::string_view name, const Json& payload, std::optional<std::string_view>) override {
    if (name != "ssh-output") return;
    const auto& d = payload["data"].get_ref<const std::string&>();
    auto now = Clock::now();
    std::lock_guard lock(mu);
    if (armed && seen.empty() && !d.empty()) first_at = now;
    seen.append(d);
    if (armed && !full_at && seen.size() >= expected) full_at = now;
    std::size_t from = seen.size() > d.size() + 16 ? seen.size() - d.size() - 16 : 0;
    if (seen.find("END-MARK", from) != std::string::npos) done = true;
    cv.notify_all();
  }
  void channel_message(std::uint64_t, std::uint64_t, const Json&) override {}
  void channel_bytes(std::uint64_t, std::uint64_t, std::span<const std::uint8_t>) override {}
  void channel_end(std::uint64_t, std::uint64_t) override {}
  std::mutex mu;
  std::condition_variable cv;
  std::string seen;
  bool armed = false;
  std::size_t expected = 0;
  Clock::time_point first_at;
  std::optional<Clock::time_point> full_at;
  bool done = false;
};

// One side's run: seconds from the file's first byte to its last (-1 when it did not run),
// whether exactly the file came through, and the client's CPU time.
struct Run {
  double seconds = -1;
  bool intact = false;
  double cpu = 0;
};

double seconds_between(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

double seconds_of(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

// User and system CPU time of this process so far (the client's share; sshd is not a child).
double cpu_seconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return seconds_of(u.ru_utime) + seconds_of(u.ru_stime);
}

std::string make_file(const std::filesystem::path& p) { return bench::write_bench_text(p, kFileSize); }

// The terminal set-up both sides run on the server before the cat: nothing echoed, no CR added
// to each LF, so what arrives is the file itself.
constexpr const char* kRawTerminal = "stty -echo -onlcr";

// OpenSSH's client with a pseudo-terminal on the server, its standard output a pipe that this
// process reads and compares, in order, with the file.
Run openssh_cat(const test::Sshd& sshd, const std::string& file, const std::string& content) {
  Run run;
  auto args = sshd.openssh_options();
  args.insert(args.begin(), {"/usr/bin/ssh", "-tt"});
  args.insert(args.end(),
              {"-o", "LogLevel=ERROR", sshd.user + "@127.0.0.1", std::string(kRawTerminal) + "; cat " + file});
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return run;
  // As large as a terminal program would ask for, so the reading side never sets the pace.
  (void)::fcntl(out[0], F_SETPIPE_SZ, 1 << 20);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  pid_t pid;
  int spawned = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(out[1]);
  if (spawned != 0) {
    ::close(out[0]);
    return run;
  }
  std::vector<char> buf(1 << 20);
  std::size_t got = 0;
  bool same = true;
  Clock::time_point first_at, full_at;
  for (;;) {
    ssize_t n = ::read(out[0], buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    auto now = Clock::now();
    if (got == 0) first_at = now;
    auto len = static_cast<std::size_t>(n);
    if (got + len > content.size() || content.compare(got, len, buf.data(), len) != 0) same = false;
    got += len;
    if (got == content.size()) full_at = now;
  }
  ::close(out[0]);
  int st = 0;
  rusage u{};
  ::wait4(pid, &st, 0, &u);
  run.cpu = seconds_of(u.ru_utime) + seconds_of(u.ru_stime);
  run.intact = same && got == content.size() && WIFEXITED(st) && WEXITSTATUS(st) == 0;
  if (run.intact) run.seconds = seconds_between(first_at, full_at);
  return run;
}

// Our SSH terminal: connect, set the terminal up, then cat the file and a mark after it.
Run velkor_cat(const test::Sshd& sshd, const std::string& content) {
  Run run;
  auto shared = std::make_shared<AppShared>();
  auto sink = std::make_shared<RecordingSink>();
  shared->events.attach(sink);
  ssh::client::SshClient client;
  ssh::client::ConnectRequest req;
  req.sessions = std::make_shared<ssh::SessionMap>();
  req.host = "127.0.0.1";
  req.port = sshd.port;
  req.username = sshd.user;
  req.key_path = sshd.key_plain.string();
  req.app = AppHandle(shared);
  auto id = client.connect(req);
  if (!id) {
    std::fprintf(stderr, "connect: %s\n", id.error().c_str());
    return run;
  }
  client.input->send(std::string(kRawTerminal) + "\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  {
    std::lock_guard lock(sink->mu);
    // Touched now, so page faults of the recording do not count against the terminal.
    sink->seen.resize(content.size() + (1 << 20));
    sink->seen.clear();
    sink->expected = content.size();
    sink->armed = true;
  }
  double cpu0 = cpu_seconds();
  client.input->send("cat ~/bench.txt; printf 'END%s\\n' -MARK\n");
  std::unique_lock lock(sink->mu);
  sink->cv.wait_for(lock, std::chrono::minutes(5), [&] { return sink->done; });
  run.cpu = cpu_seconds() - cpu0;
  auto end = sink->seen.rfind("END-MARK");
  run.intact = end != std::string::npos && end >= content.size() &&
               sink->seen.compare(end - content.size(), content.size(), content) == 0;
  if (run.intact && sink->full_at) run.seconds = seconds_between(sink->first_at, *sink->full_at);
  lock.unlock();
  client.connection->disconnect();
  return run;
}

double median(std::array<double, kRuns> v) {
  std::sort(v.begin(), v.end());
  return v[kRuns / 2];
}

}  // namespace

int main() {
  test::TempDir dir;
  ::setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
  auto conn = db::init_database_at(dir.path() / "Velkor");
  if (!conn) return 1;
  test::SshdEnvironment env;
  auto* sshd = bench::sshd_or_skip(env, "ssh");
  if (!sshd) return 0;
  int rc = 0;
  if (auto r = sshd->start(test::Sshd::Variant::NoTmux); !r) {
    std::fprintf(stderr, "%s\n", r.error().c_str());
    rc = 1;
  } else {
    auto file = sshd->home / "bench.txt";
    auto content = make_file(file);
    std::filesystem::permissions(file, std::filesystem::perms::all & ~std::filesystem::perms::owner_exec &
                                           ~std::filesystem::perms::group_exec & ~std::filesystem::perms::others_exec &
                                           ~std::filesystem::perms::group_write &
                                           ~std::filesystem::perms::others_write);
    const double mb = static_cast<double>(kFileSize) / (1 << 20);
    std::array<double, kRuns> ratios{};
    for (int i = 0; i < kRuns; ++i) {
      Run ours = velkor_cat(*sshd, content);
      Run theirs = openssh_cat(*sshd, file.string(), content);
      if (!ours.intact || !theirs.intact) rc = 1;
      ratios[i] = ours.seconds > 0 && theirs.seconds > 0 ? theirs.seconds / ours.seconds : 0;
      std::printf(
          "ssh cat 200 MB, run %d: velkor terminal %.2f s (%.0f MB/s, output %s, client CPU %.2f s), "
          "ssh -tt with %s %.2f s (%.0f MB/s, output %s, client CPU %.2f s), ratio %.2f\n",
          i + 1, ours.seconds, mb / ours.seconds, ours.intact ? "intact" : "NOT THE FILE", ours.cpu, kRawTerminal,
          theirs.seconds, mb / theirs.seconds, theirs.intact ? "intact" : "NOT THE FILE", theirs.cpu, ratios[i]);
      std::fflush(stdout);
    }
    std::printf("ssh throughput ratio (velkor / ssh -tt with %s), median of %d runs: %.2f (target >= 1.0)\n",
                kRawTerminal, kRuns, median(ratios));
    std::filesystem::remove(file);
  }
  env.TearDown();
  return rc;
}
