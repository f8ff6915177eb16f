// Session lists and transcript pages of an SSH host, against the tests' sshd:
//   - warm: the listing of 5,000 OpenCode sessions and one page of a Claude transcript through
//     the cached session, against the same scripts through OpenSSH on a warm ControlMaster;
//   - a page of a 1 GB Claude transcript: time and peak RSS, against `ssh host tail -c 4194304`.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "bench_sshd.h"
#include "bench_timing.h"
#include "cli_sessions/cli_sessions.h"
#include "sftp/sftp.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
namespace engine = velkor::cli_sessions;
using velkor::bench::median;
using velkor::bench::must;
using velkor::bench::time_ms;

namespace {

// Gives the tree to the login user and to the group of the same name. The bench process writes the
// fixtures itself, so without this they would belong to its own user and not to the one the remote
// commands run as.
void own(const velkor::test::Sshd& sshd, const fs::path& p) {
  auto r = velkor::test::run_program({"/bin/chown", "-R", sshd.user + ":" + sshd.user, p.string()});
  must(r.status == 0, "chown: " + r.output);
}

// `ssh` on the control socket, its output into /dev/null.
double ssh_ms(const velkor::test::Sshd& sshd, const fs::path& control, const std::string& command) {
  // Order matters here: the program and its flags go before the shared options, and the
  // destination and command go last, since ssh takes what follows the destination as the remote
  // command. ControlMaster=auto opens a master on first use and joins it afterwards.
  // ControlPersist=120 keeps it up between calls, until it has been idle for two minutes.
  auto argv = sshd.openssh_options();
  argv.insert(argv.begin(), {"/usr/bin/ssh", "-T", "-q"});
  argv.insert(argv.end(), {"-o", "ControlMaster=auto", "-o", "ControlPath=" + control.string(), "-o",
                           "ControlPersist=120", sshd.user + "@127.0.0.1", command});
  // The argument list is built before the clock starts, so the figure covers the ssh client's own
  // start and the remote command.
  return time_ms([&] { velkor::bench::run_to_null(argv); });
}

// Each call of `f` returns its own milliseconds, so only what `f` itself times counts. An odd `n`
// makes the median one real sample.
template <class F>
double median_of(int n, F&& f) {
  std::vector<double> v;
  for (int i = 0; i < n; ++i) v.push_back(f());
  return median(v);
}

}  // namespace

int main() {
  velkor::test::SshdEnvironment env;
  // A null result ends the program with status 0, so a machine where the bench is skipped does not
  // count as a failure.
  auto* sshd = velkor::bench::sshd_or_skip(env, "history over ssh");
  if (!sshd) return 0;
  velkor::test::TempDir config;
  ::setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
  velkor::test::TempDir sockets;
  // The socket has a directory of its own, so ssh cannot join a master that was already open
  // elsewhere.
  const fs::path control = sockets.path() / "cm";

  // 5,000 sessions of one folder.
  const fs::path db = sshd->home / ".local/share/opencode/opencode.db";
  // A store left by an earlier run would make CREATE TABLE fail.
  fs::remove_all(db.parent_path());
  fs::create_directories(db.parent_path());
  // The recursive query counts i from 1 to 5000, and update times lie one second apart: ses_1 gets
  // 1700000001000 and ses_5000 gets 1700005000000. No two sessions tie on time, and none has a
  // parent or an archive time.
  auto made = velkor::test::run_program(
      {"/usr/bin/sqlite3", db.string(),
       "CREATE TABLE session (id TEXT PRIMARY KEY, parent_id TEXT, directory TEXT, title TEXT, time_updated INTEGER, "
       "time_archived INTEGER); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<5000) "
       "INSERT INTO session SELECT 'ses_'||i, NULL, '/srv/app', 'Session title '||i, 1700000000000+i*1000, NULL FROM "
       "n;"});
  must(made.status == 0, "store: " + made.output);
  // A Claude transcript of 1,000 messages, and one of 1 GB.
  const fs::path project = sshd->home / ".claude/projects/-srv-app";
  fs::create_directories(project);
  {
    // Odd numbers are the user's, so message 1 is from the user and message 1000 from the
    // assistant. The block's end closes the stream, which flushes the file before anything reads
    // it.
    std::ofstream out(project / "page.jsonl", std::ios::binary);
    for (int i = 1; i <= 1000; ++i)
      out << R"({"type":")" << (i % 2 ? "user" : "assistant") << R"(","message":{"role":")"
          << (i % 2 ? "user" : "assistant") << R"(","content":"message )" << i << R"( of the page"}})"
          << "\n";
  }
  {
    std::ofstream out(project / "huge.jsonl", std::ios::binary);
    const std::string line =
        R"({"type":"user","message":{"role":"user","content":")" + std::string(1000, 'q') + "\"}}\n";
    // Writing whole blocks keeps every line complete. A line is 1,055 bytes, so 3,976 of them make
    // a block of 4,194,680 bytes, and 256 blocks are the first count to reach 1 GiB.
    std::string block;
    while (block.size() < (std::size_t{4} << 20)) block += line;
    for (std::size_t written = 0; written < (std::size_t{1} << 30); written += block.size()) out << block;
  }
  // Ownership changes only after all fixtures are written, because files created later would again
  // belong to the bench's user.
  own(*sshd, sshd->home / ".local");
  own(*sshd, sshd->home / ".claude");

  // One state serves every call below, so the connection made while warming up can be used again
  // in the measured runs.
  velkor::sftp::SftpState state;
  const engine::RemoteTarget target{"127.0.0.1", sshd->port, sshd->user, std::nullopt, sshd->key_plain.string()};
  const auto list_script = *engine::ssh_list_script("opencode", "/srv/app");
  const auto page_script = *engine::ssh_read_script("claude", "/srv/app", "page", 0);
  const auto huge_script = *engine::ssh_read_script("claude", "/srv/app", "huge", 0);
  // Warm both sides.
  must(engine::list_sessions_ssh(state, target, "opencode", "/srv/app").has_value(), "list");
  // The time is dropped: this call pays for the connection and leaves the master behind for the
  // measured runs.
  ssh_ms(*sshd, control, "true");

  constexpr int N = 9;
  std::size_t listed = 0;
  const double list_ours = median_of(N, [&] {
    return time_ms([&] { listed = engine::list_sessions_ssh(state, target, "opencode", "/srv/app")->size(); });
  });
  // This side throws the script's output away, while ours also turns it into sessions, so the
  // ratio includes that work.
  const double list_ssh = median_of(N, [&] { return ssh_ms(*sshd, control, list_script); });
  std::printf(
      "cli_list_sessions_ssh opencode (5,000 sessions, %zu listed): %.2f ms, ssh ControlMaster %.2f ms, "
      "ratio %.2f (target <= 1.2)\n",
      listed, list_ours, list_ssh, list_ours / list_ssh);
  const double page_ours = median_of(N, [&] {
    return time_ms(
        [&] { must(engine::read_session_ssh(state, target, "claude", "/srv/app", "page", 0).has_value(), "page"); });
  });
  const double page_ssh = median_of(N, [&] { return ssh_ms(*sshd, control, page_script); });
  std::printf(
      "cli_read_session_ssh claude (1,000 messages, one page): %.2f ms, ssh ControlMaster %.2f ms, "
      "ratio %.2f (target <= 1.2)\n",
      page_ours, page_ssh, page_ours / page_ssh);

  const double huge_ours = median_of(3, [&] {
    return time_ms(
        [&] { must(engine::read_session_ssh(state, target, "claude", "/srv/app", "huge", 0).has_value(), "huge"); });
  });
  // Taken before the ssh runs, though RUSAGE_SELF would leave child processes out anyway. The peak
  // covers the whole life of this process, including the writing of the fixtures. Linux gives it
  // in KiB, so 65536 prints as 64.0.
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const double huge_tail =
      median_of(3, [&] { return ssh_ms(*sshd, control, "tail -c 4194304 " + (project / "huge.jsonl").string()); });
  std::printf(
      "cli_read_session_ssh claude of 1 GB: %.2f ms, ssh tail -c 4194304 %.2f ms, ratio %.2f (target <= 1.5); "
      "peak RSS %.1f MB (target under 64)\n",
      huge_ours, huge_tail, huge_ours / huge_tail, static_cast<double>(usage.ru_maxrss) / 1024.0);
  (void)huge_script;
  fs::remove(project / "huge.jsonl");
  fs::remove_all(sshd->home / ".claude");
  fs::remove_all(db.parent_path());
  // Asks the master to exit. Otherwise it would linger after the bench, until its idle time ran
  // out.
  velkor::test::run_program({"/usr/bin/ssh", "-o", "ControlPath=" + control.string(), "-O", "exit", "-p",
                             std::to_string(sshd->port), sshd->user + "@127.0.0.1"});
  return 0;
}
