#pragma once
// Driving real GTK windows from a test on the main thread: pumping the loop, finding a window by
// its label, evaluating script in its page and taking its picture.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <filesystem>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velkor::test::gtk {

// gtk_init_check once for the process; false without a display.
bool display_ready();

// Runs the main loop for about `span`.
void pump(std::chrono::milliseconds span = std::chrono::milliseconds(20));

// Pumps until `done` holds. The limit only keeps a broken build from hanging the suite.
bool pump_until(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(90));

// The toplevel whose widget name is `label`, or null.
GtkWindow* window_of(std::string_view label);
WebKitWebView* view_of(std::string_view label);

// The value of `script` in the page: a string as it is, anything else as JSON, an exception as
// "error: <message>".
std::string eval(WebKitWebView* view, const std::string& script);

// Pumps until the view shows a finished document of our own scheme.
bool wait_loaded(WebKitWebView* view);

// Writes what the view shows as a PNG file.
bool save_snapshot(WebKitWebView* view, const std::filesystem::path& file);

// What the view shows, pixel by pixel: 0xRRGGBB, row after row.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> rgb;
  std::uint32_t at(int x, int y) const { return rgb[static_cast<std::size_t>(y) * width + x]; }
};
std::optional<Picture> take_picture(WebKitWebView* view);

// The first visible toplevel that `pick` accepts.
GtkWindow* find_toplevel(const std::function<bool(GtkWindow*)>& pick);

}  // namespace velkor::test::gtk
