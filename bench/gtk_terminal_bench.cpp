// A 10 MB flood through a terminal pane of the product's own window: WebKitGTK, the page's
// messages carried by evaluated scripts, under a real X server (run it under `tests/support/with-xvfb.sh`).
// `cat` of a 10 MB file in the main window's terminal, timed in the page from the input until
// the prompt is back below the file's last line, against a second widget of the pane's class
// and options in the same kind of window writing the same text directly (no core, no bridge).
// Each round opens a fresh application and window per side, the two sides taking turns, and
// prints their ratio; the medians follow. Beside the times: how often the pane's screen was drawn
// and the longest wait between two frames while it drained.
// Then a keystroke's echo, as tests/e2e/bench_terminal.mjs measures it in Chromium: "x" typed
// into the pane's shell as a GDK key event given to the window (the path X's own key events
// take from GTK into WebKit), 30 keys 60 ms apart after 5 uncounted, each from its keydown's
// time stamp in the page until the frame that drew the echo is done; blink on and off, idle and
// while a second pane of the tab floods, each beside the reference: a widget of the pane's
// class over the pane writing each key straight back, in the same window. Beside each echo
// figure: when the key's input left the widget, when the first message reached the page after
// it, whether the page ran a frame before the echo was parsed, and what in the document changed
// between the key and the draw; beside each flood round, the page's timeline of scripts, parse
// tasks (with what each parsed) and frames (from the frame's callbacks to the next task).
//
//   tests/support/with-xvfb.sh -screen 1920x1080x24 velkor_gtk_terminal_bench [rounds] [flood|echo]
#include <fmt/core.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "bench/bench_timing.h"
#include "host/gtk/gtk_host.h"
#include "lib/application.h"
#include "platform/gtk_harness.h"
#include "support/temp_dir.h"

namespace velkor {
namespace {

namespace ui = test::gtk;
using bench::must;

constexpr std::size_t kTotal = 10 * 1000 * 1000;
constexpr const char* kEnd = "BENCH-END";

// The same 10 MB as the browser benchmark's (tests/e2e/terminal_flood.mjs): numbered lines of
// 79 characters. The page builds its own copy with the same script for the direct side.
constexpr const char* kPayloadScript = R"(
(() => {
  const line = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-_=+!@#$%^&*()[]";
  const lines = [];
  let size = 0;
  for (let i = 0; size < TOTAL; i++) {
    const l = `${String(i).padStart(8, "0")} ${line.slice(0, 70)}\n`;
    lines.push(l);
    size += l.length;
  }
  return lines.join("").slice(0, TOTAL);
})()
)";

// A JavaScript string literal of `text`.
std::string js(std::string_view text) { return nlohmann::json(std::string(text)).dump(); }

std::string payload() {
  std::string out;
  out.reserve(kTotal + 100);
  const std::string line = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-_=+!@#$%^&*()[]";
  for (int i = 0; out.size() < kTotal; i++) out += fmt::format("{:08d} {}\n", i, line.substr(0, 70));
  out.resize(kTotal);
  return out;
}

// One application with its main window, in a HOME and configuration folder of its own.
class Window {
 public:
  explicit Window(const std::filesystem::path& home) {
    config_ = std::make_unique<test::ScopedEnv>("XDG_CONFIG_HOME", (tmp_.path() / "config").c_str());
    home_ = std::make_unique<test::ScopedEnv>("HOME", home.c_str());
    shell_ = std::make_unique<test::ScopedEnv>("SHELL", "/bin/bash");
    auto app = Application::start({"velkor"});
    must(app.has_value(), app ? "" : "the application did not start: " + app.error().text);
    app_ = std::move(*app);
    auto desktop = host::gtk::Desktop::open(*app_, host::gtk::embedded_assets());
    must(desktop.has_value(), desktop ? "" : "the window did not open: " + desktop.error());
    desktop_ = std::move(*desktop);
    must(ui::pump_until([&] { return (view_ = ui::view_of("main")) != nullptr; }), "no main window");
    must(ui::wait_loaded(view_), "the main window's page did not load");
    // The first terminal, at its prompt.
    must(ui::pump_until([&] {
           id_ = eval(R"((() => {
             const el = document.querySelector(".vk-tab-body:not([hidden]) [data-terminal-id]");
             const id = el?.getAttribute("data-terminal-id");
             if (!id || !window.__VLKR_TERMINALS__?.has(id)) return "";
             const b = window.__VLKR_TERMINALS__.get(id).buffer.active;
             return b.getLine(b.baseY + b.cursorY).translateToString(true).startsWith("vk$ ") ? id : "";
           })())");
           return !id_.empty();
         }),
         "no terminal at its prompt in the main window");
  }

  ~Window() {
    desktop_->shut_down();
    app_->exit();
    desktop_.reset();
    app_.reset();
  }

  std::string eval(const std::string& script) { return ui::eval(view_, script); }
  WebKitWebView* view() const { return view_; }
  const std::string& id() const { return id_; }

  // Pumps the loop until `script` answers something other than "", which it answers.
  std::string wait_for(const std::string& script, const std::string& what) {
    std::string value;
    must(ui::pump_until([&] { return !(value = eval(script)).empty(); }, std::chrono::seconds(180)), what);
    return value;
  }

 private:
  test::TempDir tmp_;
  std::unique_ptr<test::ScopedEnv> config_, home_, shell_;
  std::unique_ptr<Application> app_;
  std::unique_ptr<host::gtk::Desktop> desktop_;
  WebKitWebView* view_ = nullptr;
  std::string id_;
};

struct PaneRun {
  double ms = 0;
  int renders = 0;
  double longest_frame_ms = 0;
  std::string profile;
};

PaneRun through_pane(const std::filesystem::path& home) {
  Window w(home);
  const std::string id = js(w.id());
  // Armed before the input: frames and draws are counted, and the end is the widget having
  // parsed the prompt that follows the file's last line.
  w.eval(fmt::format(R"((() => {{
    const t = window.__VLKR_TERMINALS__.get({id});
    const r = {{ last: 0, longest: 0, renders: 0, running: true, ms: -1 }};
    window.__bench = r;
    const tick = (now) => {{
      if (r.last) r.longest = Math.max(r.longest, now - r.last);
      if (r.running && r.start && window.__prof) {{
        const at = performance.now();
        const ch = new MessageChannel();
        ch.port1.onmessage = () => {{
          const ms = performance.now() - at;
          if (ms > 5) window.__prof.timeline.push(`frame ${{(at - r.start).toFixed(0)}}+${{ms.toFixed(0)}}`);
        }};
        ch.port2.postMessage(0);
      }}
      r.last = now;
      if (r.running) requestAnimationFrame(tick);
    }};
    requestAnimationFrame(tick);
    const drawn = t.onRender(() => r.running && r.renders++);
    const sub = t.onWriteParsed(() => {{
      const b = t.buffer.active;
      const at = b.baseY + b.cursorY;
      if (!b.getLine(at).translateToString(true).startsWith("vk$ ")) return;
      for (let y = Math.max(0, at - 3); y < at; y++) {{
        if (b.getLine(y)?.translateToString(true) === {end}) {{
          sub.dispose();
          drawn.dispose();
          r.running = false;
          r.ms = performance.now() - r.start;
        }}
      }}
    }});
    return "armed";
  }})())",
                     fmt::arg("id", id), fmt::arg("end", js(kEnd))));
  // Where the page's time goes (read back after the run): the messages and the scripts that
  // carried them, the widget's parse tasks (xterm.js's write queue), and how late the page's
  // timers ran (the widget's parse waits for one after each write).
  w.eval(fmt::format(R"((() => {{
    const t = window.__VLKR_TERMINALS__.get({id});
    const P = {{ messages: 0, scripts: 0, inScript: false, parseMs: 0, parses: 0, late: 0, latest: 0 }};
    window.__prof = P;
    const recv = window.__VLKR_RECV;
    window.__VLKR_RECV = (m) => {{
      if (!P.inScript) {{
        P.inScript = true;
        P.scripts++;
        if (window.__bench.running && window.__bench.start) P.timeline.push(`script ${{(performance.now() - window.__bench.start).toFixed(0)}}`);
        queueMicrotask(() => (P.inScript = false));
      }}
      P.messages++;
      recv(m);
    }};
    const wb = t._core._writeBuffer;
    const inner = wb._innerWrite.bind(wb);
    P.timeline = [];
    wb._innerWrite = (...a) => {{
      const t0 = performance.now();
      const chars = wb._writeBuffer.slice(wb._bufferOffset).reduce((n, d) => n + (d.length ?? 0), 0);
      inner(...a);
      const ms = performance.now() - t0;
      P.parseMs += ms;
      P.parses++;
      if (window.__bench.running) P.timeline.push(`parse ${{(t0 - window.__bench.start).toFixed(0)}}+${{ms.toFixed(0)}} ${{(chars / 1024).toFixed(0)}}K`);
    }};
    const timeout = window.setTimeout;
    window.setTimeout = (fn, ms, ...rest) => {{
      const due = performance.now() + (ms || 0);
      return timeout(() => {{
        const late = performance.now() - due;
        if (window.__bench.running) {{
          P.late += late >= 5 ? 1 : 0;
          P.latest = Math.max(P.latest, late);
        }}
        fn(...rest);
      }}, ms);
    }};
    return "profiled";
  }})())",
                     fmt::arg("id", id)));
  // Typed as the widget's own input, so it goes through the pane's input path to the shell.
  std::string line = fmt::format("cat {}; echo {}\r", (home / "ten.txt").string(), kEnd);
  w.eval(
      fmt::format("window.__bench.start = performance.now(); window.__VLKR_TERMINALS__.get({}).input({}, true); 'sent'",
                  id, js(line)));
  w.wait_for("window.__bench.ms >= 0 ? 'done' : ''", "the flood did not end with the prompt");
  PaneRun run;
  run.ms = std::atof(w.eval("String(window.__bench.ms)").c_str());
  run.renders = std::atoi(w.eval("String(window.__bench.renders)").c_str());
  run.longest_frame_ms = std::atof(w.eval("String(window.__bench.longest)").c_str());
  run.profile = w.eval(R"((() => {
    const P = window.__prof;
    return `${P.messages} messages in ${P.scripts} scripts, parsed in ${P.parses} tasks (${P.parseMs.toFixed(0)} ms), ` +
      `${P.late} timers 5 ms or more late (latest ${P.latest.toFixed(0)} ms)\n  timeline: ${P.timeline.join(", ")}`;
  })())");
  return run;
}

// The same `cat` through the core and the window's bridge into a bare listener of the page, with
// no widget: what bringing the output into the page alone takes, the least the pane can take.
double bridge_alone(const std::filesystem::path& home) {
  Window w(home);
  w.eval(R"((() => {
    window.__alone = { ms: -1 };
    const bridge = window.__VLKR__;
    bridge.invoke("pty_start", { id: "bench-alone", shell: "/bin/bash", cols: 150, rows: 40 })
      .then(() => (window.__alone.started = true));
    return "starting";
  })())");
  w.wait_for("window.__alone.started ? 'yes' : ''", "the bare terminal did not start");
  ui::pump(std::chrono::milliseconds(1000));
  std::string line = fmt::format("cat {}; echo {}\r", (home / "ten.txt").string(), kEnd);
  w.eval(fmt::format(R"((() => {{
    const a = window.__alone;
    const bridge = window.__VLKR__;
    let tail = "";
    bridge.listen("pty-output", (e) => {{
      if (e.payload?.session_id !== "bench-alone" || a.ms >= 0) return;
      tail = (tail + e.payload.data).slice(-64);
      if (tail.includes("\n" + {end} + "\r\n")) a.ms = performance.now() - a.start;
    }}).then(() => {{
      a.start = performance.now();
      return bridge.invoke("pty_input", {{ id: "bench-alone", data: {line} }});
    }});
    return "sent";
  }})())",
                     fmt::arg("end", js(kEnd)), fmt::arg("line", js(line))));
  w.wait_for("window.__alone.ms >= 0 ? 'done' : ''", "the bare listener did not see the end");
  return std::atof(w.eval("String(window.__alone.ms)").c_str());
}

double direct(const std::filesystem::path& home) {
  Window w(home);
  // A second widget of the pane's class and options over the page, sized as the pane, and the
  // text built in the page beforehand.
  w.eval(fmt::format(R"((() => {{
    const pane = window.__VLKR_TERMINALS__.get({id});
    const host = document.createElement("div");
    host.style.cssText = "position:fixed;inset:0;z-index:100;background:#000";
    document.body.appendChild(host);
    const keys = ["cursorBlink", "fontSize", "fontFamily", "scrollback", "smoothScrollDuration", "allowProposedApi",
      "drawBoldTextInBrightColors", "minimumContrastRatio", "convertEol", "allowTransparency", "theme"];
    const t = new pane.constructor(Object.fromEntries(keys.map((k) => [k, pane.options[k]])));
    t.open(host);
    t.resize(pane.cols, pane.rows);
    const TOTAL = {total};
    window.__direct = {{ t, text: {payload}, ms: -1 }};
    return "ready";
  }})())",
                     fmt::arg("id", js(w.id())), fmt::arg("total", kTotal), fmt::arg("payload", kPayloadScript)));
  w.eval(R"((() => {
    const d = window.__direct;
    const start = performance.now();
    d.t.write(d.text, () => (d.ms = performance.now() - start));
    return "written";
  })())");
  w.wait_for("window.__direct.ms >= 0 ? 'done' : ''", "the direct write did not end");
  return std::atof(w.eval("String(window.__direct.ms)").c_str());
}

// One "x" as the keyboard gives it: a press and a release of the key's own code, handed to GTK's
// event loop for the window, which passes it to the focused view as an X key event would.
void type_x(WebKitWebView* view) {
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
  GdkWindow* window = gtk_widget_get_window(top);
  GdkDisplay* display = gdk_window_get_display(window);
  GdkKeymapKey* keys = nullptr;
  gint count = 0;
  must(gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), GDK_KEY_x, &keys, &count) && count > 0,
       "no key code for x");
  const guint16 code = static_cast<guint16>(keys[0].keycode);
  g_free(keys);
  for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
    GdkEvent* e = gdk_event_new(type);
    e->key.window = GDK_WINDOW(g_object_ref(window));
    e->key.send_event = FALSE;
    e->key.time = GDK_CURRENT_TIME;
    e->key.keyval = GDK_KEY_x;
    e->key.hardware_keycode = code;
    e->key.string = g_strdup("x");
    e->key.length = 1;
    gdk_event_set_device(e, gdk_seat_get_keyboard(gdk_display_get_default_seat(display)));
    gtk_main_do_event(e);
    gdk_event_free(e);
  }
}

struct Echoes {
  std::vector<double> drawn, rendered, parsed;
  // Where the time before the draw went: the key's input handed on (the widget's onData), the
  // first message into the page after it (a script of the window's), the frames the page ran
  // meanwhile (those with an animation-frame callback), and what changed in the document.
  std::vector<double> sent, received;
  int frames_before_echo = 0;  // keys with a frame between the key and the echo's parse
  std::string changes;
};

// `keys` keys into the pane `id`'s shell (with `reference`, into the echo widget over it), timed
// as in tests/e2e/terminal_flood.mjs's echoKeys: `drawn` to the end of the frame that drew the
// echo (a task posted from the draw), `rendered` to the widget's draw of its rows, `parsed` to
// its parse. The line is cleared every 20 keys; the first `warmup` are not counted.
Echoes echo_keys(Window& w, const std::string& id, bool reference, int keys = 30, int warmup = 5) {
  w.eval(fmt::format(R"((() => {{
    const t = {ref} ? window.__echoRef : window.__VLKR_TERMINALS__.get({id});
    const st = {{ keyAt: 0, parsedAt: 0, want: null, result: "" }};
    window.__echo = st;
    window.__echoTerm = t;
    window.addEventListener("keydown", (e) => window.__echo === st && e.key === "x" && (st.keyAt = e.timeStamp), true);
    const shown = () => {{
      const b = t.buffer.active;
      return b.getLine(b.baseY + b.cursorY)?.translateToString(true) === st.want;
    }};
    t.onWriteParsed(() => st.want !== null && !st.parsedAt && shown() && (st.parsedAt = performance.now()));
    // Read only, so the figures are the page's own: nothing here asks for a frame.
    t.onData(() => st.want !== null && !st.sentAt && (st.sentAt = performance.now()));
    if (!window.__echoProbe) {{
      window.__echoProbe = true;
      const recv = window.__VLKR_RECV;
      if (recv) window.__VLKR_RECV = (m) => {{
        const s = window.__echo;
        if (s.want !== null && s.keyAt && !s.recvAt) s.recvAt = performance.now();
        recv(m);
      }};
      const raf = window.requestAnimationFrame.bind(window);
      window.requestAnimationFrame = (fn) => raf((ts) => {{
        const s = window.__echo;
        if (s.want !== null && s.keyAt && s.frames.at(-1) !== ts) s.frames.push(ts);
        fn(ts);
      }});
      const name = (n) => {{
        const el = n.nodeType === 1 ? n : n.parentElement;
        if (!el) return "?";
        if (el.closest(".xterm-rows")) return "rows";
        const cls = [...el.classList].slice(0, 2).join(".");
        return `${{el.tagName.toLowerCase()}}${{cls ? "." + cls : ""}}`;
      }};
      new MutationObserver((records) => {{
        const s = window.__echo;
        if (s.want === null || !s.keyAt) return;
        for (const r of records) {{
          const k = `${{r.type}}:${{name(r.target)}}${{r.attributeName ? "@" + r.attributeName : ""}}`;
          s.changes.set(k, (s.changes.get(k) ?? 0) + 1);
        }}
      }}).observe(document.documentElement, {{ subtree: true, childList: true, attributes: true, characterData: true }});
    }}
    t.onRender(() => {{
      if (st.want === null || !shown()) return;
      st.want = null;
      const rendered = performance.now() - st.keyAt;
      const before = st.frames.filter((f) => f < st.parsedAt).length;
      const changes = [...st.changes].map(([k, n]) => `${{k}}=${{n}}`).join(",") || "-";
      const ch = new MessageChannel();
      ch.port1.onmessage = () =>
        (st.result = [performance.now() - st.keyAt, rendered, st.parsedAt - st.keyAt,
          (st.sentAt || st.keyAt) - st.keyAt, (st.recvAt || st.parsedAt) - st.keyAt, before, changes].join(" "));
      ch.port2.postMessage(0);
    }});
    return "armed";
  }})())",
                     fmt::arg("ref", reference ? "true" : "false"), fmt::arg("id", id)));
  const std::string prompt = "vk$ ";
  const std::string line_is =
      "(() => { const b = window.__echoTerm.buffer.active; "
      "return b.getLine(b.baseY + b.cursorY).translateToString(true); })()";
  Echoes out;
  std::map<std::string, int> tally;
  int typed = 20;
  for (int k = 0; k < warmup + keys; k++) {
    if (typed == 20) {
      if (reference) w.eval(fmt::format("window.__echoRef.write({}); 'ok'", js("\r\x1b[2K" + prompt)));
      else w.eval(fmt::format("window.__VLKR__.invoke('pty_input', {{ id: {}, data: '\\x15' }}); 'ok'", id));
      w.wait_for(fmt::format("{} === {} ? 'yes' : ''", line_is, js(prompt)), "the line was not cleared");
      ui::pump(std::chrono::milliseconds(250));
      typed = 0;
    }
    typed++;
    w.eval(fmt::format(
        "Object.assign(window.__echo, {{ want: {}, keyAt: 0, parsedAt: 0, sentAt: 0, recvAt: 0, frames: [], "
        "changes: new Map(), result: '' }}); 'ok'",
        js(prompt + std::string(static_cast<std::size_t>(typed), 'x'))));
    type_x(w.view());
    std::string r;
    if (!ui::pump_until([&] { return !(r = w.eval("window.__echo.result")).empty(); }, std::chrono::seconds(10)))
      must(false, fmt::format("no echo of key {} drawn within 10 s (the line: {})", k + 1, w.eval(line_is)));
    if (k >= warmup) {
      double d = 0, re = 0, p = 0, se = 0, rc = 0;
      int before = 0;
      char changes[2048] = {};
      must(std::sscanf(r.c_str(), "%lf %lf %lf %lf %lf %d %2047s", &d, &re, &p, &se, &rc, &before, changes) == 7,
           "unreadable echo figures: " + r);
      out.drawn.push_back(d);
      out.rendered.push_back(re);
      out.parsed.push_back(p);
      out.sent.push_back(se);
      out.received.push_back(rc);
      out.frames_before_echo += before > 0 ? 1 : 0;
      if (std::string_view(changes) != "-") tally[changes]++;
    }
    ui::pump(std::chrono::milliseconds(60));
  }
  for (const auto& [what, n] : tally) out.changes += fmt::format(" {}x[{}]", n, what);
  return out;
}

// The reference over the pane: a widget of its class and options writing back each key at once,
// holding the keyboard while it is there (terminal_flood.mjs's echoWidget).
void add_echo_widget(Window& w, const std::string& id) {
  w.eval(fmt::format(R"((() => {{
    const pane = window.__VLKR_TERMINALS__.get({id});
    const box = pane.element.getBoundingClientRect();
    const host = document.createElement("div");
    host.style.cssText = `position:fixed;left:${{box.left}}px;top:${{box.top}}px;width:${{box.width}}px;height:${{box.height}}px;z-index:100;background:#000`;
    document.body.appendChild(host);
    const keys = ["cursorBlink", "cursorStyle", "fontSize", "fontFamily", "scrollback", "smoothScrollDuration",
      "allowProposedApi", "drawBoldTextInBrightColors", "minimumContrastRatio", "convertEol", "allowTransparency", "theme"];
    const t = new pane.constructor(Object.fromEntries(keys.map((k) => [k, pane.options[k]])));
    t.open(host);
    t.resize(pane.cols, pane.rows);
    t.onData((d) => t.write(d));
    t.focus();
    window.__echoRef = t;
    window.__echoRefHost = host;
    return "ready";
  }})())",
                     fmt::arg("id", id)));
}

void remove_echo_widget(Window& w, const std::string& id) {
  w.eval(fmt::format(
      "window.__echoRef.dispose(); window.__echoRefHost.remove(); window.__VLKR_TERMINALS__.get({}).focus(); 'ok'",
      id));
}

// Clicks the first element matching `selector` whose text is `text` (any, when empty) once the
// page shows one; a context menu's event when `event` says so.
void click_when_shown(Window& w, const std::string& selector, const std::string& text, const char* event = "click") {
  w.wait_for(fmt::format(R"((() => {{
    const el = [...document.querySelectorAll({sel})].find((e) => {text} === "" || e.textContent.trim() === {text});
    if (!el) return "";
    if ({event} === "click") el.click();
    else el.dispatchEvent(new MouseEvent({event}, {{ bubbles: true, cancelable: true, button: 2, clientX: 20, clientY: 10 }}));
    return "clicked";
  }})())",
                         fmt::arg("sel", js(selector)), fmt::arg("text", js(text)), fmt::arg("event", js(event))),
             "nothing to click at " + selector);
}

// Splits the pane's tab as a user does (terminal_flood.mjs's splitPane) and answers the new
// pane's terminal id once its shell shows the prompt.
std::string split_pane(Window& w, const std::string& id) {
  const std::string tab = w.eval("document.querySelector('.vk-tab-active')?.getAttribute('data-tab-id') ?? ''");
  must(!tab.empty(), "no active tab");
  const std::string body = fmt::format("[data-tab-body=\"{}\"]", tab);
  click_when_shown(w, fmt::format(".vk-tab[data-tab-id=\"{}\"]", tab), "", "contextmenu");
  click_when_shown(w, ".vk-tab-menu button", "New Pane");
  click_when_shown(w, fmt::format("{} [data-pane-id=\"{}-main\"] .vk-split-right", body, tab), "");
  click_when_shown(w, body + " .vk-pane-chooser button", "+ New Session");
  click_when_shown(w, ".vk-split-bar button", "Done");
  return w.wait_for(fmt::format(R"((() => {{
    for (const el of document.querySelectorAll({body} + " [data-terminal-id]")) {{
      const other = el.getAttribute("data-terminal-id");
      const t = other !== {id} && window.__VLKR_TERMINALS__?.get(other);
      if (!t) continue;
      const b = t.buffer.active;
      if (b.getLine(b.baseY + b.cursorY).translateToString(true).startsWith("vk$ ")) return other;
    }}
    return "";
  }})())",
                                fmt::arg("body", js(body)), fmt::arg("id", id)),
                    "the second pane did not show its prompt");
}

struct EchoRun {
  Echoes idle, idle_ref, flood, flood_ref;
};

// One fresh window: the keys idle, then while a second pane of the tab runs `cat` without end.
EchoRun echoes(const std::filesystem::path& home, bool blink) {
  Window w(home);
  const std::string id = js(w.id());
  const auto set_blink = [&](const std::string& term) {
    w.eval(fmt::format("window.__VLKR_TERMINALS__.get({}).options.cursorBlink = {}; 'ok'", term, blink));
  };
  set_blink(id);
  gtk_widget_grab_focus(GTK_WIDGET(w.view()));
  w.eval(fmt::format("window.__VLKR_TERMINALS__.get({}).focus(); 'ok'", id));
  EchoRun run;
  const auto reference = [&] {
    add_echo_widget(w, id);
    Echoes r = echo_keys(w, id, true);
    remove_echo_widget(w, id);
    return r;
  };
  run.idle = echo_keys(w, id, false);
  run.idle_ref = reference();
  const std::string other = js(split_pane(w, id));
  set_blink(other);
  w.eval(fmt::format("window.__VLKR_TERMINALS__.get({}).focus(); 'ok'", id));
  w.eval(fmt::format("window.__VLKR__.invoke('pty_input', {{ id: {}, data: {} }}); 'ok'", other,
                     js(fmt::format("while :; do cat {}; done\r", (home / "ten.txt").string()))));
  ui::pump(std::chrono::milliseconds(1000));
  run.flood = echo_keys(w, id, false);
  run.flood_ref = reference();
  return run;
}

std::string echo_line(const char* name, const Echoes& e) {
  return fmt::format("{} drawn p50 {:.1f} p95 {:.1f} ms (rows drawn p50 {:.1f}, parsed p50 {:.1f})", name,
                     bench::median(e.drawn), bench::percentile(e.drawn, 0.95), bench::median(e.rendered),
                     bench::median(e.parsed));
}

void echo_runs(const std::filesystem::path& home, int runs) {
  fmt::print(
      "keystroke echo in the pane, WebKitGTK window, GDK key events, key to echo drawn, 30 keys 60 ms apart after 5 "
      "uncounted, {} runs (target: median <= 8 ms, p95 <= 17 ms)\n",
      runs);
  for (int i = 1; i <= runs; i++) {
    fmt::print("run {}:\n", i);
    for (bool blink : {true, false}) {
      EchoRun r = echoes(home, blink);
      const char* key = blink ? "on" : "off";
      fmt::print("  blink {}: pane {}; {}\n", key, echo_line("idle", r.idle), echo_line("beside a flood", r.flood));
      fmt::print("  blink {}: reference {}; {}\n", key, echo_line("idle", r.idle_ref),
                 echo_line("beside a flood", r.flood_ref));
      for (const auto& [what, e] : {std::pair{"pane idle", &r.idle},
                                    {"reference idle", &r.idle_ref},
                                    {"pane beside a flood", &r.flood},
                                    {"reference beside a flood", &r.flood_ref}})
        fmt::print(
            "    {}: sent p50 {:.1f}, first message p50 {:.1f} ms, a frame before the parse in {} keys; "
            "changed:{}\n",
            what, bench::median(e->sent), bench::median(e->received), e->frames_before_echo,
            e->changes.empty() ? " nothing" : e->changes);
      std::fflush(stdout);
    }
  }
}

void flood_runs(const std::filesystem::path& home, int rounds) {
  fmt::print("draining {} MB of output, WebKitGTK window, {} rounds, pane and direct taking turns\n", kTotal / 1000000,
             rounds);
  std::vector<double> panes, directs, ratios, alone;
  const auto rate = [](double ms) { return kTotal / 1e6 / (ms / 1000); };
  for (int i = 1; i <= rounds; i++) {
    PaneRun pane = through_pane(home);
    double plain = direct(home);
    double bare = bridge_alone(home);
    alone.push_back(bare);
    panes.push_back(pane.ms);
    directs.push_back(plain);
    ratios.push_back(pane.ms / plain);
    fmt::print(
        "round {}: pane {:.0f} ms ({:.1f} MB/s, drawn {} times, longest frame {:.0f} ms)  direct {:.0f} ms ({:.1f} "
        "MB/s)  ratio {:.2f}  |  bridge alone {:.0f} ms ({:.1f} MB/s)\n",
        i, pane.ms, rate(pane.ms), pane.renders, pane.longest_frame_ms, plain, rate(plain), pane.ms / plain, bare,
        rate(bare));
    fmt::print("  pane: {}\n", pane.profile);
    std::fflush(stdout);
  }
  fmt::print("median: pane {:.0f} ms  direct {:.0f} ms  ratio {:.2f}  bridge alone {:.0f} ms\n", bench::median(panes),
             bench::median(directs), bench::median(ratios), bench::median(alone));
}

}  // namespace
}  // namespace velkor

int main(int argc, char** argv) {
  using namespace velkor;
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
  const std::string part = argc > 2 ? argv[2] : "";
  must(rounds > 0 && (part.empty() || part == "flood" || part == "echo"),
       "usage: velkor_gtk_terminal_bench [rounds] [flood|echo]");
  must(ui::display_ready(), "no display: run this benchmark under tests/support/with-xvfb.sh");
  test::TempDir home;
  {
    std::ofstream(home.path() / ".bashrc") << "PS1='vk$ '\nunset PROMPT_COMMAND\n";
    std::ofstream text(home.path() / "ten.txt", std::ios::binary);
    text << payload();
    must(text.good(), "could not write the flood's text");
  }
  if (part != "echo") flood_runs(home.path(), rounds);
  if (part != "flood") echo_runs(home.path(), rounds);
  return 0;
}
