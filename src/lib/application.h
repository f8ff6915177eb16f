#pragma once
// The application: its shared states, its command bridge and its life from start-up to exit.
// Hosts (the window, the test host, the headless run) start one and drive it.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/app_context.h"
#include "cp_ipc/cp_ipc.h"
#include "bridge/app_handle.h"
#include "bridge/dispatcher.h"
#include "bridge/result.h"

namespace velkor {

class Application {
 public:
  // The start-up sequence up to the event loop, then the setup step: shared states registered,
  // command table fixed, context built on its own thread, settings database opened.
  // An error names what failed; `context_failed` tells a failed context from the rest.
  struct StartError {
    std::string text;
    bool context_failed = false;
  };
  static std::expected<std::unique_ptr<Application>, StartError> start(std::vector<std::string> args);

  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  AppHandle handle() const { return AppHandle(shared_); }
  bridge::Dispatcher& dispatcher() { return *dispatcher_; }
  const bridge::CommandTable& table() const { return table_; }
  const AppContext& context() const { return context_; }
  // The policy sent with each page: the built-in one with the control panel saved now
  // ("panDrelUrl") admitted, read afresh on each call, so a changed panel counts from the next
  // page load.
  std::string page_policy() const;
  Runtime& runtime() { return runtime_; }

  // A chosen item of the application menu.
  void on_menu_event(std::string_view id);
  // The last event of the loop: stops the lanes and the runtime, waiting for running commands
  // no longer than kExitWait. False when some were still running then; the host should end the
  // process at once instead of destroying what they use. Idempotent.
  bool exit();
  static constexpr std::chrono::milliseconds kExitWait{1000};
  // Each login and call of the stop of a turn still running on an SSH host, at exit.
  static constexpr std::chrono::milliseconds kRemoteStopWait{5000};

 private:
  Application(std::vector<std::string> args, AppContext ctx);
  Result<void> setup(const std::optional<std::string>& pending_path);

  std::vector<std::string> args_;
  AppContext context_;
  std::shared_ptr<AppShared> shared_;
  bridge::CommandTable table_;
  Runtime runtime_;
  Lanes lanes_;
  std::unique_ptr<bridge::Dispatcher> dispatcher_;
  bool exited_ = false;
  bool stopped_clean_ = true;
};

// Builds the application context on a thread with an 8 MiB stack and waits for it.
Result<AppContext> build_context_on_thread();

// Every command group's commands.
void register_all_commands(bridge::CommandTable& table);

// What the loopback bridge borrows from the command groups: the control panel's API key and the
// HTTP client, each call bounded by the limit the bridge gives.
cp_ipc::PanelAccess control_panel_access();

// The time-out of every HTTP transfer `http_request` starts from now on; the test host shortens
// it so that its tests need not wait for the real one.
void set_http_timeout(std::chrono::milliseconds timeout);

// The OpenCode live poll's silence and stall bounds (and its pauses, a tenth of the silence at
// most); the test host shortens them so that its tests need not wait 12 s and 5 minutes.
void set_agent_poll_bounds(std::chrono::milliseconds quiet, std::chrono::milliseconds stall);

}  // namespace velkor
