#pragma once
// A home folder with fake agent CLIs for the tools commands: its login files put $HOME/fakebin
// first on PATH (Debian's /etc/profile resets PATH), one generic fake is linked there under each
// name, the provider variables are cleared, every bound is one second, and the application's own
// PATH either has zsh or only bash.
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "commands/cli_auth.h"
#include "commands/cli_tools_parts.h"
#include "support/poll_until.h"
#include "support/proc.h"
#include "support/temp_dir.h"

namespace velkor::test {

enum class AppShell { WithZsh, OnlyBash };

inline std::string shell_name(const testing::TestParamInfo<AppShell>& info) {
  return info.param == AppShell::WithZsh ? "WithZsh" : "OnlyBash";
}

class FakeTools {
 public:
  explicit FakeTools(AppShell shell) {
    namespace fs = std::filesystem;
    home = tmp / "home";
    fakebin = home / "fakebin";
    log = tmp / "fake.log";
    fs::create_directories(fakebin);
    fs::create_directories(home / "fakeconf");
    const std::string login = "export PATH=\"$HOME/fakebin:$PATH\"\n";
    write_file(home / ".profile", login);
    write_file(home / ".zprofile", login);
    write_file(log, "");
    std::string path = "/usr/local/bin:/usr/bin:/bin";
    if (shell == AppShell::OnlyBash) {
      // The system's programs without zsh.
      fs::create_directories(tmp / "appbin");
      for (const auto& e : fs::directory_iterator("/usr/bin"))
        if (!e.path().filename().string().starts_with("zsh"))
          fs::create_symlink(e.path(), tmp / "appbin" / e.path().filename());
      path = (tmp / "appbin").string();
    }
    envs_.push_back(std::make_unique<ScopedEnv>("HOME", home.c_str()));
    envs_.push_back(std::make_unique<ScopedEnv>("FAKE_LOG", log.c_str()));
    envs_.push_back(std::make_unique<ScopedEnv>("PATH", path.c_str()));
    for (auto name : commands::cli_auth::provider_variables())
      envs_.push_back(std::make_unique<ScopedEnv>(std::string(name), nullptr));
    commands::cli_tools::set_limits({std::chrono::seconds(1), std::chrono::seconds(1), std::chrono::seconds(1),
                                     std::chrono::seconds(1), std::chrono::seconds(60)});
    reset_check_state();
  }
  ~FakeTools() {
    commands::cli_tools::set_limits({});
    reset_check_state();
  }

  static void reset_check_state() {
    std::lock_guard lock(commands::cli_tools::PROBE_CACHE.mu);
    commands::cli_tools::PROBE_CACHE.entry.reset();
    commands::cli_tools::PROBE_CANCEL.store(false);
  }

  // The fake under `name` in $HOME/fakebin, or at `at` under the home folder.
  void link(const std::string& name, const std::string& at = {}) {
    auto where = at.empty() ? fakebin / name : home / at;
    std::filesystem::create_directories(where.parent_path());
    std::filesystem::create_symlink(VELKOR_FAKE_CLI, where);
  }
  void link_all_checked() {
    for (const auto& row : commands::cli_tools::checked_tools()) link(std::string(row.name));
    link("npm");
  }
  // What the fake does when called as `name`: a shell snippet with the call's arguments.
  void behave(const std::string& name, const std::string& snippet) { write_file(home / "fakeconf" / name, snippet); }

  std::vector<std::string> calls() const {
    std::vector<std::string> out;
    std::istringstream in(read_file(log));
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }

  // Fakes (and what they started) still running; each fake records its own id and a snippet may
  // record its children's under "$FAKE_LOG.pids".
  // A killed process may take a moment to leave, a long one on a loaded machine.
  std::vector<pid_t> left_running() const {
    std::vector<pid_t> alive;
    const auto until = std::chrono::steady_clock::now() + kEventBound;
    while (std::chrono::steady_clock::now() < until) {
      alive.clear();
      std::istringstream in(read_file(log.string() + ".pids"));
      for (pid_t pid; in >> pid;) {
        auto s = proc_stat(pid);
        if (s && s->state != 'Z') alive.push_back(pid);
      }
      if (alive.empty()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return alive;
  }

  TempDir tmp;
  std::filesystem::path home, fakebin, log;

 private:
  std::vector<std::unique_ptr<ScopedEnv>> envs_;
};

// A snippet that hangs with a child of its own, as a stuck download would.
inline const char* kHang = "sleep 1000 & echo $! >> \"$FAKE_LOG.pids\"; wait\n";

}  // namespace velkor::test
