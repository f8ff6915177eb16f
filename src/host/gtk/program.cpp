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
#include "lib/launch_handling.h"
#include "host/gtk/gtk_host.h"
#include "host/gtk/main_thread.h"
#include "lib/window_host.h"
#include "platform/paths/paths.h"
#include "platform/single_instance/single_instance.h"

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

// A window of the host by its label, which the host gives its toplevel as widget name.
GtkWindow* toplevel_named(std::string_view label) {
  GtkWindow* found = nullptr;
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l && !found; l = l->next) {
    const char* name = gtk_widget_get_name(GTK_WIDGET(l->data));
    if (name && label == name) found = GTK_WINDOW(l->data);
  }
  g_list_free(all);
  return found;
}

// The launch handling's view of the windows. It runs on the single-instance thread, so each
// look at GTK goes through the main thread.
class LaunchWindowsOnMain final : public LaunchWindows {
 public:
  LaunchWindowsOnMain(MainThread& main, host::WindowHost& windows) : main_(main), windows_(windows) {}

  bool exists(std::string_view label) override {
    auto r = main_.call<bool>([&]() -> Result<bool> { return toplevel_named(label) != nullptr; });
    return r && *r;
  }
  Result<void> focus(std::string_view label) override {
    return main_.call<void>([&]() -> Result<void> {
      GtkWindow* w = toplevel_named(label);
      if (!w) return fail("window not found");
      gtk_window_present(w);
      return {};
    });
  }
  // In GTK's application pixels, the unit new windows are built in.
  std::optional<std::pair<double, double>> inner_size(std::string_view label) override {
    auto r = main_.call<std::pair<double, double>>([&]() -> Result<std::pair<double, double>> {
      GtkWindow* w = toplevel_named(label);
      if (!w) return fail("window not found");
      int width = 0, height = 0;
      gtk_window_get_size(w, &width, &height);
      return std::pair<double, double>(width, height);
    });
    if (!r) return std::nullopt;
    return *r;
  }
  Result<void> create(const host::WindowOptions& options) override { return windows_.create_window(options); }

 private:
  MainThread& main_;
  host::WindowHost& windows_;
};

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

  // A later launch hands its arguments to the running instance and ends here, before it opens
  // a window.
  std::unique_ptr<single_instance::Listener> instance;
  {
    auto claim = single_instance::claim(single_instance::this_launch(platform::process_arguments()));
    if (claim && claim->role != single_instance::Role::First) std::exit(0);
    if (claim) instance = std::move(claim->listener);
    else std::fprintf(stderr, "Warning: single instance unavailable: %s\n", claim.error().c_str());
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
  MainThread launch_main;
  LaunchWindowsOnMain launch_windows(launch_main, (*desktop)->windows());
  if (instance) {
    instance->serve([&app, &launch_windows](const single_instance::Launch& launch) {
      handle_later_launch((*app)->handle(), launch.args, &launch_windows);
    });
  }
  stop.desktop = desktop->get();
  if (!stop.asked) (*desktop)->run();
  stop.desktop = nullptr;

  // The exit path: windows first, then the application's workers, then the objects they used.
  bool restart = (*desktop)->restart_requested() && !stop.asked;
  // A forwarded launch still waiting for the main thread is answered before its listener stops.
  launch_main.shut_down();
  (*desktop)->shut_down();
  if (instance) instance->stop();
  if (!(*app)->exit()) {
    // A command still running (a read that never returns) uses what would be destroyed next.
    std::fprintf(stderr, "Warning: commands still running at exit were abandoned\n");
    if (restart) start_again(exe, launch);
    std::fflush(nullptr);
    std::_Exit(0);
  }
  desktop->reset();
  app->reset();
  if (restart) start_again(exe, launch);
  std::exit(0);
}

}  // namespace velkor::host::gtk
