/*
 * Carries out a launch inside the running instance. handle_later_launch passes one argument list
 * first through the forwarded handler, which emits events for the named folder and the deep links,
 * and then through the folder handler, which picks out the URLs that lead to existing local
 * directories. Each such folder goes to a new window, to a tab of the main window or, without one,
 * to the PendingOpen state.
 */
#include "lib/launch_handling.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/paths/paths.h"
#include "platform/single_instance/single_instance.h"

namespace velkor {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kMainWindow = "main";

// Whole lines, flushed at once: the lines are read by whoever started the program.
template <class... A>
void say(std::FILE* to, fmt::format_string<A...> f, A&&... a) {
  fmt::print(to, "{}\n", fmt::format(f, std::forward<A>(a)...));
  std::fflush(to);
}

std::shared_ptr<PendingOpen> pending_of(const AppHandle& app) { return app.states().try_get<PendingOpen>(); }

void open_folder_window(const AppHandle& app, const std::string& path, LaunchWindows* windows,
                        const LaunchClock& clock) {
  // The main window's size, as the host gives it in its own units, so that the new window
  // looks the same on any scale factor.
  double width = 1280, height = 800;
  // The defaults above stay when there is no host, no main window or no readable size.
  if (windows && windows->exists(kMainWindow)) {
    if (auto size = windows->inner_size(kMainWindow)) std::tie(width, height) = *size;
  }
  host::WindowOptions options{
      .label = folder_window_label(clock.epoch_ms()),
      .url = "index.html",
      .title = "Velkor",
      .width = width,
      .height = height,
      .init_script = open_cwd_script(path),
  };
  Result<void> built = windows ? windows->create(options) : Result<void>(fail("no window host is running"));
  if (built) {
    say(stdout, "[Services] New window at {}", path);
    return;
  }
  say(stderr, "[Services] Window build failed: {}", built.error());
  app.emit("open-new-tab", path);
}

}  // namespace

LaunchClock LaunchClock::system() {
  return LaunchClock{[] {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
                  .count();
    // A clock set before 1970 counts negative and is raised to 0. The type is spelled out because
    // std::max deduces one type for both arguments, and count() may return a different one.
    return std::max<std::int64_t>(ms, 0);
  }};
}

void handle_forwarded_launch(const AppHandle& app, const std::vector<std::string>& args, LaunchWindows* windows) {
  auto mode = pending_mode_from(args);
  if (auto path = pending_path_from(args)) {
    say(stdout, "[Services] Forwarded ({}): {}", mode, *path);
    app.emit(mode == "window" ? "open-new-window" : "open-new-tab", *path);
  }
  auto links = deep_links_in(args);
  if (links.empty()) return;
  // A failed focus is ignored, and the link events go out all the same.
  if (windows && windows->exists(kMainWindow)) (void)windows->focus(kMainWindow);
  app.emit("tarnix://deep-link", Json(links));
  for (const auto& link : links) {
    if (is_pairing_link(link)) app.emit("tarnix://pair", link);
  }
}

void handle_opened_folders(const AppHandle& app, const std::vector<std::string>& urls, LaunchWindows* windows,
                           const fs::path& marker, const LaunchClock& clock) {
  // Returns before the marker is looked at, so an empty list leaves it in place for a later call.
  if (urls.empty()) return;
  std::error_code ec;
  bool new_windows = fs::exists(fs::symlink_status(marker, ec));
  if (new_windows) fs::remove(marker, ec);

  for (const auto& url : urls) {
    auto local = local_path_of_url(url);
    // The error_code form answers false for a missing or unreadable path instead of throwing, so
    // such URLs are skipped.
    if (!local || !fs::is_directory(*local, ec)) continue;
    std::string path = platform::utf8_lossy(*local);
    if (new_windows) {
      open_folder_window(app, path, windows, clock);
    } else if (windows && windows->exists(kMainWindow)) {
      say(stdout, "[Services] Opened folder (tab): {}", path);
      app.emit("open-new-tab", path);
    } else if (auto pending = pending_of(app)) {
      // set replaces an earlier value, so the last of several folders stays.
      pending->set("tab", path);
    }
  }
}

void handle_later_launch(const AppHandle& app, const std::vector<std::string>& args, LaunchWindows* windows) {
  handle_forwarded_launch(app, args, windows);
  handle_opened_folders(app, opened_urls_in(args), windows, single_instance::open_window_marker());
}

}  // namespace velkor
