// The product program from the display check to the exit path.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "lib/application.h"
#include "platform/host/gtk/gtk_host.h"
#include "platform/paths/paths.h"

namespace velkor::host::gtk {

namespace {

// The executable's path, read at start: an update replaces the file at that path while this
// process runs, and a restart must start the new one (/proc/self/exe would name the old one).
std::string own_executable() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string("/proc/self/exe") : path.string();
}

[[noreturn]] void start_again(const std::string& exe, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  execv(exe.c_str(), argv.data());
  if (errno == ENOENT) execv("/proc/self/exe", argv.data());
  std::fprintf(stderr, "Fatal: could not start Velkor again: %s\n", std::strerror(errno));
  std::exit(1);
}

struct StopRequest {
  bool asked = false;
  Desktop* desktop = nullptr;
};

gboolean on_stop_signal(gpointer data) {
  auto* stop = static_cast<StopRequest*>(data);
  stop->asked = true;
  if (stop->desktop) stop->desktop->quit();
  return G_SOURCE_CONTINUE;
}

}  // namespace

[[noreturn]] void run_program() {
  const std::vector<std::string> launch = platform::raw_process_arguments();
  const std::string exe = own_executable();

  // Taken before anything else starts, so that a stop signal during the start-up still leaves
  // through the exit path once the loop runs.
  static StopRequest stop;
  g_unix_signal_add(SIGINT, on_stop_signal, &stop);
  g_unix_signal_add(SIGTERM, on_stop_signal, &stop);

  // The name the desktop knows the program's windows by (their WM_CLASS).
  g_set_prgname("velkor");
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "Fatal: no display: Velkor needs a graphical session (set DISPLAY or WAYLAND_DISPLAY)\n");
    std::exit(1);
  }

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

  g_set_application_name((*app)->context().product_name.c_str());
  auto desktop = Desktop::open(**app, embedded_assets());
  if (!desktop) {
    std::fprintf(stderr, "Fatal: error while building Velkor: %s\n", desktop.error().c_str());
    (*app)->exit();
    std::exit(1);
  }
  stop.desktop = desktop->get();
  if (!stop.asked) (*desktop)->run();
  stop.desktop = nullptr;

  // The exit path: windows first, then the application's workers, then the objects they used.
  bool restart = (*desktop)->restart_requested() && !stop.asked;
  (*desktop)->shut_down();
  (*app)->exit();
  desktop->reset();
  app->reset();
  if (restart) start_again(exe, launch);
  std::exit(0);
}

}  // namespace velkor::host::gtk
