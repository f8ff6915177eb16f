#pragma once
// The product's face: GTK windows holding one WebKit view each. Pages come from the program's
// own URI scheme ("velkor://app/...", one origin for every window) and talk to the core through
// the view's script-message handler "velkor"; answers and events are evaluated into the page as
// window.__VLKR_RECV(<message>).
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "bridge/result.h"

namespace velkor {
class Application;
}

namespace velkor::host {
class PageHub;
class WindowHost;
}  // namespace velkor::host

namespace velkor::host::gtk {

// What one page request is answered with.
struct ServedAsset {
  int status = 200;
  std::string mime;
  std::shared_ptr<const std::string> body;
};
using AssetProvider = std::function<ServedAsset(std::string_view request_path)>;

// The interface built into the program.
AssetProvider embedded_assets();

// The address of a path of the asset table ("index.html", "/?cwd=%2Ftmp") in a window.
std::string page_uri(std::string_view asset_path);

// The windows of one application, their pages and the loop that runs them. Everything here
// belongs to the thread that opened it, after gtk_init_check succeeded on it.
class Desktop {
 public:
  // Opens the main window of the application's configuration.
  static Result<std::unique_ptr<Desktop>> open(Application& app, AssetProvider assets);
  ~Desktop();
  Desktop(const Desktop&) = delete;
  Desktop& operator=(const Desktop&) = delete;

  WindowHost& windows();
  PageHub& pages();

  // Runs the loop until the last window is gone, quit() is called or a restart is asked for.
  void run();
  // From any thread.
  void quit();
  bool restart_requested() const;

  // The first half of the exit path, before the application stops its workers: windows
  // closed, and every call still waiting for the main thread answered.
  void shut_down();

 private:
  struct Impl;
  explicit Desktop(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The program: the display check, the stop signals, the start-up, the main window, the loop
// and the exit path (or the restart). Never returns.
[[noreturn]] void run_program();

}  // namespace velkor::host::gtk
