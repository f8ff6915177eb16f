/*
 * Turns GTK's and WebKit's callback-driven work into plain blocking calls for tests. Each
 * asynchronous request points its callback at a struct on the caller's stack, then iterates the
 * default main context until the callback sets `done`. Waiting for a condition is polling: check,
 * run the loop briefly, check again. Any of these waits also dispatches whatever else is pending,
 * so window and page handlers can run inside them. GTK has to be initialised through
 * display_ready() first.
 */
#include "platform/gtk_harness.h"

namespace velkor::test::gtk {

bool display_ready() {
  // A static local, so GTK is tried once and later calls repeat that first answer, a failure
  // included.
  static const bool ready = gtk_init_check(nullptr, nullptr);
  return ready;
}

void pump(std::chrono::milliseconds span) {
  bool fired = false;
  g_timeout_add(
      static_cast<guint>(span.count()),
      [](gpointer data) -> gboolean {
        *static_cast<bool*>(data) = true;
        // The timer must fire only once: it writes to `fired` on this stack frame, which is gone
        // after the return.
        return G_SOURCE_REMOVE;
      },
      &fired);
  while (!fired) g_main_context_iteration(nullptr, TRUE);
}

bool pump_until(const std::function<bool()>& done, std::chrono::seconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  // The condition is tested before the deadline, so one that already holds succeeds without
  // pumping, and one met during the last pump still counts. The limit can't interrupt a `done`
  // that blocks.
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    pump();
  }
  return true;
}

GtkWindow* find_toplevel(const std::function<bool(GtkWindow*)>& pick) {
  // The list belongs to the caller but the windows in it do not, so g_list_free() releases the
  // links alone and the result is a borrowed pointer.
  GList* all = gtk_window_list_toplevels();
  GtkWindow* found = nullptr;
  for (GList* it = all; it && !found; it = it->next) {
    auto* w = GTK_WINDOW(it->data);
    if (gtk_widget_get_visible(GTK_WIDGET(w)) && pick(w)) found = w;
  }
  g_list_free(all);
  return found;
}

GtkWindow* window_of(std::string_view label) {
  // Comparing with a string_view compares the characters, not the pointers.
  return find_toplevel([&](GtkWindow* w) { return gtk_widget_get_name(GTK_WIDGET(w)) == label; });
}

WebKitWebView* view_of(std::string_view label) {
  GtkWindow* w = window_of(label);
  if (!w) return nullptr;
  GtkWidget* child = gtk_bin_get_child(GTK_BIN(w));
  // A window with a menu bar holds its view in a box below the bar.
  if (child && GTK_IS_BOX(child)) {
    GList* kids = gtk_container_get_children(GTK_CONTAINER(child));
    GtkWidget* view = nullptr;
    for (GList* it = kids; it && !view; it = it->next) {
      if (WEBKIT_IS_WEB_VIEW(it->data)) view = GTK_WIDGET(it->data);
    }
    g_list_free(kids);
    child = view;
  }
  // Null as well for a window without a child, a box without a web view, or a child of another
  // kind.
  return child && WEBKIT_IS_WEB_VIEW(child) ? WEBKIT_WEB_VIEW(child) : nullptr;
}

std::string eval(WebKitWebView* view, const std::string& script) {
  struct Answer {
    bool done = false;
    std::string text;
  } answer;
  webkit_web_view_evaluate_javascript(
      view, script.c_str(), -1, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* a = static_cast<Answer*>(data);
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (error) {
          a->text = std::string("error: ") + error->message;
          g_error_free(error);
        } else if (value) {
          // Strings are tested first because JSON would put quotes around them: 'ok' comes back as
          // ok, while an object becomes compact JSON. Undefined has no JSON form and gets a word
          // of its own. Each branch yields memory that g_free() releases.
          char* raw = jsc_value_is_string(value)      ? jsc_value_to_string(value)
                      : jsc_value_is_undefined(value) ? g_strdup("undefined")
                                                      : jsc_value_to_json(value, 0);
          a->text = raw ? raw : "";
          g_free(raw);
          g_object_unref(value);
        }
        a->done = true;
      },
      &answer);
  while (!answer.done) g_main_context_iteration(nullptr, TRUE);
  return answer.text;
}

bool wait_loaded(WebKitWebView* view) {
  return pump_until([&] {
    const char* uri = webkit_web_view_get_uri(view);
    // A view that has not begun to load isn't loading either, so the address is checked too.
    // Script runs only once both checks pass.
    if (webkit_web_view_is_loading(view) || !uri || !std::string_view(uri).starts_with("velkor://app/")) return false;
    return eval(view, "document.readyState") == "complete";
  });
}

namespace {

cairo_surface_t* snapshot_surface(WebKitWebView* view) {
  struct Shot {
    bool done = false;
    cairo_surface_t* surface = nullptr;
  } shot;
  webkit_web_view_get_snapshot(
      view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* s = static_cast<Shot*>(data);
        GError* error = nullptr;
        s->surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (error) g_error_free(error);
        s->done = true;
      },
      &shot);
  while (!shot.done) g_main_context_iteration(nullptr, TRUE);
  // Null if the snapshot failed; otherwise the caller owns the surface and must destroy it.
  return shot.surface;
}

}  // namespace

bool save_snapshot(WebKitWebView* view, const std::filesystem::path& file) {
  cairo_surface_t* surface = snapshot_surface(view);
  if (!surface) return false;
  std::filesystem::create_directories(file.parent_path());
  bool ok = cairo_surface_write_to_png(surface, file.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(surface);
  return ok;
}

std::optional<Picture> take_picture(WebKitWebView* view) {
  cairo_surface_t* shot = snapshot_surface(view);
  if (!shot) return std::nullopt;
  // Whatever format the snapshot came in, drawn onto one of known layout.
  int w = cairo_image_surface_get_width(shot);
  int h = cairo_image_surface_get_height(shot);
  // The image getters above give 0 for other surface types, so the size is taken from the clip of
  // a fresh context, which covers the whole surface.
  if (cairo_surface_get_type(shot) != CAIRO_SURFACE_TYPE_IMAGE) {
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    cairo_t* probe = cairo_create(shot);
    cairo_clip_extents(probe, &x1, &y1, &x2, &y2);
    cairo_destroy(probe);
    w = static_cast<int>(x2 - x1);
    h = static_cast<int>(y2 - y1);
  }
  cairo_surface_t* flat = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
  cairo_t* cr = cairo_create(flat);
  cairo_set_source_surface(cr, shot, 0, 0);
  cairo_paint(cr);
  cairo_destroy(cr);
  // Finishes pending drawing before the pixels are read directly from memory.
  cairo_surface_flush(flat);
  Picture p;
  p.width = w;
  p.height = h;
  p.rgb.resize(static_cast<std::size_t>(w) * h);
  const auto* data = cairo_image_surface_get_data(flat);
  const int stride = cairo_image_surface_get_stride(flat);
  for (int y = 0; y < h; ++y) {
    const auto* row = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::size_t>(y) * stride);
    // RGB24 keeps a pixel in 32 bits with the top byte unused, so the mask clears it: 0xFF1E1E1E
    // becomes 0x1E1E1E. The rows are packed without the stride's padding, as Picture::at()
    // expects: with w = 100, x = 5 and y = 2 land at index 205.
    for (int x = 0; x < w; ++x) p.rgb[static_cast<std::size_t>(y) * w + x] = row[x] & 0xFFFFFF;
  }
  cairo_surface_destroy(flat);
  cairo_surface_destroy(shot);
  return p;
}

}  // namespace velkor::test::gtk
