#pragma once
// The GTK window host: toplevels with a web view each, one page per view, the URI scheme that
// serves them, and the window, clipboard and dialog operations of the plug-in commands.
// Private to the module; GTK types appear only as opaque pointers here.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/clipboard/clipboard.h"
#include "host/gtk/gtk_host.h"
#include "host/gtk/main_thread.h"
#include "lib/window_host.h"

struct _GtkWidget;
struct _WebKitWebContext;

namespace velkor::host::gtk {

class GtkWindows final : public WindowHost {
 public:
  struct Hooks {
    std::function<void()> last_window_closed;  // main thread
    std::function<void()> restart;             // any thread
    std::function<void()> quit;                // any thread
    // Main thread: the menu bar of a new window (given its label, toplevel and view), or null.
    std::function<_GtkWidget*(std::string_view label, _GtkWidget* window, _GtkWidget* view)> menu_bar;
  };

  // Main thread.
  GtkWindows(Application& app, MainThread& main, AssetProvider assets, Hooks hooks);
  ~GtkWindows() override;

  // The hub the pages of every later window join.
  void attach(std::shared_ptr<PageHub> hub) { hub_ = std::move(hub); }
  // Main thread, on the exit path: destroys every window without ending the loop again.
  void close_all();
  // Main thread: the loop is ending; dialogs that are showing close and answer that the host
  // is going, so the loop that runs them gives control back.
  void dismiss_dialogs();

  Result<void> create_window(const WindowOptions& options) override;
  Result<void> minimize(std::string_view label) override;
  Result<void> toggle_maximize(std::string_view label) override;
  Result<void> close(std::string_view label) override;
  Result<bool> is_maximized(std::string_view label) override;

  Result<std::optional<std::string>> read_clipboard_text() override;
  Result<void> write_clipboard_text(const std::string& text) override;
  Result<void> write_clipboard_image(const std::vector<std::uint8_t>& rgba, std::uint32_t width,
                                     std::uint32_t height) override;
  // The size of the clipboard's picture, if it holds one. From any thread.
  Result<std::optional<platform::clipboard::ImageInfo>> read_clipboard_image();
  // The clipboard's picture as RGBA pixels, if it holds one. From any thread.
  Result<std::optional<platform::clipboard::Pixels>> read_clipboard_pixels();

  Result<std::optional<std::vector<std::string>>> open_dialog(std::string_view parent_label,
                                                              const OpenDialogOptions& options) override;
  Result<std::optional<std::string>> save_dialog(std::string_view parent_label,
                                                 const SaveDialogOptions& options) override;
  Result<std::string> message_dialog(std::string_view parent_label, const MessageDialogOptions& options) override;

  Result<void> restart() override;
  Result<void> quit() override;

  // Main thread: asks the page of window `label` to close (or, with `quit`, to end the program)
  // when it listens for that, and answers true; false when nobody is asking and the caller goes
  // on at once.
  bool ask_page_to_close(std::string_view label, bool quit);

 private:
  struct Window;
  friend struct WindowSignals;

  Result<void> build_window(const WindowOptions& options);
  Window* find(std::string_view label);
  Result<_GtkWidget*> toplevel(std::string_view label);
  // The dialogs' parent: the window with that label, or none.
  _GtkWidget* parent_of(std::string_view label);
  void forget(Window* window);
  // A dialog showing now, for dismiss_dialogs(); the dialog's own loop runs while it is listed.
  void showing(void* dialog, bool native) { dialogs_.push_back({dialog, native}); }
  void gone(void* dialog) {
    std::erase_if(dialogs_, [&](const auto& d) { return d.first == dialog; });
  }
  void serve(void* request);

  Application& app_;
  MainThread& main_;
  AssetProvider assets_;
  Hooks hooks_;
  std::shared_ptr<PageHub> hub_;
  _WebKitWebContext* context_ = nullptr;
  std::map<std::string, std::unique_ptr<Window>, std::less<>> windows_;
  std::vector<std::pair<void*, bool>> dialogs_;
  bool closing_ = false;
  bool dismissed_ = false;
};

}  // namespace velkor::host::gtk
