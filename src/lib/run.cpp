// The program without a window: start-up, then wait for SIGINT or SIGTERM and leave through the
// same exit path a window's last event takes.
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "lib/application.h"
#include "platform/paths/paths.h"

namespace velkor {

[[noreturn]] void run() {
  // Blocked before any thread starts, so every thread inherits the mask and only sigwait sees them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  auto app = Application::start(platform::process_arguments());
  if (!app) {
    if (app.error().context_failed) {
      std::fprintf(stderr, "Fatal: the generated application context failed during its creation: %s\n",
                   app.error().text.c_str());
      std::exit(101);
    }
    std::fprintf(stderr, "Fatal: error while building Velkor: %s\n", app.error().text.c_str());
    std::exit(1);
  }

  int sig = 0;
  sigwait(&stop_signals, &sig);
  (*app)->exit();
  app->reset();
  std::exit(0);
}

}  // namespace velkor
