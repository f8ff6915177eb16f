/*
 * Runs the GTK side of the program. open() builds the window host, joins it to the page hub, lends
 * out the clipboard and creates the main window; run() then turns the main loop until a flag in
 * Impl is set. The last window closing, a restart and quit() set that flag through stop_loop().
 * shut_down() closes the windows and ends main-thread calls, and the destructor repeats it
 * harmlessly.
 */
#include <gtk/gtk.h>

#include <atomic>

#include "platform/clipboard/clipboard.h"
#include "lib/application.h"
#include "menu/menu.h"
#include "host/gtk/gtk_host.h"
#include "host/gtk/gtk_windows.h"
#include "host/gtk/menu_bar.h"
#include "host/page_hub.h"

namespace velkor::host::gtk {

struct Desktop::Impl {
  explicit Impl(Application& a) : app(a) {}
  Application& app;
  MainThread main;
  std::unique_ptr<GtkWindows> windows;
  std::shared_ptr<PageHub> hub;
  std::shared_ptr<platform::clipboard::HostClipboardState> clipboard;
  std::atomic<bool> quit{false};
  std::atomic<bool> restart{false};
  bool shut = false;

  // The flag is set before the wake-up, so a run() blocked waiting for events returns from its
  // iteration and finds it set.
  void stop_loop() {
    quit = true;
    g_main_context_wakeup(nullptr);
  }

  // The application menu sits in the main window only.
  GtkWidget* menu_bar(std::string_view label, GtkWidget* window, GtkWidget* view) {
    auto menu = app.handle().states().try_get<menu::MenuState>();
    // A null result makes the window host put the view straight into the window, without a box
    // around it.
    if (!menu || label != app.context().main_window().label) return nullptr;
    return build_menu_bar(menu->bar, window, view,
                          MenuActions{
                              .chosen = [this](std::string_view id) { app.on_menu_event(id); },
                              .quit =
                                  [this, name = std::string(label)] {
                                    // A page that listens for the close request decides for
                                    // itself; the loop stops here only when no page was asked.
                                    if (!windows->ask_page_to_close(name, true)) stop_loop();
                                  },
                              .close_window = [this, name = std::string(label)] { windows->close(name); },
                          });
  }
};

Desktop::Desktop(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Result<std::unique_ptr<Desktop>> Desktop::open(Application& app, AssetProvider assets) {
  auto impl = std::make_unique<Impl>(app);
  // The hooks keep this raw pointer; it stays valid when the unique_ptr is moved, since Impl
  // itself stays in place.
  Impl* self = impl.get();
  impl->windows = std::make_unique<GtkWindows>(
      app, impl->main, std::move(assets),
      GtkWindows::Hooks{
          .last_window_closed = [self] { self->stop_loop(); },
          .restart =
              [self] {
                self->restart = true;
                self->stop_loop();
              },
          .quit = [self] { self->stop_loop(); },
          .menu_bar = [self](std::string_view label, GtkWidget* window, GtkWidget* view) -> GtkWidget* {
            return self->menu_bar(label, window, view);
          },
      });
  impl->hub = std::make_shared<PageHub>(app, *impl->windows);
  impl->hub->start();
  // The hub must be attached before create_window(), which fails while the host has no pages.
  impl->windows->attach(impl->hub);
  // The clipboard commands use this host's clipboard while it runs.
  impl->clipboard = platform::clipboard::host_clipboard(app.handle().states());
  impl->clipboard->lend(platform::clipboard::ClipboardAccess{
      .image = [w = impl->windows.get()] { return w->read_clipboard_image(); },
      .text = [w = impl->windows.get()] { return w->read_clipboard_text(); },
      .set_text = [w = impl->windows.get()](const std::string& text) { return w->write_clipboard_text(text); },
      .pixels = [w = impl->windows.get()] { return w->read_clipboard_pixels(); },
  });
  // Built before the window, so a failed create_window() still goes through the destructor, which
  // takes the clipboard back.
  std::unique_ptr<Desktop> desktop(new Desktop(std::move(impl)));

  auto opened = desktop->windows().create_window(window_options(app.context().main_window()));
  if (!opened) return fail(opened.error());
  return desktop;
}

Desktop::~Desktop() {
  // Closing a window also closes its page through the hub, so this comes before the hub is
  // dropped.
  shut_down();
  // The hub goes before the windows it points at; it detaches itself from the application.
  impl_->hub.reset();
  impl_->windows.reset();
}

WindowHost& Desktop::windows() { return *impl_->windows; }
PageHub& Desktop::pages() { return *impl_->hub; }

void Desktop::run() {
  while (!impl_->quit) g_main_context_iteration(nullptr, TRUE);
}

void Desktop::quit() {
  // Set first: once a dialog's inner loop ends, control falls back to run(), which then sees the
  // flag.
  impl_->stop_loop();
  // A dialog runs a loop of its own inside ours; it has to end before ours can.
  if (impl_->main.here()) impl_->windows->dismiss_dialogs();
  else impl_->main.post([impl = impl_.get()] { impl->windows->dismiss_dialogs(); });
}

bool Desktop::restart_requested() const { return impl_->restart; }

void Desktop::shut_down() {
  if (impl_->shut) return;
  impl_->shut = true;
  impl_->windows->close_all();
  impl_->main.shut_down();
  // Calls still holding the clipboard are answered by now, since the main thread takes no more.
  impl_->clipboard->take_back();
}

}  // namespace velkor::host::gtk
