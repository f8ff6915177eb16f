// SFTP throughput: a 256 MiB file up with `sftp_upload` and back with `sftp_download` through the
// fixture's sshd, against OpenSSH's `sftp -b` moving the same file through the same server. Both
// are timed as whole commands from a fresh login with the same key; the files are checked byte
// for byte. Three runs, alternating. Needs root and sshd, as the SSH tests do.
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>

#include "bench_sshd.h"
#include "commands/sftp_cmd.h"
#include "support/sshd_fixture.h"
#include "support/temp_dir.h"

namespace {

using namespace velkor;
using Clock = std::chrono::steady_clock;
// 268,435,456 bytes, a multiple of 8, so the eight-byte fill in `main` leaves no tail of zeros.
constexpr std::size_t kFileSize = 256u << 20;
// Odd, so that `median` has a true middle element: index 1 of 3.
constexpr int kRuns = 3;

// Takes the array by value, so sorting leaves the caller's ratios in run order.
double median(std::array<double, kRuns> v) {
  std::sort(v.begin(), v.end());
  return v[kRuns / 2];
}

// A file that cannot be opened reads as an empty string, which then fails the comparison with the
// content.
std::string read(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Times are in seconds. `intact` is what tells a good run: `velkor_run` fills in both times even
// when a command failed, while `openssh_run` leaves 0 for a failed direction.
struct Pair {
  double up = 0;
  double down = 0;
  bool intact = false;
};

// Starts with a new `SftpState`, so the upload's time includes a login. Both commands share that
// state through `cache`, which is why the session has to be dropped between them.
Pair velkor_run(const test::Sshd& sshd, const std::filesystem::path& local, const std::string& content) {
  auto state = std::make_shared<sftp::SftpState>();
  bridge::State<sftp::SftpState> cache(state);
  auto remote = (sshd.home / "bench-velkor.bin").string();
  auto back = local.parent_path() / "back-velkor.bin";
  const sftp::Target login{"127.0.0.1", sshd.port, sshd.user, std::nullopt, sshd.key_plain.string()};
  Pair p;
  auto t0 = Clock::now();
  auto up =
      commands::sftp::sftp_upload(login, bridge::PathArg(local.string()), bridge::PathArg(remote), std::nullopt, cache);
  auto t1 = Clock::now();
  // The download logs in anew, as the OpenSSH run does.
  state->invalidate_session(sftp::session_key(sshd.user, "127.0.0.1", sshd.port));
  // A clock reading of its own, so that dropping the session counts towards neither direction.
  auto t2 = Clock::now();
  auto down = commands::sftp::sftp_download(login, bridge::PathArg(remote), bridge::PathArg(back.string()),
                                            std::nullopt, cache);
  auto t3 = Clock::now();
  if (!up) std::fprintf(stderr, "upload: %s\n", up.error().c_str());
  if (!down) std::fprintf(stderr, "download: %s\n", down.error().c_str());
  p.up = std::chrono::duration<double>(t1 - t0).count();
  p.down = std::chrono::duration<double>(t3 - t2).count();
  // The server runs on this machine, so the uploaded file is read straight from disk. Checking
  // both copies tells a bad upload from a bad download, and neither is read unless both commands
  // succeeded.
  p.intact = up && down && read(remote) == content && read(back) == content;
  std::filesystem::remove(remote);
  std::filesystem::remove(back);
  return p;
}

// Times one whole `sftp` process, from start and login to exit. A non-zero status gives 0, which
// callers take as failure, not as a very fast run.
double openssh_batch(const test::Sshd& sshd, const std::filesystem::path& batch) {
  auto t0 = Clock::now();
  auto r =
      test::run_program({"/usr/bin/sftp", "-q", "-b", batch.string(), "-i", sshd.key_plain.string(), "-o",
                         "IdentitiesOnly=yes", "-o", "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null",
                         "-o", "LogLevel=ERROR", "-P", std::to_string(sshd.port), sshd.user + "@127.0.0.1"},
                        {}, {}, std::chrono::minutes(5));
  auto t1 = Clock::now();
  if (r.status != 0) std::fprintf(stderr, "sftp -b: %s\n", r.output.c_str());
  return r.status == 0 ? std::chrono::duration<double>(t1 - t0).count() : 0;
}

// Each direction has its own batch file and so its own process and login, matching the two logins
// of `velkor_run`. The download fetches what the upload just stored, so a failed upload spoils
// both.
Pair openssh_run(const test::Sshd& sshd, const std::filesystem::path& local, const std::string& content) {
  auto remote = (sshd.home / "bench-openssh.bin").string();
  auto back = local.parent_path() / "back-openssh.bin";
  auto up_batch = local.parent_path() / "up.batch";
  auto down_batch = local.parent_path() / "down.batch";
  test::write_file(up_batch, "put " + local.string() + " " + remote + "\n");
  test::write_file(down_batch, "get " + remote + " " + back.string() + "\n");
  Pair p;
  p.up = openssh_batch(sshd, up_batch);
  p.down = openssh_batch(sshd, down_batch);
  p.intact = p.up > 0 && p.down > 0 && read(remote) == content && read(back) == content;
  std::filesystem::remove(remote);
  std::filesystem::remove(back);
  return p;
}

}  // namespace

int main() {
  // Holds the source file, the batch files and the downloaded copies, since both run functions
  // write next to `local`.
  test::TempDir dir;
  ::setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
  test::SshdEnvironment env;
  auto* sshd = bench::sshd_or_skip(env, "sftp");
  // Without a usable sshd the benchmark counts as skipped and exits with 0, not as failed.
  if (!sshd) return 0;
  int rc = 0;
  // Random bytes: compression would flatter a run that uses it.
  std::string content(kFileSize, '\0');
  // The fixed seed gives the same bytes on each launch, so results can be compared between
  // launches.
  std::mt19937_64 rng(11);
  for (std::size_t i = 0; i + 8 <= content.size(); i += 8) {
    auto v = rng();
    std::memcpy(content.data() + i, &v, 8);
  }
  auto local = dir.path() / "bench.bin";
  test::write_file(local, content);

  const double mib = static_cast<double>(kFileSize) / (1 << 20);
  std::array<double, kRuns> up_ratios{}, down_ratios{};
  for (int i = 0; i < kRuns; ++i) {
    Pair ours = velkor_run(*sshd, local, content);
    Pair theirs = openssh_run(*sshd, local, content);
    // One damaged or failed run makes the exit code 1 for good, yet the remaining runs still go
    // on. Missing the throughput target only shows in the printed text.
    if (!ours.intact || !theirs.intact) rc = 1;
    // Their time over ours equals our throughput over theirs: 4 s against our 2 s gives 2.00, so
    // above 1 velkor is faster. The guard avoids dividing by zero.
    up_ratios[i] = ours.up > 0 ? theirs.up / ours.up : 0;
    down_ratios[i] = ours.down > 0 ? theirs.down / ours.down : 0;
    std::printf(
        "sftp 256 MiB, run %d: upload velkor %.2f s (%.0f MiB/s), sftp -b %.2f s (%.0f MiB/s), ratio %.2f; "
        "download velkor %.2f s (%.0f MiB/s), sftp -b %.2f s (%.0f MiB/s), ratio %.2f; files %s\n",
        i + 1, ours.up, mib / ours.up, theirs.up, mib / theirs.up, up_ratios[i], ours.down, mib / ours.down,
        theirs.down, mib / theirs.down, down_ratios[i], ours.intact && theirs.intact ? "intact" : "NOT THE FILE");
    // Shows each run's line at once even when stdout is a pipe or file and therefore fully
    // buffered.
    std::fflush(stdout);
  }
  // The medians are taken separately, so the upload and download figures may come from different
  // runs.
  std::printf(
      "sftp throughput ratio (velkor / sftp -b), median of %d runs: upload %.2f, download %.2f (target >= 0.5)\n",
      kRuns, median(up_ratios), median(down_ratios));
  env.TearDown();
  return rc;
}
