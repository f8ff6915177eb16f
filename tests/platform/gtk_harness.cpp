#include "platform/gtk_harness.h"

namespace velkor::test::gtk {

bool display_ready() {
  static const bool ready = gtk_init_check(nullptr, nullptr);
  return ready;
}

void pump(std::chrono::milliseconds span) {
  bool fired = false;
  g_timeout_add(
      static_cast<guint>(span.count()),
      [](gpointer data) -> gboolean {
        *static_cast<bool*>(data) = true;
        return G_SOURCE_REMOVE;
      },
      &fired);
  while (!fired) g_main_context_iteration(nullptr, TRUE);
}

bool pump_until(const std::function<bool()>& done, std::chrono::seconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    pump();
  }
  return true;
}

GtkWindow* find_toplevel(const std::function<bool(GtkWindow*)>& pick) {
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
          char* raw = jsc_value_is_string(value) ? jsc_value_to_string(value)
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
    if (webkit_web_view_is_loading(view) || !uri || !std::string_view(uri).starts_with("velkor://app/")) return false;
    return eval(view, "document.readyState") == "complete";
  });
}

bool save_snapshot(WebKitWebView* view, const std::filesystem::path& file) {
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
  if (!shot.surface) return false;
  std::filesystem::create_directories(file.parent_path());
  bool ok = cairo_surface_write_to_png(shot.surface, file.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(shot.surface);
  return ok;
}

}  // namespace velkor::test::gtk
