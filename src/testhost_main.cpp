// velkor-testhost: the core behind a loopback HTTP + WebSocket door, for browser tests and the
// checks that drive the core from outside. Never part of the product.
//
//   velkor-testhost                   prints {"port":P,"token":"T"} once ready, runs until SIGINT/SIGTERM
//   velkor-testhost --list-commands   prints "name sync|async" per registered command
//   velkor-testhost [--new-tab F | --new-window F] [link | URL | folder]...
//                                     a launch, handed to a running instance as the product does
//   anything else that begins with "-" (--help too) prints the usage on stderr and exits 2
//
// VELKOR_TESTHOST_HTTP_TIMEOUT_MS, when set to a number, replaces the time-out of `http_request`'s
// transfers, so that tests of a server that never answers end in seconds.
// VELKOR_TESTHOST_UPDATER_ENDPOINT and VELKOR_TESTHOST_UPDATER_PUBKEY (base64 of a minisign
// public-key file), when both are set, replace the built-in update feed and key, and allow plain
// http to 127.0.0.1 for the feed and its download. The update installs over the running
// executable, so tests that install run a copy of the test host.
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "assets/assets.h"
#include "platform/clipboard/clipboard.h"
#include "lib/application.h"
#include "lib/launch_handling.h"
#include "host/page_hub.h"
#include "host/plugins/plugins.h"
#include "host/testhost/server.h"
#include "host/testhost/test_window_host.h"
#include "platform/paths/paths.h"
#include "platform/single_instance/single_instance.h"

namespace {

velkor::testhost::AssetResponse serve_embedded(std::string_view target) {
  auto r = velkor::assets::serve(target);
  return {r.status, std::string(r.mime), r.body};
}

// The launch handling's view of the test host's window records: a record has no focus, and its
// size is the one it was made with.
class LaunchWindowRecords final : public velkor::LaunchWindows {
 public:
  explicit LaunchWindowRecords(velkor::testhost::TestWindowHost& windows) : windows_(windows) {}
  bool exists(std::string_view label) override { return windows_.window(label).has_value(); }
  velkor::Result<void> focus(std::string_view label) override {
    if (!exists(label)) return velkor::fail(fmt::format("window not found: {}", label));
    return {};
  }
  std::optional<std::pair<double, double>> inner_size(std::string_view label) override {
    auto w = windows_.window(label);
    if (!w) return std::nullopt;
    return std::pair{w->options.width, w->options.height};
  }
  velkor::Result<void> create(const velkor::host::WindowOptions& options) override {
    return windows_.create_window(options);
  }

 private:
  velkor::testhost::TestWindowHost& windows_;
};

constexpr const char* kUsage =
    "usage: velkor-testhost [--list-commands]\n"
    "       velkor-testhost [--new-tab FOLDER | --new-window FOLDER] [LINK | URL | FOLDER]...\n"
    "Serves the core on a loopback door and prints {\"port\":P,\"token\":\"T\"} once ready.\n";

// The option that is not one of the forms above, if any. A launch's folder after --new-tab or
// --new-window is taken as it is, as the launch reading takes it, whatever it begins with.
std::optional<std::string> unknown_option(const std::vector<std::string>& args) {
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--new-tab" || a == "--new-window") {
      ++i;
      continue;
    }
    if (a == "--list-commands") continue;
    if (a.size() > 1 && a[0] == '-') return a;
  }
  return std::nullopt;
}

int fatal(const velkor::Application::StartError& e) {
  if (e.context_failed) {
    std::fprintf(stderr, "Fatal: the generated application context failed during its creation: %s\n", e.text.c_str());
    return 101;
  }
  std::fprintf(stderr, "Fatal: error while building Velkor: %s\n", e.text.c_str());
  return 1;
}

}  // namespace

int main() {
  using namespace velkor;
  // Blocked before any thread starts, so every thread inherits the mask and only sigwait sees them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  auto args = platform::process_arguments();
  // Refused before anything reads or makes the application folder: a mistyped option would
  // otherwise start a host on the real configuration of whoever ran it.
  if (auto bad = unknown_option(args)) {
    if (*bad != "--help" && *bad != "-h") std::fprintf(stderr, "velkor-testhost: unknown option %s\n", bad->c_str());
    std::fputs(kUsage, stderr);
    return 2;
  }
  bool list_only = std::find(args.begin(), args.end(), "--list-commands") != args.end();

  // A later launch hands its arguments to the running instance and ends here, before it opens
  // a window or a door. Listing the commands is no launch of the application.
  std::unique_ptr<single_instance::Listener> instance;
  if (!list_only) {
    auto claim = single_instance::claim(single_instance::this_launch(args));
    if (claim && claim->role != single_instance::Role::First) return 0;
    if (claim) instance = std::move(claim->listener);
    else std::fprintf(stderr, "Warning: single instance unavailable: %s\n", claim.error().c_str());
  }

  // The listing needs the table alone: starting the application would take over its folder's
  // files (reaping the tunnels another instance recorded there, for one).
  if (list_only) {
    bridge::CommandTable table;
    register_all_commands(table);
    for (const auto& [name, lane] : table.list()) {
      fmt::print("{} {}\n", name, lane == bridge::Lane::Sync ? "sync" : "async");
    }
    std::fflush(stdout);
    return 0;
  }

  auto app = Application::start(args);
  if (!app) return fatal(app.error());
  if (const char* ms = std::getenv("VELKOR_TESTHOST_HTTP_TIMEOUT_MS"); ms && *ms) {
    char* end = nullptr;
    long long value = std::strtoll(ms, &end, 10);
    if (*end == '\0' && value > 0) set_http_timeout(std::chrono::milliseconds(value));
    else std::fprintf(stderr, "Warning: VELKOR_TESTHOST_HTTP_TIMEOUT_MS is no number of milliseconds: %s\n", ms);
  }
  {
    const char* endpoint = std::getenv("VELKOR_TESTHOST_UPDATER_ENDPOINT");
    const char* pubkey = std::getenv("VELKOR_TESTHOST_UPDATER_PUBKEY");
    if (endpoint && *endpoint && pubkey && *pubkey) plugins::use_update_feed({endpoint, pubkey});
    else if ((endpoint && *endpoint) || (pubkey && *pubkey))
      std::fprintf(stderr,
                   "Warning: VELKOR_TESTHOST_UPDATER_ENDPOINT and VELKOR_TESTHOST_UPDATER_PUBKEY are used together; "
                   "one alone is ignored\n");
  }

  // "<quiet ms>,<stall ms>": the OpenCode live poll's bounds.
  if (const char* bounds = std::getenv("VELKOR_TESTHOST_POLL_BOUNDS_MS"); bounds && *bounds) {
    char* end = nullptr;
    long long quiet = std::strtoll(bounds, &end, 10);
    long long stall = *end == ',' ? std::strtoll(end + 1, &end, 10) : 0;
    if (*end == '\0' && quiet > 0 && stall > 0) {
      set_agent_poll_bounds(std::chrono::milliseconds(quiet), std::chrono::milliseconds(stall));
    } else {
      std::fprintf(stderr, "Warning: VELKOR_TESTHOST_POLL_BOUNDS_MS is not two numbers of milliseconds: %s\n", bounds);
    }
  }

  // The configured windows exist from the start, as in the product; a browser tab becomes one
  // of them by connecting with its label.
  testhost::TestWindowHost windows;
  for (const auto& w : (*app)->context().windows) {
    (void)windows.create_window(host::window_options(w));
  }
  auto hub = std::make_shared<host::PageHub>(**app, windows);
  hub->start();
  // The clipboard commands use the test host's clipboard, as they use the desktop's in the
  // product, so a page's paste reads what the clipboard plug-in wrote, a picture included.
  auto clipboard = platform::clipboard::host_clipboard((*app)->handle().states());
  clipboard->lend(platform::clipboard::ClipboardAccess{
      .image = [&windows]() -> Result<std::optional<platform::clipboard::ImageInfo>> {
        auto pixels = windows.read_clipboard_pixels();
        if (!pixels || !*pixels) return std::nullopt;
        return platform::clipboard::ImageInfo{(*pixels)->rgba.size(), (*pixels)->width, (*pixels)->height};
      },
      .text = [&windows] { return windows.read_clipboard_text(); },
      .set_text = [&windows](const std::string& text) { return windows.write_clipboard_text(text); },
      .pixels = [&windows] { return windows.read_clipboard_pixels(); },
  });
  LaunchWindowRecords launch_windows(windows);
  if (instance) {
    instance->serve([&app, &launch_windows](const single_instance::Launch& launch) {
      handle_later_launch((*app)->handle(), launch.args, &launch_windows);
    });
  }

  auto server = testhost::Server::start(testhost::ServerOptions{
      .hub = hub,
      .assets = serve_embedded,
      .content_security_policy = (*app)->context().content_security_policy,
      .page_policy = [&app] { return (*app)->page_policy(); },
  });
  if (!server) {
    std::fprintf(stderr, "Fatal: %s\n", server.error().c_str());
    if (instance) instance->stop();
    (*app)->exit();
    return 1;
  }
  fmt::print("{{\"port\":{},\"token\":\"{}\"}}\n", (*server)->port(), (*server)->token());
  std::fflush(stdout);

  int sig = 0;
  sigwait(&stop_signals, &sig);

  // No forwarded launch runs once the application begins to go.
  if (instance) instance->stop();
  (*server)->stop();
  server->reset();
  clipboard->take_back();
  if (!(*app)->exit()) {
    // A command still running (a read that never returns) uses what would be destroyed next.
    std::fprintf(stderr, "Warning: commands still running at exit were abandoned\n");
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(0);
  }
  // The page hub detaches itself from the application's events, so it goes first.
  hub.reset();
  app->reset();
  return 0;
}
