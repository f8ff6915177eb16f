// velkor-testhost: the core behind a loopback HTTP + WebSocket door, for browser tests and the
// checks that drive the core from outside. Never part of the product.
//
//   velkor-testhost                   prints {"port":P,"token":"T"} once ready, runs until SIGINT/SIGTERM
//   velkor-testhost --list-commands   prints "name sync|async" per registered command
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "assets/assets.h"
#include "lib/application.h"
#include "platform/host/page_hub.h"
#include "platform/host/testhost/server.h"
#include "platform/host/testhost/test_window_host.h"
#include "platform/paths/paths.h"

namespace {

velkor::testhost::AssetResponse serve_embedded(std::string_view target) {
  auto r = velkor::assets::serve(target);
  return {r.status, std::string(r.mime), r.body};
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
  bool list_only = std::find(args.begin(), args.end(), "--list-commands") != args.end();

  auto app = Application::start(args);
  if (!app) return fatal(app.error());

  if (list_only) {
    for (const auto& [name, lane] : (*app)->table().list()) {
      fmt::print("{} {}\n", name, lane == bridge::Lane::Sync ? "sync" : "async");
    }
    std::fflush(stdout);
    (*app)->exit();
    return 0;
  }

  // The configured windows exist from the start, as in the product; a browser tab becomes one
  // of them by connecting with its label.
  testhost::TestWindowHost windows;
  for (const auto& w : (*app)->context().windows) {
    (void)windows.create_window(host::window_options(w));
  }
  auto hub = std::make_shared<host::PageHub>(**app, windows);
  hub->start();

  auto server = testhost::Server::start(testhost::ServerOptions{
      .hub = hub,
      .assets = serve_embedded,
      .content_security_policy = (*app)->context().content_security_policy,
  });
  if (!server) {
    std::fprintf(stderr, "Fatal: %s\n", server.error().c_str());
    (*app)->exit();
    return 1;
  }
  fmt::print("{{\"port\":{},\"token\":\"{}\"}}\n", (*server)->port(), (*server)->token());
  std::fflush(stdout);

  int sig = 0;
  sigwait(&stop_signals, &sig);

  (*server)->stop();
  server->reset();
  (*app)->exit();
  // The page hub detaches itself from the application's events, so it goes first.
  hub.reset();
  app->reset();
  return 0;
}
