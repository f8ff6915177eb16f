// A 10 MB flood through a terminal pane of the product's own window: WebKitGTK, the page's
// messages carried by evaluated scripts, under a real X server (run it under `tests/support/with-xvfb.sh`).
// `cat` of a 10 MB file in the main window's terminal, timed in the page from the input until
// the prompt is back below the file's last line, against a second widget of the pane's class
// and options in the same kind of window writing the same text directly (no core, no bridge).
// Each round opens a fresh application and window per side, the two sides taking turns, and
// prints their ratio; the medians follow. Beside the times: how often the pane's screen was drawn
// and the longest wait between two frames while it drained.
//
//   tests/support/with-xvfb.sh -screen 1920x1080x24 velkor_gtk_terminal_bench [rounds]
#include <fmt/core.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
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

}  // namespace
}  // namespace velkor

int main(int argc, char** argv) {
  using namespace velkor;
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
  must(rounds > 0, "usage: velkor_gtk_terminal_bench [rounds]");
  must(ui::display_ready(), "no display: run this benchmark under tests/support/with-xvfb.sh");
  test::TempDir home;
  {
    std::ofstream(home.path() / ".bashrc") << "PS1='vk$ '\nunset PROMPT_COMMAND\n";
    std::ofstream text(home.path() / "ten.txt", std::ios::binary);
    text << payload();
    must(text.good(), "could not write the flood's text");
  }
  fmt::print("draining {} MB of output, WebKitGTK window, {} rounds, pane and direct taking turns\n", kTotal / 1000000,
             rounds);
  std::vector<double> panes, directs, ratios, alone;
  const auto rate = [](double ms) { return kTotal / 1e6 / (ms / 1000); };
  for (int i = 1; i <= rounds; i++) {
    PaneRun pane = through_pane(home.path());
    double plain = direct(home.path());
    double bare = bridge_alone(home.path());
    alone.push_back(bare);
    panes.push_back(pane.ms);
    directs.push_back(plain);
    ratios.push_back(pane.ms / plain);
    fmt::print(
        "round {}: pane {:.0f} ms ({:.1f} MB/s, drawn {} times, longest frame {:.0f} ms)  direct {:.0f} ms ({:.1f} "
        "MB/s)  ratio {:.2f}  |  bridge alone {:.0f} ms ({:.1f} MB/s)\n",
        i, pane.ms, rate(pane.ms), pane.renders, pane.longest_frame_ms, plain, rate(plain), pane.ms / plain, bare,
        rate(bare));
    std::fflush(stdout);
  }
  fmt::print("median: pane {:.0f} ms  direct {:.0f} ms  ratio {:.2f}  bridge alone {:.0f} ms\n", bench::median(panes),
             bench::median(directs), bench::median(ratios), bench::median(alone));
  return 0;
}
