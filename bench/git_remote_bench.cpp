// Git on an SSH host, over the fixture's sshd with the same key login on both sides:
//   - `remote_git_status` of the big benchmark repository (a copy in the account's home): uncached
//     on a warm session against the same script through OpenSSH with a warm ControlMaster; from
//     the cache; and cold (a new login each time) against a plain `ssh host script`;
//   - `remote_git_read_file` of texts of 10, 100 and 250 MB (the last just under the read's cap)
//     through the dispatcher (each round in a child of its own) against `ssh host cat f` with its
//     output thrown away here, through the warm ControlMaster and with its own login: throughput,
//     and the peak resident growth while it answers.
// Interleaved rounds, medians. Needs root and sshd, as the SSH tests do.
//
//   velkor_git_remote_bench [read]     read: the reads alone
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "bench_sshd.h"
#include "bench_timing.h"
#include "bench_sink.h"
#include "bridge/command_table.h"
#include "bridge/dispatcher.h"
#include "commands/git_remote_cmd.h"
#include "git_bench_repo.h"
#include "git_remote/git_remote.h"
#include "support/sshd_fixture.h"
#include "support/temp_dir.h"

namespace {

using namespace velkor;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
using velkor_bench_git::must;

constexpr int kRounds = 15;
constexpr std::size_t kReadSizes[] = {10'000'000, 100'000'000, 250'000'000};

using velkor::bench::median;
using velkor::bench::time_ms;

// VmHWM or VmRSS of this process, in MiB.
double memory_mib(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(field)) return std::stod(line.substr(std::string(field).size())) / 1024.0;
  }
  return 0;
}

using bench::NullSink;

struct ReadRound {
  double ms = 0;
  double growth_mib = 0;  // the peak resident memory of the call above the memory before it
};

// One read through the dispatcher, as the page asks for it, in a child of its own so that its
// peak is its own: the account's session is opened and cached by a small read first, the peak is
// reset (clear_refs), and the answer is taken as the text the page would be sent.
ReadRound read_in_child(const Json& account, const std::string& file, std::size_t file_size) {
  int fds[2];
  must(::pipe(fds) == 0, "pipe");
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    auto shared = std::make_shared<AppShared>();
    shared->events.attach(std::make_shared<NullSink>());
    shared->states.manage(std::make_shared<sftp::SftpState>());
    shared->states.manage(std::make_shared<git_remote::RemoteGitCache>());
    bridge::CommandTable table;
    commands::git_remote::register_commands(table);
    Runtime runtime{1};
    Lanes lanes;
    ReadRound round;
    {
      bridge::Dispatcher d(table, AppHandle(shared), runtime, lanes);
      auto args = [&](const std::string& path) {
        Json a = account;
        a["filePath"] = path;
        return a;
      };
      auto warm = d.call_answer("remote_git_read_file", args("~/.profile"));
      must(warm.has_value(), warm ? "" : warm.error());
      { std::ofstream("/proc/self/clear_refs") << "5"; }
      const double before = memory_mib("VmRSS:");
      std::size_t size = 0;
      round.ms = time_ms([&] {
        auto r = d.call_answer("remote_git_read_file", args(file));
        must(r && std::holds_alternative<bridge::JsonText>(*r), r ? "not a written answer" : r.error());
        size = std::get<bridge::JsonText>(*r).text().size();
      });
      must(size > file_size, fmt::format("short read: {} bytes of text", size));
      round.growth_mib = memory_mib("VmHWM:") - before;
    }
    lanes.stop(Deadline::max());
    runtime.stop();
    (void)!::write(fds[1], &round, sizeof round);
    ::_exit(0);
  }
  ::close(fds[1]);
  ReadRound round;
  must(::read(fds[0], &round, sizeof round) == sizeof round, "the reading child gave no figures");
  ::close(fds[0]);
  ::waitpid(pid, nullptr, 0);
  return round;
}

struct OpenSsh {
  const test::Sshd& sshd;
  fs::path control;
  enum class Via { Master, Plain };
  std::vector<std::string> argv(Via via) const {
    auto a = sshd.openssh_options();
    a.insert(a.begin(), "/usr/bin/ssh");
    a.insert(a.end(), {"-o", "LogLevel=ERROR", "-o", "GSSAPIAuthentication=no", "-o",
                       via == Via::Master ? "ControlPath=" + control.string() : "ControlPath=none"});
    a.push_back(sshd.user + "@127.0.0.1");
    return a;
  }
  // ssh takes the first value given for an option: each use names its ControlMaster once.
  std::string run(Via via, const std::string& line) const {
    auto a = argv(via);
    a.insert(a.end() - 1, {"-o", "ControlMaster=no"});
    a.push_back(line);
    auto r = test::run_program(a, {}, {}, std::chrono::minutes(2));
    must(r.status == 0, "ssh: " + r.output.substr(0, 300));
    return r.output;
  }
  // `line`'s standard output thrown away here, on this side: the bytes cross the connection (a
  // redirection inside `line` would keep them on the host).
  void run_to_null(Via via, const std::string& line) const {
    std::vector<std::string> a{"/bin/sh", "-c", "exec \"$@\" >/dev/null", "sh"};
    for (auto& w : argv(via)) a.push_back(w);
    a.insert(a.end() - 1, {"-o", "ControlMaster=no"});
    a.push_back(line);
    auto r = test::run_program(a, {}, {}, std::chrono::minutes(2));
    must(r.status == 0, "ssh: " + r.output.substr(0, 300));
  }
  // The master goes to the background with its streams on /dev/null, so nothing waits on it.
  void start_master() const {
    std::vector<std::string> a{"/bin/sh", "-c", "exec \"$@\" </dev/null >/dev/null 2>&1", "sh"};
    for (auto& w : argv(Via::Master)) a.push_back(w);
    a.insert(a.end() - 1, {"-o", "ControlMaster=yes", "-N", "-f"});
    must(test::run_program(a).status == 0, "ssh master");
    auto check = argv(Via::Master);
    check.insert(check.end() - 1, {"-o", "ControlMaster=no", "-O", "check"});
    must(test::run_program(check).status == 0, "the ssh master does not answer");
  }
  void stop_master() const {
    auto a = argv(Via::Master);
    a.insert(a.end() - 1, {"-o", "ControlMaster=no", "-O", "exit"});
    (void)test::run_program(a);
  }
};

}  // namespace

int main(int argc, char** argv) {
  // `velkor_git_remote_bench read`: the reads alone.
  const bool reads_only = argc > 1 && std::string(argv[1]) == "read";
  test::TempDir dir;
  ::setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
  ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
  ::setenv("GIT_CONFIG_GLOBAL", "/dev/null", 1);
  ::setenv("LC_ALL", "C", 1);
  test::SshdEnvironment env;
  auto* sshd = bench::sshd_or_skip(env, "git remote");
  if (!sshd) return 0;

  // ---- read_file ------------------------------------------------------------------------------
  // Text as source files hold it: short lines, some characters of two to four bytes, a few that
  // the answer's JSON escapes.
  auto big = sshd->home / "big.txt";
  OpenSsh ssh{*sshd, dir.path() / "cm.sock"};
  const std::string key = sshd->key_plain.string();
  const Json account = {{"host", "127.0.0.1"}, {"port", sshd->port}, {"username", sshd->user}, {"keyPath", key}};
  for (const std::size_t file_size : kReadSizes) {
    {
      const std::string line =
          "  let caf\xC3\xA9 = \"\xE2\x82\xAC 42\"; // \xF0\x9D\x84\x9E note\tdone 0123456789abcdef\n";
      std::string content;
      content.reserve(file_size);
      while (content.size() + line.size() <= file_size) content += line;
      content.resize(file_size, 'x');
      test::write_file(big, content);
    }
    must(test::run_program({"/bin/chown", "-R", sshd->user + ":" + sshd->user, sshd->home.string()}).status == 0,
         "chown");
    ssh.start_master();
    ssh.run(OpenSsh::Via::Master, "true");
    std::vector<double> read_ours, read_master, read_plain, growth;
    for (int i = 0; i < 5; ++i) {
      auto r = read_in_child(account, "~/big.txt", file_size);
      read_ours.push_back(r.ms);
      growth.push_back(r.growth_mib);
      read_master.push_back(time_ms([&] { ssh.run_to_null(OpenSsh::Via::Master, "cat ~/big.txt"); }));
      read_plain.push_back(time_ms([&] { ssh.run_to_null(OpenSsh::Via::Plain, "cat ~/big.txt"); }));
    }
    ssh.stop_master();
    const double mb = static_cast<double>(file_size) / 1e6;
    const double file_mib = static_cast<double>(file_size) / (1 << 20);
    auto rate = [&](double ms) { return mb / ms * 1000; };
    std::printf(
        "remote_git_read_file %.0f MB through the dispatcher, its answer's text (5 rounds, medians):\n"
        "  velkor %.0f ms (%.0f MB/s) on a warm session; ssh cat > /dev/null through a warm ControlMaster "
        "%.0f ms (%.0f MB/s), with its own login %.0f ms (%.0f MB/s)\n"
        "  throughput ratio %.2f against the master, %.2f against the login (target >= 0.8)\n"
        "  peak resident growth while it answers %.0f MiB, %.2fx the file (rounds %.2fx to %.2fx; "
        "target <= 2x)\n",
        mb, median(read_ours), rate(median(read_ours)), median(read_master), rate(median(read_master)),
        median(read_plain), rate(median(read_plain)), median(read_master) / median(read_ours),
        median(read_plain) / median(read_ours), median(growth), median(growth) / file_mib,
        *std::min_element(growth.begin(), growth.end()) / file_mib,
        *std::max_element(growth.begin(), growth.end()) / file_mib);
    std::fflush(stdout);
  }
  fs::remove(big);
  if (reads_only) {
    env.TearDown();
    return 0;
  }

  // ---- status ---------------------------------------------------------------------------------
  fs::path source = velkor_bench_git::prepare(VELKOR_GIT_BENCH_CACHE);
  auto repo = sshd->home / "bench-repo";
  fs::remove_all(repo);
  must(
      test::run_program({"/bin/cp", "-a", source.string(), repo.string()}, {}, {}, std::chrono::minutes(5)).status == 0,
      "copy the repository");
  must(test::run_program({"/bin/chown", "-R", sshd->user + ":" + sshd->user, repo.string()}).status == 0, "chown");

  auto sessions = std::make_shared<sftp::SftpState>();
  sftp::Target target{"127.0.0.1", sshd->port, sshd->user, std::nullopt, key};
  git_remote::RemoteGitCache cache;
  const git_remote::StatusOrigin origin{1, "bench"};
  const std::string folder = "~/bench-repo";
  const std::string script = git_remote::status_script(folder);
  auto checked = git_remote::status(*sessions, cache, target, origin, folder);
  must(!checked.error && checked.files.size() == static_cast<std::size_t>(velkor_bench_git::kChanged) &&
           checked.ahead == 3 && checked.repo_name == "velkor/bench",
       fmt::format("unexpected status: {} files, ahead {}, error {}", checked.files.size(), checked.ahead,
                   checked.error.value_or("none")));
  ssh.start_master();
  ssh.run(OpenSsh::Via::Master, "true");
  std::vector<double> true_master, true_plain;
  for (int i = 0; i < 5; ++i) {
    true_master.push_back(time_ms([&] { ssh.run(OpenSsh::Via::Master, "true"); }));
    true_plain.push_back(time_ms([&] { ssh.run(OpenSsh::Via::Plain, "true"); }));
  }
  std::printf("ssh running `true`: through the ControlMaster %.1f ms, with its own login %.1f ms\n",
              median(true_master), median(true_plain));

  std::vector<double> warm_ours, warm_ssh, cached, cold_ours, cold_ssh;
  for (int round = 0; round < kRounds; ++round) {
    warm_ours.push_back(time_ms([&] {
      cache.invalidate_all();
      auto s = git_remote::status(*sessions, cache, target, origin, folder);
      must(!s.error, s.error.value_or(""));
    }));
    warm_ssh.push_back(time_ms([&] { ssh.run(OpenSsh::Via::Master, script); }));
    cached.push_back(time_ms([&] { (void)git_remote::status(*sessions, cache, target, origin, folder); }));
    cold_ours.push_back(time_ms([&] {
      sftp::SftpState fresh;
      git_remote::RemoteGitCache empty;
      auto s = git_remote::status(fresh, empty, target, origin, folder);
      must(!s.error, s.error.value_or(""));
    }));
    cold_ssh.push_back(time_ms([&] { ssh.run(OpenSsh::Via::Plain, script); }));
  }
  ssh.stop_master();
  std::printf(
      "remote_git_status, %d files changed, %d rounds (medians):\n"
      "  uncached, warm session: velkor %.1f ms, ssh with a warm ControlMaster %.1f ms, ratio %.2f (target <= 1.2)\n"
      "  cached: %.4f ms (target < 1 ms)\n"
      "  cold (a new login): velkor %.1f ms, plain ssh %.1f ms, ratio %.2f\n",
      velkor_bench_git::kChanged, kRounds, median(warm_ours), median(warm_ssh), median(warm_ours) / median(warm_ssh),
      median(cached), median(cold_ours), median(cold_ssh), median(cold_ours) / median(cold_ssh));
  fs::remove_all(repo);
  env.TearDown();
  return 0;
}
