// The developer utilities against the plain tools doing the same work, taking turns in one run:
//   - `detect_run_configs`, warm, on a generated monorepo (200 projects: 20,000 folders and
//     200,000 files, half of both in node_modules trees) against `find` listing the same folders
//     (node_modules pruned, the walk's depth);
//   - `remote_ci_exec` on a warm cached session to a python3 server on 127.0.0.1, over the
//     fixture's sshd, against `ssh -T host curl -sS URL` with the same key.
// The tree is made once and kept under the build folder between runs. The SSH half needs root
// and sshd, as the SSH tests do, and is skipped, saying why, without them.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "bench_sshd.h"
#include "bench_timing.h"
#include "bridge/command_table.h"
#include "commands/ci_remote.h"
#include "commands/dev_utils_server.h"
#include "commands/run_debug.h"
#include "support/sshd_fixture.h"
#include "support/temp_dir.h"

namespace {

using namespace velkor;
namespace fs = std::filesystem;
using velkor::bench::median;
using velkor::bench::time_ms;

constexpr int kProjects = 200;
constexpr int kOuter = 7;  // a0..a6 under each project's src and node_modules
constexpr int kInner = 6;  // b0..b5 under each of those
constexpr int kFilesPerFolder = 10;
constexpr int kRounds = 9;

using velkor::bench::must;

// apps/p<n>/{src,node_modules}/a<i>/b<j>, ten files in every folder; each project has a
// package.json, and one in four a Cargo.toml, a go.mod and a Dockerfile, or a pyproject.toml with
// its main.py deep in src.
void make_tree(const fs::path& root) {
  const fs::path stamp = root.parent_path() / "monorepo.complete";
  if (fs::exists(stamp)) return;
  std::printf("making the monorepo (once) in %s ...\n", root.c_str());
  std::fflush(stdout);
  fs::remove_all(root);
  for (int p = 0; p < kProjects; ++p) {
    const fs::path project = root / "apps" / fmt::format("p{}", p);
    std::vector<fs::path> folders;
    for (const char* top : {"src", "node_modules"}) {
      folders.push_back(project / top);
      for (int a = 0; a < kOuter; ++a) {
        folders.push_back(project / top / fmt::format("a{}", a));
        for (int b = 0; b < kInner; ++b)
          folders.push_back(project / top / fmt::format("a{}", a) / fmt::format("b{}", b));
      }
    }
    for (const auto& folder : folders) {
      fs::create_directories(folder);
      const bool modules = folder.string().find("node_modules") != std::string::npos;
      for (int f = 0; f < kFilesPerFolder; ++f) {
        std::ofstream(folder / ((modules ? "index" : "mod") + std::to_string(f) + (modules ? ".js" : ".ts")))
            << "export {};\n";
      }
    }
    std::ofstream(project / "package.json") << fmt::format(
        R"({{"name":"p{}","scripts":{{"start":"node .","dev":"vite","build":"tsc","test":"jest"}}}})", p);
    switch (p % 4) {
      case 1: std::ofstream(project / "Cargo.toml") << "[package]\nname = \"p\"\n"; break;
      case 2:
        std::ofstream(project / "go.mod") << "module p\n";
        std::ofstream(project / "Dockerfile") << "FROM scratch\n";
        break;
      case 3:
        std::ofstream(project / "pyproject.toml") << "[project]\nname = \"p\"\n";
        std::ofstream(project / "src/a6/b5/main.py") << "print()\n";
        break;
      default: break;
    }
  }
  std::ofstream(stamp) << "";
}

void run_configs_bench(const fs::path& cache) {
  const fs::path root = cache / "tree";
  make_tree(root);
  const std::vector<std::string> find_argv{"/usr/bin/find", root.string(), "-maxdepth", "7",     "-name",
                                           "node_modules",  "-prune",      "-o",        "-print"};
  std::size_t configs = 0, listed = 0;
  auto ours = [&] {
    auto r = commands::run_debug::detect_run_configs(bridge::PathArg(root.string()));
    must(r.has_value(), r ? "" : r.error());
    Json answer = *r;  // as the page receives it
    configs = answer.size();
  };
  auto theirs = [&] {
    auto r = test::run_program(find_argv, {}, {}, std::chrono::minutes(2));
    must(r.status == 0, "find: " + r.output.substr(0, 300));
    listed = static_cast<std::size_t>(std::count(r.output.begin(), r.output.end(), '\n'));
  };
  ours();  // warm: the tree's folders in the page cache for both
  theirs();
  std::vector<double> a, b;
  for (int i = 0; i < kRounds; ++i) {
    a.push_back(time_ms(ours));
    b.push_back(time_ms(theirs));
  }
  std::printf(
      "detect_run_configs, warm, %d projects (%d folders, %d files, half in node_modules): %zu "
      "configurations in %.0f ms; find listing the same folders (%zu paths) %.0f ms; ratio %.2f "
      "(target <= 2, and under 1 s); rounds %.0f..%.0f against %.0f..%.0f ms\n",
      kProjects, kProjects * 2 * (1 + kOuter + kOuter * kInner),
      kProjects * 2 * (1 + kOuter + kOuter * kInner) * kFilesPerFolder, configs, median(a), listed, median(b),
      median(a) / median(b), *std::min_element(a.begin(), a.end()), *std::max_element(a.begin(), a.end()),
      *std::min_element(b.begin(), b.end()), *std::max_element(b.begin(), b.end()));
  std::fflush(stdout);
}

void remote_ci() {
  test::SshdEnvironment env;
  auto* sshd = bench::sshd_or_skip(env, "remote_ci_exec");
  if (!sshd) return;
  test::DevUtilsServer http;
  must(http.port != 0, "the HTTP server did not start");
  const std::string url = http.base() + "/status/200";
  const std::string key = sshd->key_plain.string();

  auto cache = std::make_shared<sftp::SftpState>();
  commands::ci_remote::RemoteCiRequest request{"127.0.0.1", sshd->port, sshd->user, std::nullopt, key,
                                               "GET",       url,        {},         std::nullopt};
  auto ours = [&] {
    auto r = commands::ci_remote::remote_ci_exec(request, commands::ci_remote::Cache(cache));
    must(r && r->status == 200 && r->body == "status 200 body", r ? fmt::format("status {}", r->status) : r.error());
  };
  auto ssh = sshd->openssh_options();
  ssh.insert(ssh.begin(), {"/usr/bin/ssh", "-T"});
  ssh.insert(ssh.end(), {"-o", "LogLevel=ERROR", "-o", "GSSAPIAuthentication=no", "-o", "ControlPath=none",
                         sshd->user + "@127.0.0.1", "curl", "-sS", url});
  auto theirs = [&] {
    auto r = test::run_program(ssh, {}, {}, std::chrono::minutes(1));
    must(r.status == 0 && r.output == "status 200 body", "ssh: " + r.output.substr(0, 300));
  };
  const double cold = time_ms(ours);  // the login that the cache keeps
  theirs();
  std::vector<double> a, b;
  for (int i = 0; i < kRounds; ++i) {
    a.push_back(time_ms(ours));
    b.push_back(time_ms(theirs));
  }
  std::printf(
      "remote_ci_exec GET to 127.0.0.1 over the fixture's sshd: %.1f ms on the cached session (first call, "
      "with its login, %.0f ms); ssh -T host curl -sS URL %.1f ms; ratio %.2f; rounds %.1f..%.1f against "
      "%.1f..%.1f ms\n",
      median(a), cold, median(b), median(a) / median(b), *std::min_element(a.begin(), a.end()),
      *std::max_element(a.begin(), a.end()), *std::min_element(b.begin(), b.end()),
      *std::max_element(b.begin(), b.end()));
  std::fflush(stdout);
}

}  // namespace

int main() {
  test::TempDir dir;
  ::setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
  run_configs_bench(VELKOR_DEV_UTILS_BENCH_CACHE);
  remote_ci();
  return 0;
}
