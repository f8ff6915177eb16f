// The desktop window host under a real X server (the test runs under
// tests/support/with-xvfb.sh): the product's start-up path with its main window, calls from the
// page through the script-message handler, answers and events back into the page, windows opened
// from other threads, the clipboard and the dialogs; and what the page draws there (drop-downs,
// the terminal's columns).
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <future>
#include <map>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "lib/application.h"
#include "platform/gtk_harness.h"
#include "host/gtk/gtk_host.h"
#include "host/page_hub.h"
#include "lib/window_host.h"
#include "support/temp_dir.h"

namespace velkor {
namespace {

namespace ui = test::gtk;
using nlohmann::json;

// Catches the answers and events meant for the probe, and passes everything else on to the
// interface's own receiver.
constexpr const char* kProbe = R"(
(() => {
  const prev = window.__VLKR_RECV;
  window.__probe = { replies: {}, events: [] };
  window.__VLKR_RECV = (m) => {
    if (m && m.t === 'reply' && m.id >= 4000) window.__probe.replies[m.id] = m;
    else if (m && m.t === 'event' && m.event === 'gtk-probe') window.__probe.events.push(m.payload);
    else if (prev) prev(m);
  };
  return 'ready';
})()
)";

std::optional<std::string> setting_in_db(const std::filesystem::path& db, const std::string& key) {
  sqlite3* conn = nullptr;
  std::optional<std::string> out;
  if (sqlite3_open_v2(db.c_str(), &conn, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(conn, "SELECT value FROM settings WHERE key = ?1", -1, &stmt, nullptr) == SQLITE_OK) {
      sqlite3_bind_text(stmt, 1, key.c_str(), -1, SQLITE_TRANSIENT);
      if (sqlite3_step(stmt) == SQLITE_ROW) out = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
      sqlite3_finalize(stmt);
    }
  }
  sqlite3_close(conn);
  return out;
}

class DesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ui::display_ready()) << "no display: this test runs under tests/support/with-xvfb.sh";
    xdg_ = std::make_unique<test::ScopedEnv>("XDG_CONFIG_HOME", tmp_.path().c_str());
    auto app = Application::start({"velkor"});
    ASSERT_TRUE(app) << app.error().text;
    app_ = std::move(*app);
    auto desktop = host::gtk::Desktop::open(*app_, assets_ ? assets_ : host::gtk::embedded_assets());
    ASSERT_TRUE(desktop) << desktop.error();
    desktop_ = std::move(*desktop);
  }

  // The program's exit path.
  void TearDown() override {
    if (desktop_) desktop_->shut_down();
    if (app_) app_->exit();
    desktop_.reset();
    app_.reset();
  }

  WebKitWebView* loaded(std::string_view label) {
    WebKitWebView* view = nullptr;
    EXPECT_TRUE(ui::pump_until([&] { return (view = ui::view_of(label)) != nullptr; })) << label;
    if (view) {
      EXPECT_TRUE(ui::wait_loaded(view)) << label;
    }
    return view;
  }

  WebKitWebView* probed(std::string_view label) {
    WebKitWebView* view = loaded(label);
    if (view) {
      EXPECT_EQ(ui::eval(view, kProbe), "ready");
    }
    return view;
  }

  // The page calls the core, exactly as the interface's bridge client does.
  static void invoke(WebKitWebView* view, int id, const std::string& cmd, const json& args) {
    json message{{"t", "invoke"}, {"id", id}, {"cmd", cmd}, {"args", args}};
    ui::eval(view, "window.webkit.messageHandlers.velkor.postMessage(" + json(message.dump()).dump() + ")");
  }

  static json reply(WebKitWebView* view, int id) {
    std::string script = "JSON.stringify(window.__probe.replies[" + std::to_string(id) + "] ?? null)";
    std::string text;
    EXPECT_TRUE(ui::pump_until([&] { return (text = ui::eval(view, script)) != "null"; })) << "no reply " << id;
    return json::parse(text, nullptr, false);
  }

  // Has the page listen to "gtk-probe" events (call `id`); whether it was answered ok.
  bool listen_to_probe(WebKitWebView* view, int id) {
    invoke(view, id, "plugin:event|listen", {{"event", "gtk-probe"}, {"target", {{"kind", "Any"}}}, {"handler", 1}});
    return reply(view, id)["ok"] == true;
  }

  static int event_count(WebKitWebView* view) {
    return std::atoi(ui::eval(view, "String(window.__probe.events.length)").c_str());
  }

  static json events(WebKitWebView* view) {
    return json::parse(ui::eval(view, "JSON.stringify(window.__probe.events)"));
  }

  // Runs `work` on a thread of its own while this thread keeps the loop going, as a plug-in
  // command on the runtime does.
  template <class F>
  auto off_main(F work) -> decltype(work()) {
    std::packaged_task<decltype(work())()> task(std::move(work));
    auto answer = task.get_future();
    std::thread worker(std::move(task));
    EXPECT_TRUE(ui::pump_until([&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    worker.join();
    return answer.get();
  }

  // Ends the loop through its own way out: run() returns once the last window is gone.
  void close_and_run(std::initializer_list<std::string_view> labels) {
    for (auto label : labels) ASSERT_TRUE(desktop_->windows().close(label)) << label;
    desktop_->run();
  }

  test::TempDir tmp_;
  std::unique_ptr<test::ScopedEnv> xdg_;
  host::gtk::AssetProvider assets_;
  std::unique_ptr<Application> app_;
  std::unique_ptr<host::gtk::Desktop> desktop_;
};

TEST_F(DesktopTest, MainWindowCarriesCallsToTheCoreAndAnswersIntoThePage) {
  WebKitWebView* view = probed("main");
  ASSERT_TRUE(view);
  GtkWindow* window = ui::window_of("main");
  EXPECT_STREQ(gtk_window_get_title(window), "Tarnix");
  EXPECT_EQ(ui::eval(view, "window.__VLKR_LABEL"), "main");
  EXPECT_EQ(ui::eval(view, "location.origin + location.pathname"), "velkor://app/index.html");

  invoke(view, 4242, "save_setting", {{"key", "gtkProbe"}, {"value", "ok"}});
  json saved = reply(view, 4242);
  EXPECT_EQ(saved["t"], "reply");
  EXPECT_EQ(saved["id"], 4242);
  EXPECT_EQ(saved["ok"], true) << saved.dump();
  EXPECT_EQ(setting_in_db(tmp_ / "Velkor/velkor.db", "gtkProbe"), "ok");

  invoke(view, 4243, "get_setting", {{"key", "gtkProbe"}});
  EXPECT_EQ(reply(view, 4243)["value"], "ok");
  // A failure comes back as a rejected call with the core's text.
  invoke(view, 4244, "no_such_command", json::object());
  json failed = reply(view, 4244);
  EXPECT_EQ(failed["ok"], false);
  EXPECT_TRUE(failed["error"].is_string() && !failed["error"].get<std::string>().empty()) << failed.dump();

  // The page's content security policy arrived with it: an inserted inline script never runs.
  ui::eval(view,
           "const s = document.createElement('script'); s.textContent = 'window.__inline = 1';"
           "document.documentElement.appendChild(s); 'added'");
  ui::pump(std::chrono::milliseconds(100));
  EXPECT_EQ(ui::eval(view, "String(window.__inline)"), "undefined");

  auto shot = std::filesystem::path(VELKOR_ARTIFACTS) / "window.png";
  std::filesystem::remove(shot);
  EXPECT_TRUE(ui::save_snapshot(view, shot));
  EXPECT_GT(std::filesystem::file_size(shot), 0u);

  close_and_run({"main"});
  EXPECT_EQ(ui::window_of("main"), nullptr);
}

TEST_F(DesktopTest, MainWindowOpensAtItsSizeAndStopsAtItsMinimum) {
  GtkWindow* window = nullptr;
  ASSERT_TRUE(ui::pump_until([&] { return (window = ui::window_of("main")) != nullptr; }));
  int w = 0, h = 0;
  ASSERT_TRUE(ui::pump_until([&] {
    gtk_window_get_size(window, &w, &h);
    return gtk_widget_get_mapped(GTK_WIDGET(window)) && w == 1280 && h == 800;
  })) << w
      << "x" << h;
  gtk_window_resize(window, 400, 300);
  ui::pump(std::chrono::milliseconds(200));
  gtk_window_get_size(window, &w, &h);
  EXPECT_EQ(w, 800);
  EXPECT_EQ(h, 600);
  close_and_run({"main"});
}

TEST_F(DesktopTest, WindowsOpenedFromAnotherThreadGetTheirLabelTheirFolderAndTheirEvents) {
  WebKitWebView* main_view = probed("main");
  ASSERT_TRUE(main_view);
  const std::string label = "velkor-1700000000000";
  const std::string folder = "/tmp/with \"quotes\" and \\ back";
  host::WindowOptions options{
      .label = label,
      .url = "/?cwd=%2Ftmp",
      .title = "Velkor",
      .width = 900,
      .height = 700,
      .init_script = "globalThis.__VLKR_OPEN_CWD = " + json(folder).dump() + ";",
  };
  auto [created, again] = off_main([&] {
    auto first = desktop_->windows().create_window(options);
    return std::pair(first, desktop_->windows().create_window(options));
  });
  ASSERT_TRUE(created) << created.error();
  EXPECT_FALSE(again) << "a second window with the same label";

  WebKitWebView* other = probed(label);
  ASSERT_TRUE(other);
  EXPECT_EQ(ui::eval(other, "window.__VLKR_LABEL"), label);
  EXPECT_EQ(ui::eval(other, "window.__VLKR_OPEN_CWD"), folder);
  EXPECT_EQ(ui::eval(other, "location.search"), "?cwd=%2Ftmp");
  EXPECT_EQ(ui::eval(main_view, "String(window.__VLKR_OPEN_CWD)"), "undefined");

  // Both pages listen; events emitted on a worker thread reach them through the main loop.
  for (auto* view : {main_view, other}) {
    EXPECT_TRUE(listen_to_probe(view, 4300));
  }
  off_main([&] {
    app_->handle().emit("gtk-probe", json{{"n", 1}});
    app_->handle().emit_to(label, "gtk-probe", json{{"n", 2}});
    return 0;
  });
  ASSERT_TRUE(ui::pump_until([&] { return events(other).size() == 2; })) << events(other).dump();
  ASSERT_TRUE(ui::pump_until([&] { return events(main_view).size() >= 1; }));
  ui::pump(std::chrono::milliseconds(100));
  EXPECT_EQ(events(other), json::parse(R"([{"n":1},{"n":2}])"));
  EXPECT_EQ(events(main_view), json::parse(R"([{"n":1}])"));

  // Window operations answer for windows that exist and refuse the others.
  auto [maximized, unknown_close, unknown_min] = off_main([&] {
    return std::tuple(desktop_->windows().is_maximized(label), desktop_->windows().close("velkor-404"),
                      desktop_->windows().minimize("velkor-404"));
  });
  ASSERT_TRUE(maximized);
  EXPECT_FALSE(*maximized);
  EXPECT_FALSE(unknown_close);
  EXPECT_FALSE(unknown_min);

  // Closing one of two windows leaves the loop running with the other.
  ASSERT_TRUE(off_main([&] { return desktop_->windows().close(label); }));
  EXPECT_EQ(ui::view_of(label), nullptr);
  invoke(main_view, 4301, "get_setting", {{"key", "missing"}});
  EXPECT_EQ(reply(main_view, 4301)["ok"], true);
  close_and_run({"main"});
}

// The window's page credits itself: a flood it has no room for waits in its producer once the
// window's 8 MiB and the hub's high mark are on their way, and goes on, whole and in order, once
// the page has room again. The page's credit is held by catching the scripts' counts.
TEST_F(DesktopTest, AFloodWaitsWhileTheWindowsPageHasNoRoomAndGoesOnWhenItHas) {
  WebKitWebView* view = probed("main");
  ASSERT_TRUE(view);
  ASSERT_TRUE(listen_to_probe(view, 4600));
  ASSERT_EQ(ui::eval(view, R"((() => {
    window.__held = [];
    const taken = window.__VLKR_TAKEN;
    window.__release = () => {
      window.__VLKR_TAKEN = taken;
      window.__held.splice(0).forEach((n) => taken(n));
      return "released";
    };
    window.__VLKR_TAKEN = (n) => window.__held.push(n);
    return typeof taken;
  })())"),
            "function");

  constexpr int kEvents = 64;
  const std::string piece(256 * 1024, 'x');
  std::atomic<int> sent{0};
  std::atomic<bool> stop{false};
  std::thread producer([&] {
    for (int i = 0; i < kEvents && !stop; i++) {
      while (!stop && !desktop_->pages().wait_for_room("gtk-probe", std::chrono::milliseconds(100))) {
      }
      app_->handle().emit("gtk-probe", json{{"n", i}, {"text", piece}});
      sent = i + 1;
    }
  });
  struct Joined {
    std::atomic<bool>& stop;
    std::thread& thread;
    ~Joined() {
      stop = true;
      if (thread.joinable()) thread.join();
    }
  } joined{stop, producer};
  const auto count = [&] { return event_count(view); };
  // 8 MiB the page has not made room for plus the hub's 1 MiB mark, and one event over it.
  ASSERT_TRUE(ui::pump_until([&] { return sent >= 34; }, std::chrono::seconds(30))) << sent;
  ui::pump(std::chrono::milliseconds(1500));
  EXPECT_LE(sent.load(), 38) << "the producer went on while the page had no room";
  EXPECT_GE(count(), 32);
  EXPECT_LT(sent.load(), kEvents);

  EXPECT_EQ(ui::eval(view, "window.__release()"), "released");
  const bool all = ui::pump_until([&] { return count() == kEvents; }, std::chrono::seconds(30));
  ASSERT_TRUE(all) << count();
  EXPECT_EQ(
      ui::eval(view,
               "window.__probe.events.every((e, i) => e.n === i && e.text.length === 262144) ? 'in order' : 'no'"),
      "in order");
  close_and_run({"main"});
}

// Messages a busy main loop brings to the window in one go are weighed against its 8 MiB one by
// one: those within it count as taken on arrival, though the last of the same go is over it.
TEST_F(DesktopTest, TheWindowsCreditWeighsMessagesThatArriveTogetherOneByOne) {
  WebKitWebView* view = probed("main");
  ASSERT_TRUE(view);
  ASSERT_TRUE(listen_to_probe(view, 4700));
  ASSERT_EQ(ui::eval(view, "window.__VLKR_TAKEN = () => {}; 'held'"), "held");

  // 33 events of 256 KiB sent while the loop is not running reach it together: a little over the
  // window, so one or two wait for the page's room, well under the hub's 1 MiB mark.
  constexpr int kEvents = 33;
  const std::string piece(256 * 1024, 'x');
  std::thread sender([&] {
    for (int i = 0; i < kEvents; i++) app_->handle().emit("gtk-probe", json{{"n", i}, {"text", piece}});
  });
  sender.join();
  const auto count = [&] { return event_count(view); };
  ASSERT_TRUE(ui::pump_until([&] { return count() == kEvents; }, std::chrono::seconds(30))) << count();
  EXPECT_TRUE(desktop_->pages().wait_for_room("gtk-probe", std::chrono::milliseconds(0)));
  close_and_run({"main"});
}

// A reload is a new document: what the old one listened to does not reach it.
TEST_F(DesktopTest, AReloadedPageStartsWithoutTheOldDocumentsListeners) {
  WebKitWebView* view = probed("main");
  ASSERT_TRUE(view);
  ASSERT_TRUE(listen_to_probe(view, 4500));

  ui::eval(view, "location.reload(); 'reloading'");
  ASSERT_TRUE(ui::pump_until([&] { return ui::eval(view, "typeof window.__probe") == "undefined"; }));
  ASSERT_TRUE(ui::wait_loaded(view));
  ASSERT_EQ(ui::eval(view, kProbe), "ready");
  EXPECT_EQ(ui::eval(view, "window.__VLKR_LABEL"), "main");

  off_main([&] {
    app_->handle().emit("gtk-probe", json{{"n", 1}});
    return 0;
  });
  // Answers keep their order, so once this one is in, a wrongly routed event would be too.
  invoke(view, 4501, "get_setting", {{"key", "missing"}});
  EXPECT_EQ(reply(view, 4501)["ok"], true);
  EXPECT_EQ(events(view), json::array());
  EXPECT_EQ(desktop_->pages().labels(), std::vector<std::string>{"main"});
  close_and_run({"main"});
}

// The contrast of two sRGB colours (0xRRGGBB) as WCAG reckons it.
double contrast(std::uint32_t a, std::uint32_t b) {
  auto luminance = [](std::uint32_t rgb) {
    auto channel = [](std::uint32_t c) {
      double v = c / 255.0;
      return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel((rgb >> 16) & 255) + 0.7152 * channel((rgb >> 8) & 255) + 0.0722 * channel(rgb & 255);
  };
  double la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// "rgb(1, 2, 3)" or "rgba(1, 2, 3, 1)" as 0xRRGGBB.
std::uint32_t css_rgb(const std::string& text) {
  unsigned r = 0, g = 0, b = 0;
  if (std::sscanf(text.c_str(), "rgb%*[a](%u, %u, %u", &r, &g, &b) != 3)
    std::sscanf(text.c_str(), "rgb(%u, %u, %u", &r, &g, &b);
  return (r << 16) | (g << 8) | b;
}

// A drop-down as the window draws it, in the dark and the light theme: its text is readable on
// its own ground, both in its computed colours and in the pixels on the screen (WebKitGTK's own
// drawing ignores a page's colours).
TEST_F(DesktopTest, DropDownsAreReadableInTheDarkAndTheLightTheme) {
  WebKitWebView* view = probed("main");
  ASSERT_TRUE(view);
  int id = 4600;
  for (std::string theme : {"dark", "light"}) {
    SCOPED_TRACE(theme);
    invoke(view, ++id, "save_setting", {{"key", "themeMode"}, {"value", theme}});
    ASSERT_EQ(reply(view, id)["ok"], true);
    ui::eval(view, "location.reload(); 'reloading'");
    ASSERT_TRUE(ui::pump_until([&] { return ui::eval(view, "typeof window.__probe") == "undefined"; }));
    ASSERT_TRUE(ui::wait_loaded(view));
    ASSERT_EQ(ui::eval(view, kProbe), "ready");
    ASSERT_TRUE(
        ui::pump_until([&] { return ui::eval(view, "String(document.documentElement.dataset.themeType)") == theme; }));
    // The search panel's scope picker: one click on the activity bar shows it.
    ASSERT_TRUE(ui::pump_until([&] {
      return ui::eval(
                 view,
                 "(() => { const s = document.querySelector('[data-testid=search-panel] select');"
                 " if (s && s.getBoundingClientRect().width > 0) return 'shown';"
                 " const b = document.querySelector('[data-testid=activity-bar] [data-panel=search]');"
                 " if (b && !window.__askedSearch) { window.__askedSearch = true; b.click(); } return 'asked'; })()") ==
             "shown";
    }));
    ui::pump(std::chrono::milliseconds(400));
    json box = json::parse(ui::eval(
        view,
        "(() => { const s = document.querySelector('[data-testid=search-panel] select');"
        " const r = s.getBoundingClientRect(); const c = getComputedStyle(s);"
        " return JSON.stringify({x: r.x, y: r.y, w: r.width, h: r.height, width: innerWidth,"
        " color: c.color, background: c.backgroundColor, text: s.selectedOptions[0]?.textContent ?? ''}); })()"));
    ASSERT_FALSE(box["text"].get<std::string>().empty()) << box.dump();
    EXPECT_GE(contrast(css_rgb(box["color"]), css_rgb(box["background"])), 4.5) << box.dump();

    // The pixels are read again until the text stands out or ten seconds have passed: on a busy
    // machine the window may not have drawn the reloaded page's last frame yet.
    std::uint32_t ground = 0;
    double best = 1;
    bool pictured = false, fits = false;
    (void)ui::pump_until(
        [&] {
          auto shot = ui::take_picture(view);
          pictured = static_cast<bool>(shot);
          if (!shot) return true;
          const double scale = shot->width / box["width"].get<double>();
          // Inside the border, left of the arrow: the ground is its most common colour, the text
          // the colour that stands out most from it.
          const int x0 = static_cast<int>((box["x"].get<double>() + 3) * scale),
                    x1 = static_cast<int>((box["x"].get<double>() + box["w"].get<double>() - 26) * scale);
          const int y0 = static_cast<int>((box["y"].get<double>() + 3) * scale),
                    y1 = static_cast<int>((box["y"].get<double>() + box["h"].get<double>() - 3) * scale);
          fits = x0 < x1 && y0 < y1 && x1 <= shot->width && y1 <= shot->height;
          if (!fits) return true;
          std::map<std::uint32_t, int> seen;
          for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) ++seen[shot->at(x, y)];
          ground =
              std::max_element(seen.begin(), seen.end(), [](auto& a, auto& b) { return a.second < b.second; })->first;
          best = 1;
          for (auto& [colour, n] : seen) best = std::max(best, contrast(colour, ground));
          if (best >= 4.5) return true;
          ui::pump(std::chrono::milliseconds(200));
          return false;
        },
        std::chrono::seconds(10));
    ASSERT_TRUE(pictured);
    ASSERT_TRUE(fits) << box.dump();
    ui::save_snapshot(view, std::filesystem::path(VELKOR_ARTIFACTS) / ("select-" + theme + ".png"));
    EXPECT_GE(best, 4.5) << "ground " << std::hex << ground << " " << box.dump();
  }
  close_and_run({"main"});
}

// The window's own fonts and sizes: at each width the terminal's last column ends inside its
// pane, where the fit put it, rather than under the pane's edge.
TEST_F(DesktopTest, TheTerminalsLastColumnEndsInsideItsPaneAtEveryWidth) {
  WebKitWebView* view = probed("main");
  ASSERT_TRUE(view);
  GtkWindow* window = ui::window_of("main");
  const std::string measure =
      "(() => { const t = window.__VLKR_TERMINALS__; const [id, term] = t ? [...t][0] ?? [] : [];"
      " if (!term) return 'none'; const pane = document.querySelector(`[data-terminal-id=\"${id}\"]`);"
      " const screen = pane?.querySelector('.xterm-screen')?.getBoundingClientRect();"
      " if (!screen || screen.width === 0) return 'none';"
      " return JSON.stringify({cols: term.cols, width: innerWidth, last: screen.left + screen.width,"
      " right: pane.getBoundingClientRect().right}); })()";
  for (int width : {1280, 1199, 1111, 1037, 960}) {
    SCOPED_TRACE(width);
    gtk_window_resize(window, width, 800);
    std::string was, now;
    // The fit's last try is 500 ms after the last size change: the same answer for 1.5 s.
    int same = 0;
    ASSERT_TRUE(ui::pump_until([&] {
      ui::pump(std::chrono::milliseconds(250));
      now = ui::eval(view, measure);
      same = now != "none" && now == was ? same + 1 : 0;
      was = now;
      return same >= 6 && json::parse(now)["width"] == width;
    })) << now;
    json m = json::parse(now);
    ui::save_snapshot(view, std::filesystem::path(VELKOR_ARTIFACTS) / ("terminal-" + std::to_string(width) + ".png"));
    EXPECT_LE(m["last"].get<double>(), m["right"].get<double>() + 0.01) << now;
  }
  close_and_run({"main"});
}

TEST_F(DesktopTest, ClipboardFromAnyThread) {
  ASSERT_TRUE(loaded("main"));
  const std::string text = "grüße\nline two";
  auto [written, read] = off_main([&] {
    auto w = desktop_->windows().write_clipboard_text(text);
    return std::pair(w, desktop_->windows().read_clipboard_text());
  });
  ASSERT_TRUE(written) << written.error();
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, std::optional<std::string>(text));
  close_and_run({"main"});
}

// A dialog runs its own loop until it is answered, so the test answers it from inside that loop:
// while the object lives, a timer hands every visible toplevel that `pick` accepts to `act`. A
// file chooser ignores a button pressed before it has read its folder, so it is pressed again
// until the dialog goes.
class Answerer {
 public:
  Answerer(std::function<bool(GtkWindow*)> pick, std::function<void(GtkWindow*)> act)
      : watch_{std::move(pick), std::move(act)} {
    id_ = g_timeout_add(
        100,
        [](gpointer data) -> gboolean {
          auto* watch = static_cast<Watch*>(data);
          if (GtkWindow* found = ui::find_toplevel(watch->pick)) watch->act(found);
          return G_SOURCE_CONTINUE;
        },
        &watch_);
  }
  ~Answerer() { g_source_remove(id_); }
  Answerer(const Answerer&) = delete;
  Answerer& operator=(const Answerer&) = delete;

 private:
  struct Watch {
    std::function<bool(GtkWindow*)> pick;
    std::function<void(GtkWindow*)> act;
  } watch_;
  guint id_ = 0;
};

// Presses the message box's button with this text; an empty text closes the box without one.
Answerer press_when_shown(std::string text) {
  return Answerer([](GtkWindow* w) { return GTK_IS_MESSAGE_DIALOG(w); },
                  [text](GtkWindow* box) {
                    for (int response : {GTK_RESPONSE_OK, GTK_RESPONSE_CANCEL}) {
                      GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(box), response);
                      if (!text.empty() && button && text == gtk_button_get_label(GTK_BUTTON(button))) {
                        gtk_button_clicked(GTK_BUTTON(button));
                        return;
                      }
                    }
                    // No such button (or none asked for): the box is closed instead.
                    gtk_dialog_response(GTK_DIALOG(box), GTK_RESPONSE_DELETE_EVENT);
                  });
}

template <class T>
T settle(std::future<T>& pending) {
  EXPECT_TRUE(ui::pump_until([&] { return pending.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
  return pending.get();
}

TEST_F(DesktopTest, MessageBoxAnswersWithTheLabelOfThePressedButton) {
  ASSERT_TRUE(loaded("main"));
  struct Case {
    std::optional<std::string> ok, cancel;
    std::string press;  // empty: the box is closed without a button
    std::string answer;
  };
  const std::vector<Case> cases = {
      {"Sure", "Nope", "Sure", "Sure"},         {"Sure", "Nope", "Nope", "Nope"},
      {std::nullopt, std::nullopt, "OK", "OK"}, {std::nullopt, "Keep", "Keep", "Keep"},
      {"Delete", "Keep", "", "Keep"},           {std::nullopt, std::nullopt, "", "Cancel"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.press + " -> " + c.answer);
    host::MessageDialogOptions options{.message = "Remove the folder?",
                                       .title = "Velkor",
                                       .kind = "warning",
                                       .ok_label = c.ok,
                                       .cancel_label = c.cancel};
    auto answerer = press_when_shown(c.press);
    auto pending = std::async(std::launch::async, [&] { return desktop_->windows().message_dialog("main", options); });
    auto answer = settle(pending);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, c.answer);
  }
  close_and_run({"main"});
}

TEST_F(DesktopTest, FileDialogsAnswerTheChosenPathOrNothing) {
  ASSERT_TRUE(loaded("main"));
  auto answer_chooser = [](int response) {
    return Answerer([](GtkWindow* w) { return GTK_IS_FILE_CHOOSER_DIALOG(w); },
                    [response](GtkWindow* w) {
                      gtk_button_clicked(GTK_BUTTON(gtk_dialog_get_widget_for_response(GTK_DIALOG(w), response)));
                    });
  };

  // Saving starts in the default path's folder with its name filled in.
  auto target = tmp_ / "export.md";
  auto save = std::async(std::launch::async, [&] {
    return desktop_->windows().save_dialog("main", {.title = "Export", .default_path = target.string()});
  });
  std::expected<std::optional<std::string>, std::string> saved;
  {
    auto answerer = answer_chooser(GTK_RESPONSE_ACCEPT);
    saved = settle(save);
  }
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(*saved, std::optional<std::string>(target.string()));

  auto open = std::async(std::launch::async, [&] {
    return desktop_->windows().open_dialog("main", {.default_path = tmp_.path().string(), .directory = true});
  });
  auto answerer = answer_chooser(GTK_RESPONSE_CANCEL);
  auto opened = settle(open);
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(*opened, std::nullopt);
  close_and_run({"main"});
}

// A stop signal while a dialog shows: the dialog's own loop ends, its caller hears that the
// host is going, and the program's loop ends too.
TEST_F(DesktopTest, QuitEndsTheLoopEvenWithADialogOpen) {
  ASSERT_TRUE(loaded("main"));
  Answerer quitter([](GtkWindow* w) { return GTK_IS_MESSAGE_DIALOG(w); }, [this](GtkWindow*) { desktop_->quit(); });
  auto pending = std::async(std::launch::async, [&] {
    return desktop_->windows().message_dialog("main", {.message = "Still there?", .cancel_label = "No"});
  });
  auto answer = settle(pending);
  EXPECT_FALSE(answer);
  desktop_->run();  // returns: the loop was asked to end
  EXPECT_FALSE(desktop_->restart_requested());
}

// The window's close button and the menu's Quit ask the interface first: with unsaved text in
// the editor its question shows and Cancel keeps the window and the text; Don't Save lets it go.
// Without unsaved text the window closes at once.
TEST_F(DesktopTest, CloseAndQuitAskThePageWhileTheEditorHoldsUnsavedText) {
  WebKitWebView* view = loaded("main");
  ASSERT_TRUE(view);
  ASSERT_TRUE(ui::pump_until([&] { return desktop_->pages().listens("main", host::kCloseRequestedEvent); }));
  auto file = tmp_ / "notes.txt";
  { std::ofstream(file) << "hello\n"; }
  ui::eval(view, "window.__VLKR_EDITOR__.editFile(" + json(file.string()).dump() + "); 'opening'");
  ASSERT_TRUE(ui::pump_until([&] { return ui::eval(view, "!!document.querySelector('.cm-line')") == "true"; }));
  // Typed as the view takes text: an insertion into the focused editor, which CodeMirror reads.
  ui::eval(view, R"(
    const content = document.querySelector('.cm-content');
    content.focus();
    getSelection().collapse(document.querySelector('.cm-line').firstChild, 0);
    document.execCommand('insertText', false, 'X');
    'typed')");
  ASSERT_TRUE(ui::pump_until(
      [&] { return ui::eval(view, "!!document.querySelector('[data-testid=modified-mark]')") == "true"; }));

  const std::string asked = "document.querySelector('[data-testid=question-dialog]')?.getAttribute('aria-label') ?? ''";
  const auto answer = [&](const char* choice) {
    ui::eval(view, std::string("document.querySelector('[data-testid=question-dialog] [data-choice=") + choice +
                       "]').click(); 'answered'");
  };
  gtk_window_close(ui::window_of("main"));
  ASSERT_TRUE(ui::pump_until([&] { return ui::eval(view, asked) == "Save changes to notes.txt?"; }));
  answer("cancel");
  ASSERT_TRUE(ui::pump_until([&] { return ui::eval(view, asked).empty(); }));
  ui::pump(std::chrono::milliseconds(300));
  ASSERT_NE(ui::window_of("main"), nullptr) << "Cancel keeps the window";
  EXPECT_EQ(ui::eval(view, "document.querySelector('.cm-line').textContent"), "Xhello");

  // Quit from the menu asks once too, and Cancel keeps the program running.
  GtkWidget* box = gtk_bin_get_child(GTK_BIN(ui::window_of("main")));
  GList* kids = gtk_container_get_children(GTK_CONTAINER(box));
  GtkWidget* bar = GTK_WIDGET(kids->data);
  g_list_free(kids);
  ASSERT_TRUE(GTK_IS_MENU_BAR(bar));
  GList* titles = gtk_container_get_children(GTK_CONTAINER(bar));
  GtkWidget* app_menu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(titles->data));
  g_list_free(titles);
  GList* items = gtk_container_get_children(GTK_CONTAINER(app_menu));
  GtkWidget* quit = GTK_WIDGET(g_list_last(items)->data);
  g_list_free(items);
  gtk_menu_item_activate(GTK_MENU_ITEM(quit));
  ASSERT_TRUE(ui::pump_until([&] { return ui::eval(view, asked) == "Save changes to notes.txt?"; }));
  answer("cancel");
  ASSERT_TRUE(ui::pump_until([&] { return ui::eval(view, asked).empty(); }));
  ui::pump(std::chrono::milliseconds(300));
  ASSERT_NE(ui::window_of("main"), nullptr) << "Cancel keeps the program";

  gtk_window_close(ui::window_of("main"));
  ASSERT_TRUE(ui::pump_until([&] { return !ui::eval(view, asked).empty(); }));
  answer("discard");
  desktop_->run();  // returns once the page has closed its window, the last one
  EXPECT_EQ(ui::window_of("main"), nullptr);
  std::ifstream in(file);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "hello\n") << "Don't Save writes nothing";
}

// The page asks for a restart: its answer arrives, then the loop ends asking for a new start
// (the program then takes its exit path and starts itself again).
TEST_F(DesktopTest, RestartFromThePageEndsTheLoopForANewStart) {
  WebKitWebView* view = probed("main");
  ASSERT_TRUE(view);
  invoke(view, 4400, "plugin:process|restart", json::object());
  desktop_->run();
  EXPECT_TRUE(desktop_->restart_requested());
}

// The scheme handler itself, with pages of the test's own: the path reaches the provider, the
// MIME type and the security policy reach the view.
class ServingTest : public DesktopTest {
 protected:
  void SetUp() override {
    assets_ = [this](std::string_view path) {
      requested_.emplace_back(path);
      if (path == "/assets/main.js") {
        return host::gtk::ServedAsset{200, "text/javascript",
                                      std::make_shared<const std::string>("window.__module = 'ran';")};
      }
      return host::gtk::ServedAsset{
          200, "text/html",
          std::make_shared<const std::string>("<!doctype html><html><head><script type=\"module\" crossorigin "
                                              "src=\"/assets/main.js\"></script></head><body>"
                                              "<script>window.__inline = 1</script></body></html>")};
    };
    DesktopTest::SetUp();
  }
  std::vector<std::string> requested_;
};

TEST_F(ServingTest, ModuleScriptsOfOurOriginRunAndInlineScriptsDoNot) {
  WebKitWebView* view = loaded("main");
  ASSERT_TRUE(view);
  ASSERT_TRUE(ui::pump_until([&] { return ui::eval(view, "String(window.__module)") == "ran"; }));
  EXPECT_EQ(ui::eval(view, "String(window.__inline)"), "undefined");
  EXPECT_EQ(ui::eval(view, "document.contentType"), "text/html");

  EXPECT_EQ(ui::eval(view, "typeof window.webkit.messageHandlers.velkor.postMessage"), "function");
  // One origin of its own, with the storage and the secure-context features the interface uses.
  EXPECT_EQ(ui::eval(view, "location.origin"), "velkor://app");
  EXPECT_EQ(ui::eval(view, "localStorage.setItem('k', 'v'); localStorage.getItem('k')"), "v");
  EXPECT_EQ(ui::eval(view, "String(window.isSecureContext && typeof crypto.subtle)"), "object");
  EXPECT_NE(std::find(requested_.begin(), requested_.end(), "/index.html"), requested_.end());
  EXPECT_NE(std::find(requested_.begin(), requested_.end(), "/assets/main.js"), requested_.end());

  // The view stays on our origin: a page cannot take the window (and its bridge) elsewhere.
  ui::eval(view, "location.href = 'https://example.invalid/'; 'went'");
  ui::pump(std::chrono::milliseconds(200));
  EXPECT_EQ(ui::eval(view, "location.origin"), "velkor://app");
  close_and_run({"main"});
}

}  // namespace
}  // namespace velkor
