// SSH terminal output throughput: `cat` of a 200 MB file in an SSH terminal (libssh session,
// remote pseudo-terminal, UTF-8 decoding, coalescing and the JSON event included), timed at an
// event sink, against OpenSSH's own client doing `ssh -T host cat file > /dev/null` on the
// same server. Needs root and sshd, as the SSH tests do.
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <random>
#include <thread>

#include <nlohmann/json.hpp>

#include "db/db.h"
#include "ssh/client.h"
#include "support/sshd_fixture.h"
#include "support/temp_dir.h"

extern char** environ;

namespace {

using namespace velkor;
using Clock = std::chrono::steady_clock;
constexpr std::size_t kFileSize = 200u << 20;

// Keeps all the output, so the run can check afterwards that the file came through whole.
class RecordingSink final : public EventSink {
 public:
  void event(std::string_view name, const Json& payload, std::optional<std::string_view>) override {
    if (name != "ssh-output") return;
    const auto& d = payload["data"].get_ref<const std::string&>();
    std::lock_guard lock(mu);
    seen.append(d);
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
  bool done = false;
};

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// User and system CPU time of this process so far (the client's share; sshd is not a child).
double cpu_seconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  auto sec = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return sec(u.ru_utime) + sec(u.ru_stime);
}

std::string make_file(const std::filesystem::path& p) {
  std::mt19937 rng(7);
  std::string content;
  content.reserve(kFileSize + 256);
  while (content.size() < kFileSize) {
    int len = static_cast<int>(rng() % 120);
    for (int i = 0; i < len; ++i) content.push_back(static_cast<char>(' ' + rng() % 95));
    if (rng() % 4 == 0) content += "h\xC3\xA9 \xE2\x82\xAC";
    content += '\n';
  }
  std::ofstream(p, std::ios::binary) << content;
  return content;
}

double openssh_cat(const test::Sshd& sshd, const std::string& file, const char* tty = "-T", const char* before = "") {
  std::vector<std::string> args{"/usr/bin/ssh", tty, "-i", sshd.key_plain.string(), "-p", std::to_string(sshd.port),
                                "-o", "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null", "-o",
                                "BatchMode=yes", "-o", "LogLevel=ERROR", sshd.user + "@127.0.0.1",
                                std::string(before) + "cat " + file};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  auto t0 = Clock::now();
  pid_t pid;
  if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) return -1;
  int st = 0;
  waitpid(pid, &st, 0);
  posix_spawn_file_actions_destroy(&fa);
  return seconds_since(t0);
}

// Answers the seconds, or -1; `intact` tells whether the terminal showed exactly the file.
double velkor_cat(const test::Sshd& sshd, const std::string& content, bool& intact, double& cpu) {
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
    return -1;
  }
  client.input->send("stty -echo -onlcr\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  {
    std::lock_guard lock(sink->mu);
    // Touched now, so page faults of the recording do not count against the terminal.
    sink->seen.resize(content.size() + (1 << 20));
    sink->seen.clear();
  }
  auto t0 = Clock::now();
  double cpu0 = cpu_seconds();
  client.input->send("cat ~/bench.txt; printf 'END%s\\n' -MARK\n");
  std::unique_lock lock(sink->mu);
  sink->cv.wait_for(lock, std::chrono::minutes(5), [&] { return sink->done; });
  double t = seconds_since(t0);
  cpu = cpu_seconds() - cpu0;
  auto end = sink->seen.rfind("END-MARK");
  intact = end != std::string::npos && end >= content.size() &&
           sink->seen.compare(end - content.size(), content.size(), content) == 0;
  lock.unlock();
  client.connection->disconnect();
  return t;
}

}  // namespace

int main() {
  test::TempDir dir;
  ::setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
  auto conn = db::init_database_at(dir.path() / "Velkor");
  if (!conn) return 1;
  test::SshdEnvironment env;
  env.SetUp();
  auto* sshd = test::Sshd::get();
  if (!sshd) {
    std::printf("ssh bench skipped: %s\n", test::Sshd::unavailable_reason().c_str());
    return 0;
  }
  int rc = 0;
  if (auto r = sshd->start(test::Sshd::Variant::NoTmux); !r) {
    std::fprintf(stderr, "%s\n", r.error().c_str());
    rc = 1;
  } else {
    auto file = sshd->home / "bench.txt";
    auto content = make_file(file);
    std::filesystem::permissions(file, std::filesystem::perms::all & ~std::filesystem::perms::owner_exec &
                                           ~std::filesystem::perms::group_exec & ~std::filesystem::perms::others_exec &
                                           ~std::filesystem::perms::group_write & ~std::filesystem::perms::others_write);
    bool intact = false;
    double cpu = 0;
    double ours = velkor_cat(*sshd, content, intact, cpu);
    content = {};
    if (!intact) rc = 1;
    double theirs = openssh_cat(*sshd, file.string());
    // The same with a pseudo-terminal on the server, as a terminal has one: the server's
    // terminal layer, not the client, sets the pace there.
    double theirs_tty = openssh_cat(*sshd, file.string(), "-tt");
    // And with the terminal set up as the bench sets up ours (no echo, no CR added to LF).
    double theirs_raw = openssh_cat(*sshd, file.string(), "-tt", "stty -echo -onlcr; ");
    double mb = static_cast<double>(kFileSize) / (1 << 20);
    std::printf("ssh cat 200 MB: velkor terminal %.2f s (%.0f MB/s, output %s, client CPU %.2f s), "
                "ssh -T %.2f s (%.0f MB/s), ssh -tt %.2f s (%.0f MB/s), ssh -tt -onlcr %.2f s (%.0f MB/s)\n",
                ours, mb / ours, intact ? "intact" : "NOT THE FILE", cpu, theirs, mb / theirs, theirs_tty, mb / theirs_tty, theirs_raw,
                mb / theirs_raw);
    std::printf("ssh throughput ratio (velkor / ssh -T): %.2f (target >= 0.8); (velkor / ssh -tt): %.2f; "
                "(velkor / ssh -tt -onlcr): %.2f\n",
                theirs / ours, theirs_tty / ours, theirs_raw / ours);
    std::filesystem::remove(file);
  }
  env.TearDown();
  return rc;
}
