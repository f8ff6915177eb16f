// The agent CLI status check with 18 fast fake tools on the user's PATH, against its batch script
// alone in a plain `bash -l -c`, taking turns in the same run.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_timing.h"
#include "commands/cli_tools_parts.h"
#include "platform/process/process.h"

namespace fs = std::filesystem;
namespace tools = velkor::commands::cli_tools;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRounds = 25;

using velkor::bench::must;

using velkor::bench::median;
using velkor::bench::time_ms;

}  // namespace

int main() {
  // A home whose login files put the fakes first, as the tests' home does.
  fs::path home = fs::temp_directory_path() / ("velkor-cli-tools-bench-" + std::to_string(::getpid()));
  fs::create_directories(home / "fakebin");
  for (const char* f : {".profile", ".zprofile"}) std::ofstream(home / f) << "export PATH=\"$HOME/fakebin:$PATH\"\n";
  for (const auto& row : tools::checked_tools())
    fs::create_symlink(VELKOR_FAKE_CLI, home / "fakebin" / std::string(row.name));
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("FAKE_LOG", "/dev/null", 1);

  std::vector<double> ours, plain, runner, plain_zsh;
  for (int round = 0; round < kRounds; ++round) {
    ours.push_back(time_ms([&] {
      auto list = tools::check_cli_tools_with(true, [](const tools::CliToolProgress&) {});
      must(list && list->size() == 18 && std::all_of(list->begin(), list->end(), [](auto& s) { return s.installed; }),
           "the check did not find every fake");
    }));
    runner.push_back(time_ms([&] {
      auto answer = tools::login_shell_output(tools::batch_script(), std::chrono::seconds(25)).first;
      must(answer && std::count(answer->begin(), answer->end(), '\n') == 17, "the batch through the runner failed");
    }));
    plain.push_back(time_ms([&] {
      auto r = velkor::platform::process::run("bash", {"-l", "-c", tools::batch_script()});
      must(r && r->exit_code == 0 && std::count(r->out.begin(), r->out.end(), '\n') == 18,
           "the batch script did not answer every fake");
    }));
    // The shell form the check tries first, plain: what the choice of shell costs by itself.
    plain_zsh.push_back(time_ms([&] {
      auto r = velkor::platform::process::run("zsh", {"-l", "-i", "-c", tools::batch_script()});
      must(r && r->exit_code == 0 && std::count(r->out.begin(), r->out.end(), '\n') == 18,
           "the batch script in zsh did not answer every fake");
    }));
  }
  fs::remove_all(home);
  double o = median(ours), p = median(plain), r = median(runner), z = median(plain_zsh);
  std::printf("check_cli_tools (forced) with 18 fake tools, median of %d rounds\n", kRounds);
  std::printf("  check_cli_tools                       %8.1f ms\n", o);
  std::printf("  its batch script alone, bash -l -c    %8.1f ms   ratio %.3f (target <= 1.2)\n", p, o / p);
  std::printf("  its batch script alone, zsh -l -i -c %8.1f ms   ratio %.3f\n", z, o / z);
  std::printf("  the batch alone through its runner    %8.1f ms   ratio %.3f\n", r, o / r);
  return 0;
}
