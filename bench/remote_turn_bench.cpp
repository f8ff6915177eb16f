// A headless turn on an SSH host and its stop, against the tests' sshd and the stand-in agent:
//   - 50 MB of Claude stream lines replayed by the stand-in: the turn (its own session, the whole
//     output, the parsers) against `ssh -T` running the same line into /dev/null plus the
//     parsers alone on the same text, in the same run;
//   - a stop until the last process of the turn is gone, against the same stop script run by
//     `ssh` and the same wait.
#include <fcntl.h>
#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "bench_sshd.h"
#include "bench_timing.h"
#include "cli_sessions/cli_sessions.h"
#include "sftp/sftp.h"
#include "support/proc.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
namespace engine = velkor::cli_sessions;
using namespace std::chrono_literals;
using velkor::bench::median;
using velkor::bench::must;
using velkor::bench::time_ms;

namespace {

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void own(const velkor::test::Sshd& sshd, const fs::path& p) {
  auto r = velkor::test::run_program({"/bin/chown", "-R", sshd.user + ":" + sshd.user, p.string()});
  must(r.status == 0, "chown: " + r.output);
}

void write_owned(const velkor::test::Sshd& sshd, const fs::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
  own(sshd, p);
}

std::vector<std::string> ssh_argv(const velkor::test::Sshd& sshd, const std::string& command) {
  auto argv = sshd.openssh_options();
  argv.insert(argv.begin(), {"/usr/bin/ssh", "-T", "-q"});
  argv.insert(argv.end(), {sshd.user + "@127.0.0.1", command});
  return argv;
}

// `ssh` with its output into /dev/null.
double ssh_to_null_ms(const velkor::test::Sshd& sshd, const std::string& command) {
  return time_ms([&] { velkor::bench::run_to_null(ssh_argv(sshd, command)); });
}

// The processes of the agent's group (the pid file's second line), once there are `want`.
pid_t wait_for_group(const fs::path& pid_file, std::size_t want) {
  for (int i = 0; i < 6000; ++i) {
    std::istringstream in(read_all(pid_file));
    std::string mode, pid;
    if (in >> mode >> pid) {
      const pid_t g = std::stoi(pid);
      if (velkor::test::live_group_members(g).size() >= want) return g;
    }
    std::this_thread::sleep_for(5ms);
  }
  must(false, "the turn's group did not start");
  return 0;
}

void wait_group_gone(pid_t g) {
  while (!velkor::test::live_group_members(g).empty()) std::this_thread::sleep_for(1ms);
}

}  // namespace

int main() {
  velkor::test::SshdEnvironment env;
  auto* sshd = velkor::bench::sshd_or_skip(env, "remote turn");
  if (!sshd) return 0;
  velkor::test::TempDir config;
  ::setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);

  const fs::path scenario = sshd->home / "bench-scenario";
  sshd->session_env = {"FAKE_SCENARIO=" + scenario.string()};
  must(static_cast<bool>(sshd->start(velkor::test::Sshd::Variant::Normal)), "sshd start");
  const fs::path bin = sshd->home / ".local/bin";
  fs::create_directories(bin);
  fs::copy_file(VELKOR_FAKE_AGENT, bin / "fake-agent", fs::copy_options::overwrite_existing);
  fs::permissions(bin / "fake-agent", fs::perms(0755));
  std::error_code ec;
  for (const char* name : {"claude", "codex"}) {
    fs::remove(bin / name, ec);
    fs::create_symlink("fake-agent", bin / name);
  }
  own(*sshd, sshd->home / ".local");

  // 50 MB of the recorded Claude stream, its lines over and over.
  const std::string stream = read_all(fs::path(VELKOR_AGENT_STREAMS) / "claude.jsonl");
  std::string big;
  while (big.size() < 50'000'000) big += stream;
  write_owned(*sshd, scenario, big);

  const engine::RemoteTarget target{"127.0.0.1", sshd->port, sshd->user, std::nullopt, sshd->key_plain.string()};
  velkor::sftp::SftpState state;
  engine::RemoteTurnServices services;
  services.policy = [] { return engine::ToolPolicy{}; };
  engine::RemoteTurnRequest request;
  request.agent = "claude";
  request.message = "list the folder";
  request.target = target;
  const auto args = engine::build_headless_args("claude", request.message, std::nullopt, std::nullopt, std::nullopt, "",
                                                engine::ToolPolicy{}, engine::OpencodeGen::First, false, std::nullopt);
  must(args.has_value(), "claude's arguments");
  const std::string line = engine::remote_turn_line("claude", *args, "", std::nullopt);
  const auto clock = [] { return std::chrono::steady_clock::now(); };

  std::vector<double> turn, ssh, parse;
  std::size_t steps = 0;
  for (int round = 0; round < 3; ++round) {
    turn.push_back(time_ms([&] {
      auto r = engine::run_remote_turn(state, request, services);
      must(r.has_value(), "the turn: " + (r ? std::string() : r.error()));
      steps = r->size();
    }));
    ssh.push_back(ssh_to_null_ms(*sshd, line));
    parse.push_back(time_ms([&] { steps = engine::steps_of_output("claude", big, clock).size(); }));
  }
  const double base = median(ssh) + median(parse);
  std::printf(
      "remote turn, %.1f MB of claude lines (%zu steps): turn %.0f ms; ssh -T into /dev/null %.0f ms + parsers "
      "alone %.0f ms = %.0f ms; ratio %.2f (target <= 1.3)\n",
      big.size() / 1e6, steps, median(turn), median(ssh), median(parse), base, median(turn) / base);
  fs::remove(scenario);

  // The stop: a turn that started a grandchild and waits, stopped by its marker.
  write_owned(*sshd, scenario, "working\n@spawn sleep 600\n@sleep 600\n");
  request.agent = "codex";
  const fs::path pid_file = sshd->home / ".cache/velkor/run/vk_bench-stop.pid";
  engine::FreshExecLimits bounds{8000ms, 8000ms};
  std::vector<double> ours, theirs;
  for (int round = 0; round < 5; ++round) {
    for (bool by_ssh : {false, true}) {
      request.request_id = "bench-stop";
      auto pending = std::async(std::launch::async, [&] { return engine::run_remote_turn(state, request, services); });
      // The wrapper shell, the agent and its two sleeps.
      const pid_t g = wait_for_group(pid_file, 4);
      const double ms = time_ms([&] {
        if (by_ssh) {
          auto r = velkor::test::run_program(ssh_argv(*sshd, engine::remote_stop_script("bench-stop")));
          must(r.status == 0, "ssh stop: " + r.output);
        } else {
          auto r = engine::stop_remote_turn("bench-stop", target, bounds);
          must(r && *r, "the stop");
        }
        wait_group_gone(g);
      });
      (by_ssh ? theirs : ours).push_back(ms);
      must(pending.get().has_value(), "the stopped turn's answer");
      while (fs::exists(pid_file)) std::this_thread::sleep_for(1ms);
    }
  }
  std::printf(
      "remote stop until the last process is gone: %.0f ms; the same script by ssh %.0f ms; ratio %.2f "
      "(target <= 1.2)\n",
      median(ours), median(theirs), median(ours) / median(theirs));
  fs::remove(scenario);
  sshd->session_env.clear();
  env.TearDown();
  return 0;
}
