#include "host/gtk/gtk_windows.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "lib/application.h"
#include "host/page_hub.h"

namespace velkor::host::gtk {

namespace {

constexpr std::string_view kScheme = "velkor";
constexpr std::string_view kOrigin = "velkor://app/";

bool on_our_origin(const char* uri) { return uri && std::string_view(uri).starts_with(kOrigin); }

// What a view may navigate to: our pages, blank documents and objects our pages made.
bool may_show(const char* uri) {
  if (!uri) return false;
  std::string_view u(uri);
  return u.starts_with(kOrigin) || u.starts_with("about:") || (u.starts_with("blob:") && on_our_origin(uri + 5));
}

// JSON string rules for text placed into a script.
std::string js_string(std::string_view text) {
  return nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Messages on their way into one view. Pages send from any thread; the main loop hands them to
// the view in the order they were sent. A reloaded document starts a new generation, so answers
// meant for the document it replaced are dropped instead of reaching the new one.
// One evaluation is on its way at a time (or more while those carry under kLightBytes: a reply,
// an echo), and everything that came meanwhile goes together in the next: while the page is busy
// it takes one script where there were dozens, and no stream of scripts keeps its own timers (the
// widget's parse among them) from their turn.
// What a page sent counts as written once the view has run the script that carried it; unless the
// document credits itself (it posts a number, 0 first): then a message counts as written as it
// arrives while at most kWindowBytes the document has not made room for are on their way, and
// otherwise once the document says it has room for it. Each script then ends by telling the
// document how many messages it carried (window.__VLKR_TAKEN), and the document posts the
// number of messages it has room for since it began.
constexpr std::size_t kLightBytes = 4u << 10;
constexpr std::size_t kWindowBytes = 8u << 20;

struct Outbox {
  std::mutex mu;
  std::vector<std::pair<std::uint64_t, MessageText>> queue;
  bool scheduled = false;
  // Main thread only.
  WebKitWebView* view = nullptr;
  std::uint64_t generation = 0;
  std::weak_ptr<Page> page;  // the page of the current generation
  // The current generation's messages not handed to the view yet (each with whether the document
  // credits it), and the bytes of the evaluations the view has not finished.
  std::vector<std::pair<MessageText, bool>> waiting;
  std::size_t flying = 0;
  // The document's own credit: the sizes of the messages not yet credited to the page, and of
  // those the document has not made room for yet (their sum: `held`).
  bool self_credit = false;
  std::deque<std::size_t> uncredited, unused;
  std::size_t held = 0;
  std::uint64_t used = 0;

  void restart() {
    waiting.clear();
    self_credit = false;
    uncredited.clear();
    unused.clear();
    held = 0;
    used = 0;
  }
  // Credits what the window lets through: everything while it holds little enough, otherwise
  // what the document made room for.
  void credit() {
    auto target = page.lock();
    std::size_t keep = held <= kWindowBytes ? 0 : unused.size();
    std::size_t bytes = 0;
    while (uncredited.size() > keep) {
      bytes += uncredited.front();
      uncredited.pop_front();
    }
    if (target && bytes > 0) target->written(bytes);
  }
  // The document has room for `total` messages since it began crediting itself.
  void room_for(std::uint64_t total) {
    if (!self_credit) {
      self_credit = true;
      return;
    }
    while (used < total && !unused.empty()) {
      held -= unused.front();
      unused.pop_front();
      ++used;
    }
    credit();
  }
};

// The bytes one evaluation carries for its page, and the outbox it came from.
struct Carried {
  std::shared_ptr<Outbox> box;
  std::weak_ptr<Page> page;
  std::size_t bytes = 0;   // credited when the view has run it
  std::size_t script = 0;  // what it weighs in flight
};

void send_waiting(const std::shared_ptr<Outbox>& box);

void evaluated(GObject* view, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Carried> carried(static_cast<Carried*>(data));
  GError* error = nullptr;
  if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error)) {
    g_object_unref(value);
  }
  if (error) g_error_free(error);
  if (auto page = carried->page.lock(); page && carried->bytes > 0) page->written(carried->bytes);
  carried->box->flying -= carried->script;
  send_waiting(carried->box);
}

// One evaluation for what waits, unless the view has not run the heavy one before it; a receiver
// that throws does not keep the messages after it from being delivered, and its error still
// reaches the page's console. The script is the one copy of a message's pieces (an answer
// written as text among them).
void send_waiting(const std::shared_ptr<Outbox>& box) {
  if (!box->view || box->waiting.empty() || box->flying >= kLightBytes) return;
  static constexpr std::string_view kOpen = "try{window.__VLKR_RECV(";
  static constexpr std::string_view kClose = ")}catch(e){setTimeout(()=>{throw e})};";
  std::size_t counted = 0;
  std::size_t total = 40;
  for (const auto& [text, own] : box->waiting) {
    total += kOpen.size() + text.size() + kClose.size();
    counted += own ? 1 : 0;
  }
  std::string script;
  script.reserve(total);
  auto carried = std::make_unique<Carried>(Carried{box, box->page, 0, 0});
  for (auto& [text, own] : box->waiting) {
    if (!own) carried->bytes += text.size();
    script += kOpen;
    script += text.head;
    script += text.body;
    script += text.tail;
    script += kClose;
  }
  if (counted > 0) script += fmt::format("window.__VLKR_TAKEN?.({});", counted);
  box->waiting.clear();
  carried->script = script.size();
  box->flying += script.size();
  webkit_web_view_evaluate_javascript(box->view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, evaluated, carried.release());
}

gboolean drain(gpointer data) {
  auto& box = *static_cast<std::shared_ptr<Outbox>*>(data);
  std::vector<std::pair<std::uint64_t, MessageText>> batch;
  {
    std::lock_guard lock(box->mu);
    batch.swap(box->queue);
    box->scheduled = false;
  }
  if (!box->view) return G_SOURCE_REMOVE;
  // Each message is weighed against the window as it arrives, in order: the messages a busy
  // page's main loop brings in one go are credited as they would have been one by one.
  std::size_t arrived = 0;
  for (auto& [generation, text] : batch) {
    if (generation != box->generation) continue;
    if (box->self_credit) {
      box->unused.push_back(text.size());
      box->held += text.size();
      if (box->uncredited.empty() && box->held <= kWindowBytes) arrived += text.size();
      else box->uncredited.push_back(text.size());
    }
    box->waiting.emplace_back(std::move(text), box->self_credit);
  }
  if (box->self_credit) {
    if (auto target = box->page.lock(); target && arrived > 0) target->written(arrived);
    box->credit();
  }
  send_waiting(box);
  return G_SOURCE_REMOVE;
}

void post(const std::shared_ptr<Outbox>& box, std::uint64_t generation, MessageText text) {
  std::lock_guard lock(box->mu);
  box->queue.emplace_back(generation, std::move(text));
  if (box->scheduled) return;
  box->scheduled = true;
  g_idle_add_full(G_PRIORITY_DEFAULT, drain, new std::shared_ptr<Outbox>(box),
                  [](gpointer p) { delete static_cast<std::shared_ptr<Outbox>*>(p); });
}

Page::SendText sender(std::shared_ptr<Outbox> box, std::uint64_t generation) {
  return [box = std::move(box), generation](MessageText text) { post(box, generation, std::move(text)); };
}

void add_user_script(WebKitUserContentManager* content, const std::string& source) {
  WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

}  // namespace

std::string page_uri(std::string_view asset_path) {
  while (asset_path.starts_with('/')) asset_path.remove_prefix(1);
  return fmt::format("{}{}", kOrigin, asset_path);
}

struct GtkWindows::Window {
  GtkWindows* host = nullptr;
  std::string label;
  GtkWidget* toplevel = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;
  std::shared_ptr<Outbox> outbox = std::make_shared<Outbox>();
  std::shared_ptr<Page> page;
  bool committed = false;
};

// The signal handlers, with access to the host's insides.
struct WindowSignals {
  using Window = GtkWindows::Window;

  static void script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto* w = static_cast<Window*>(data);
    // Only our own pages may call the core.
    if (!on_our_origin(webkit_web_view_get_uri(w->view))) return;
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    // A number is the document's credit, no message (see Outbox).
    if (jsc_value_is_number(value)) {
      const double total = jsc_value_to_double(value);
      if (total >= 0 && total < 9e15) w->outbox->room_for(static_cast<std::uint64_t>(total));
      return;
    }
    char* raw = jsc_value_is_string(value) ? jsc_value_to_string(value) : jsc_value_to_json(value, 0);
    if (!raw) return;
    std::string text(raw);
    g_free(raw);
    // A call may close this very window; the page must outlive the call.
    auto page = w->page;
    auto hub = w->host->hub_;
    if (hub && page) hub->receive(page, text);
  }

  static void load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    if (event != WEBKIT_LOAD_COMMITTED) return;
    auto* w = static_cast<Window*>(data);
    // The first document uses the page opened with the window; every later one starts afresh,
    // without the listeners and pending answers of the document it replaced.
    if (w->committed && w->host->hub_) {
      w->host->hub_->close(w->page.get());
      ++w->outbox->generation;
      w->outbox->restart();
      w->page = w->host->hub_->open(w->label, sender(w->outbox, w->outbox->generation), nullptr, Writes::Reported);
      w->outbox->page = w->page;
    }
    w->committed = true;
  }

  // The view shows only our own pages: the bridge must never be reachable from anything else.
  static gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                gpointer) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (may_show(uri)) return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }

  // The window's own close button: its page may hold unsaved text and answer for itself.
  static gboolean delete_event(GtkWidget*, GdkEvent*, gpointer data) {
    auto* w = static_cast<Window*>(data);
    return w->host->ask_page_to_close(w->label, false) ? TRUE : FALSE;
  }

  static void destroyed(GtkWidget*, gpointer data) {
    auto* w = static_cast<Window*>(data);
    w->host->forget(w);
  }

  // The page's microphone (dictation) is the one device it may have; every other request of
  // the page (camera, screen, location, notifications) is refused.
  static gboolean permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
    if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
      auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
      if (webkit_user_media_permission_is_for_audio_device(media) &&
          !webkit_user_media_permission_is_for_video_device(media)) {
        webkit_permission_request_allow(request);
        return TRUE;
      }
    }
    webkit_permission_request_deny(request);
    return TRUE;
  }

  // Files dropped on the window: WebKitGTK hands the page File objects without their paths, so
  // the host sends the dropped URIs' local paths as the event "file-drop" {paths}; the page's
  // own drop handling goes on as before.
  static void drag_data_received(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData* data, guint, guint,
                                 gpointer p) {
    auto* w = static_cast<Window*>(p);
    gchar** uris = gtk_selection_data_get_uris(data);
    if (!uris) return;
    Json paths = Json::array();
    for (gchar** u = uris; *u; ++u) {
      gchar* path = g_filename_from_uri(*u, nullptr, nullptr);
      if (path) paths.push_back(std::string(path));
      g_free(path);
    }
    g_strfreev(uris);
    if (!paths.empty() && w->host->hub_) w->host->hub_->event("file-drop", Json{{"paths", paths}}, w->label);
  }

  static void scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    static_cast<GtkWindows*>(data)->serve(request);
  }
};

GtkWindows::GtkWindows(Application& app, MainThread& main, AssetProvider assets, Hooks hooks)
    : app_(app), main_(main), assets_(std::move(assets)), hooks_(std::move(hooks)) {
  // The views' storage lives in the application folder with every other file of the program.
  std::error_code ec;
  auto dir = std::filesystem::absolute(app.handle().app_dir() / "WebKit", ec);
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", dir.c_str(), "base-cache-directory", (dir / "cache").c_str(), nullptr);
  context_ = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);

  std::string scheme(kScheme);
  webkit_web_context_register_uri_scheme(context_, scheme.c_str(), WindowSignals::scheme_request, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  // A secure origin, and one that module scripts (loaded in CORS mode) and fetches accept.
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());

  const auto& icon = app.context().default_window_icon;
  if (icon.size() == 32 * 32 * 4) {
    GBytes* bytes = g_bytes_new(icon.data(), icon.size());
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, 32, 32, 32 * 4);
    gtk_window_set_default_icon(pixbuf);
    g_object_unref(pixbuf);
    g_bytes_unref(bytes);
  }
}

GtkWindows::~GtkWindows() {
  close_all();
  g_object_unref(context_);
}

void GtkWindows::serve(void* raw) {
  auto* request = static_cast<WebKitURISchemeRequest*>(raw);
  const char* path = webkit_uri_scheme_request_get_path(request);
  ServedAsset asset = assets_(path ? path : "/");
  auto body = asset.body ? asset.body : std::make_shared<const std::string>();

  // The response streams straight from the shared decoded bytes.
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer p) { delete static_cast<std::shared_ptr<const std::string>*>(p); },
      new std::shared_ptr<const std::string>(body));
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body->size()));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(asset.status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, asset.mime.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // Only a document's policy governs the page; the panel's address is read for those alone.
  const std::string policy =
      asset.mime.starts_with("text/html") ? app_.page_policy() : app_.context().content_security_policy;
  soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

Result<void> GtkWindows::create_window(const WindowOptions& options) {
  return main_.call<void>([&] { return build_window(options); });
}

Result<void> GtkWindows::build_window(const WindowOptions& o) {
  if (closing_) return fail(kHostClosed);
  if (!hub_) return fail("the window host has no pages yet");
  if (o.label.empty()) return fail("a window needs a label");
  if (windows_.contains(o.label)) return fail(fmt::format("a window with the label \"{}\" already exists", o.label));

  auto owned = std::make_unique<Window>();
  Window* w = owned.get();
  w->host = this;
  w->label = o.label;

  w->toplevel = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* win = GTK_WINDOW(w->toplevel);
  // The widget name is the label, so the window can be told apart from outside the host too.
  gtk_widget_set_name(w->toplevel, o.label.c_str());
  gtk_window_set_title(win, o.title.c_str());
  gtk_window_set_default_size(win, static_cast<int>(o.width), static_cast<int>(o.height));
  gtk_window_set_resizable(win, o.resizable);
  if (o.min_width > 0 || o.min_height > 0) {
    GdkGeometry hints{};
    hints.min_width = static_cast<int>(o.min_width);
    hints.min_height = static_cast<int>(o.min_height);
    gtk_window_set_geometry_hints(win, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  if (o.center) gtk_window_set_position(win, GTK_WIN_POS_CENTER);

  w->content = webkit_user_content_manager_new();
  g_signal_connect(w->content, "script-message-received::velkor", G_CALLBACK(WindowSignals::script_message), w);
  webkit_user_content_manager_register_script_message_handler(w->content, "velkor");
  add_user_script(w->content, fmt::format("window.__VLKR_LABEL = {};", js_string(o.label)));
  if (o.init_script) add_user_script(w->content, *o.init_script);

  w->view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", w->content, nullptr));
  g_object_unref(w->content);  // the view keeps it
  g_signal_connect(w->view, "load-changed", G_CALLBACK(WindowSignals::load_changed), w);
  g_signal_connect(w->view, "decide-policy", G_CALLBACK(WindowSignals::decide_policy), w);
  g_signal_connect(w->view, "permission-request", G_CALLBACK(WindowSignals::permission_request), w);
  g_signal_connect(w->view, "drag-data-received", G_CALLBACK(WindowSignals::drag_data_received), w);
  webkit_settings_set_enable_media_stream(webkit_web_view_get_settings(w->view), TRUE);
  GtkWidget* menu_bar = hooks_.menu_bar ? hooks_.menu_bar(o.label, w->toplevel, GTK_WIDGET(w->view)) : nullptr;
  if (menu_bar) {
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_pack_start(GTK_BOX(box), menu_bar, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(w->view), TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(w->toplevel), box);
  } else {
    gtk_container_add(GTK_CONTAINER(w->toplevel), GTK_WIDGET(w->view));
  }
  g_signal_connect(w->toplevel, "delete-event", G_CALLBACK(WindowSignals::delete_event), w);
  g_signal_connect(w->toplevel, "destroy", G_CALLBACK(WindowSignals::destroyed), w);

  w->outbox->view = w->view;
  w->page = hub_->open(o.label, sender(w->outbox, w->outbox->generation), nullptr, Writes::Reported);
  w->outbox->page = w->page;
  windows_.emplace(o.label, std::move(owned));

  webkit_web_view_load_uri(w->view, page_uri(o.url).c_str());
  gtk_widget_show_all(w->toplevel);
  return {};
}

void GtkWindows::forget(Window* w) {
  g_signal_handlers_disconnect_by_data(w->view, w);
  g_signal_handlers_disconnect_by_data(w->content, w);
  w->outbox->view = nullptr;
  if (hub_ && w->page) hub_->close(w->page.get());
  auto it = windows_.find(w->label);
  if (it != windows_.end() && it->second.get() == w) windows_.erase(it);
  if (windows_.empty() && !closing_ && hooks_.last_window_closed) hooks_.last_window_closed();
}

void GtkWindows::close_all() {
  closing_ = true;
  std::vector<GtkWidget*> tops;
  for (auto& [label, w] : windows_) tops.push_back(w->toplevel);
  for (GtkWidget* top : tops) gtk_widget_destroy(top);
}

GtkWindows::Window* GtkWindows::find(std::string_view label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

Result<GtkWidget*> GtkWindows::toplevel(std::string_view label) {
  Window* w = find(label);
  if (!w) return fail(fmt::format("window not found: {}", label));
  return w->toplevel;
}

GtkWidget* GtkWindows::parent_of(std::string_view label) {
  Window* w = find(label);
  return w ? w->toplevel : nullptr;
}

Result<void> GtkWindows::minimize(std::string_view label) {
  return main_.call<void>([&]() -> Result<void> {
    auto top = toplevel(label);
    if (!top) return fail(top.error());
    gtk_window_iconify(GTK_WINDOW(*top));
    return {};
  });
}

Result<void> GtkWindows::toggle_maximize(std::string_view label) {
  return main_.call<void>([&]() -> Result<void> {
    auto top = toplevel(label);
    if (!top) return fail(top.error());
    GtkWindow* win = GTK_WINDOW(*top);
    if (gtk_window_is_maximized(win)) gtk_window_unmaximize(win);
    else gtk_window_maximize(win);
    return {};
  });
}

Result<void> GtkWindows::close(std::string_view label) {
  if (main_.here()) {
    // Asked from inside one of the window's own signals (its page's call): the view must not be
    // torn down under WebKit's feet, so the window goes as soon as the signal is over.
    if (closing_) return fail(kHostClosed);
    if (!find(label)) return fail(fmt::format("window not found: {}", label));
    main_.post([this, name = std::string(label)] {
      if (Window* w = find(name); w && !closing_) gtk_widget_destroy(w->toplevel);
    });
    return {};
  }
  return main_.call<void>([&]() -> Result<void> {
    auto top = toplevel(label);
    if (!top) return fail(top.error());
    gtk_widget_destroy(*top);
    return {};
  });
}

Result<bool> GtkWindows::is_maximized(std::string_view label) {
  return main_.call<bool>([&]() -> Result<bool> {
    auto top = toplevel(label);
    if (!top) return fail(top.error());
    return static_cast<bool>(gtk_window_is_maximized(GTK_WINDOW(*top)));
  });
}

Result<std::optional<std::string>> GtkWindows::read_clipboard_text() {
  return main_.call<std::optional<std::string>>([]() -> Result<std::optional<std::string>> {
    gchar* text = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
    if (!text) return std::optional<std::string>{};
    std::string out(text);
    g_free(text);
    return out;
  });
}

Result<void> GtkWindows::write_clipboard_text(const std::string& text) {
  return main_.call<void>([&]() -> Result<void> {
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text.data(), static_cast<gint>(text.size()));
    return {};
  });
}

Result<void> GtkWindows::write_clipboard_image(const std::vector<std::uint8_t>& rgba, std::uint32_t width,
                                               std::uint32_t height) {
  return main_.call<void>([&]() -> Result<void> {
    // The pixbuf copies the pixels, so the clipboard keeps its picture after this call returns.
    GBytes* bytes = g_bytes_new(rgba.data(), rgba.size());
    GdkPixbuf* picture = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(width),
                                                   static_cast<int>(height), static_cast<int>(width) * 4);
    g_bytes_unref(bytes);
    if (!picture) return fail(std::string("the picture could not be made"));
    gtk_clipboard_set_image(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), picture);
    g_object_unref(picture);
    return {};
  });
}

Result<std::optional<platform::clipboard::ImageInfo>> GtkWindows::read_clipboard_image() {
  using Info = std::optional<platform::clipboard::ImageInfo>;
  return main_.call<Info>([]() -> Result<Info> {
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    // Asking for the offered types first spares decoding a picture that is not there.
    if (!gtk_clipboard_wait_is_image_available(clipboard)) return Info{};
    GdkPixbuf* picture = gtk_clipboard_wait_for_image(clipboard);
    if (!picture) return Info{};
    platform::clipboard::ImageInfo info{
        .data_bytes = gdk_pixbuf_get_byte_length(picture),
        .width = static_cast<std::uint32_t>(gdk_pixbuf_get_width(picture)),
        .height = static_cast<std::uint32_t>(gdk_pixbuf_get_height(picture)),
    };
    g_object_unref(picture);
    return Info(info);
  });
}

Result<std::optional<platform::clipboard::Pixels>> GtkWindows::read_clipboard_pixels() {
  using Out = std::optional<platform::clipboard::Pixels>;
  return main_.call<Out>([]() -> Result<Out> {
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    if (!gtk_clipboard_wait_is_image_available(clipboard)) return Out{};
    GdkPixbuf* picture = gtk_clipboard_wait_for_image(clipboard);
    if (!picture) return Out{};
    platform::clipboard::Pixels out;
    int w = gdk_pixbuf_get_width(picture);
    int h = gdk_pixbuf_get_height(picture);
    int channels = gdk_pixbuf_get_n_channels(picture);
    int stride = gdk_pixbuf_get_rowstride(picture);
    bool alpha = gdk_pixbuf_get_has_alpha(picture);
    if (gdk_pixbuf_get_bits_per_sample(picture) != 8 || channels < 3) {
      g_object_unref(picture);
      return fail("the clipboard's picture is not 8-bit RGB");
    }
    const guchar* rows = gdk_pixbuf_read_pixels(picture);
    out.width = static_cast<std::uint32_t>(w);
    out.height = static_cast<std::uint32_t>(h);
    out.rgba.reserve(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4);
    for (int y = 0; y < h; ++y) {
      const guchar* p = rows + static_cast<std::ptrdiff_t>(y) * stride;
      for (int x = 0; x < w; ++x, p += channels) {
        out.rgba.insert(out.rgba.end(), {p[0], p[1], p[2], alpha ? p[3] : guchar{0xff}});
      }
    }
    g_object_unref(picture);
    return Out(std::move(out));
  });
}

bool GtkWindows::ask_page_to_close(std::string_view label, bool quit) {
  if (closing_ || !hub_ || !find(label) || !hub_->listens(label, kCloseRequestedEvent)) return false;
  hub_->event(kCloseRequestedEvent, Json{{"quit", quit}}, label);
  return true;
}

Result<void> GtkWindows::quit() {
  if (!hooks_.quit) return fail("quitting is not available in this window host");
  hooks_.quit();
  return {};
}

Result<void> GtkWindows::restart() {
  if (!hooks_.restart) return fail("restart is not available in this window host");
  hooks_.restart();
  return {};
}

}  // namespace velkor::host::gtk
