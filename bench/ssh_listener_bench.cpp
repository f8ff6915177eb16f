// The built-in SSH server's throughput against OpenSSH's sshd: a 200 MB file cat'ed in an
// interactive remote shell (`printf 'cat F; exit\n' | ssh -tt ... > /dev/null`), the same client
// and password login on both sides. Target: ours at least 0.8 of sshd's rate. Medians of three
// runs, taking turns. Needs root and sshd, as the SSH tests do.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "platform/process/process.h"
#include "ssh_listener/ssh_listener.h"
#include "support/sshd_fixture.h"
#include "support/temp_dir.h"

namespace {

using namespace velkor;
using Clock = std::chrono::steady_clock;
constexpr int kRuns = 3;
constexpr std::size_t kFileBytes = std::size_t{200} << 20;

std::string quote(const std::string& s) { return "'" + s + "'"; }

// Seconds of one cat through `ssh -tt`, or a negative number when the client failed.
double cat_once(std::uint16_t port, const std::string& user, const std::string& password,
                const std::filesystem::path& known_hosts, const std::filesystem::path& file) {
  std::string line = fmt::format(
      "printf 'cat {}; exit\\n' | sshpass -e ssh -tt -F /dev/null -o UserKnownHostsFile={} "
      "-o StrictHostKeyChecking=yes -o PreferredAuthentications=password -p {} {}@127.0.0.1 > /dev/null",
      file.string(), quote(known_hosts.string()), port, user);
  platform::process::Options o;
  o.env["SSHPASS"] = password;
  o.timeout = std::chrono::minutes(5);
  auto t = Clock::now();
  auto r = platform::process::run("/bin/sh", {"-c", line}, o);
  double s = std::chrono::duration<double>(Clock::now() - t).count();
  return r && r->success() ? s : -1;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  test::TempDir dir;
  ::setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
  ::setenv("HOME", dir.path().c_str(), 1);
  ::setenv("SHELL", "/bin/bash", 1);
  test::SshdEnvironment env;
  env.SetUp();
  auto* sshd = test::Sshd::get();
  if (!sshd) {
    std::printf("ssh listener bench skipped: %s\n", test::Sshd::unavailable_reason().c_str());
    return 0;
  }
  // Readable by the sshd's throwaway account too.
  auto file = std::filesystem::path(fmt::format("/tmp/velkor-listener-bench-{}", ::getpid()));
  {
    std::ofstream out(file, std::ios::binary);
    std::string chunk(1 << 20, 'x');
    for (std::size_t i = 0; i < kFileBytes / chunk.size(); ++i) {
      for (std::size_t j = 0; j < chunk.size(); j += 80) chunk[j] = '\n';
      out << chunk;
    }
  }
  std::filesystem::permissions(file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                                         std::filesystem::perms::group_read | std::filesystem::perms::others_read);

  auto started = ssh_listener::start(0);
  if (!started) {
    std::printf("listener failed: %s\n", started.error().c_str());
    return 1;
  }
  auto key = ssh_listener::ensure_host_key();
  auto pub = platform::process::run("ssh-keygen", {"-y", "-f", key->string()});
  auto ours_hosts = dir.path() / "ours_known_hosts";
  std::ofstream(ours_hosts) << fmt::format("[127.0.0.1]:{} {}", started->port, pub->out);
  auto sshd_hosts = dir.path() / "sshd_known_hosts";
  std::ifstream in(sshd->host_key_a_pub);
  std::string host_line((std::istreambuf_iterator<char>(in)), {});
  std::ofstream(sshd_hosts) << fmt::format("[127.0.0.1]:{} {}", sshd->port, host_line);

  std::vector<double> ours, theirs;
  for (int i = 0; i < kRuns; ++i) {
    ours.push_back(cat_once(started->port, "anyone", started->password, ours_hosts, file));
    theirs.push_back(cat_once(sshd->port, sshd->user, sshd->password, sshd_hosts, file));
  }
  std::filesystem::remove(file);
  (void)ssh_listener::stop();
  if (std::ranges::any_of(ours, [](double s) { return s < 0; }) ||
      std::ranges::any_of(theirs, [](double s) { return s < 0; })) {
    std::printf("a client failed\n");
    return 1;
  }
  double mb = static_cast<double>(kFileBytes) / (1 << 20);
  double ours_rate = mb / median(ours), sshd_rate = mb / median(theirs);
  std::printf("cat 200 MB through ssh -tt: listener %.1f MB/s, sshd %.1f MB/s, ratio %.2f (target >= 0.8)\n",
              ours_rate, sshd_rate, ours_rate / sshd_rate);
  return 0;
}
