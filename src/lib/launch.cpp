/*
 * Turns arguments and URLs into folders and links, then acts on them in a running instance. The
 * parsing functions work on text alone and touch neither windows nor files. handle_later_launch
 * feeds one argument list through both handlers, which report through emitted events, new windows
 * or, while there is no main window, the shared PendingOpen state. The window host may be null in
 * each handler, so its use is always checked first.
 */
#include "lib/launch.h"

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

constexpr std::string_view kScheme = "tarnix:";
constexpr std::string_view kMainWindow = "main";

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  std::ranges::transform(out, out.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  });
  return out;
}

// Whole lines, flushed at once: the lines are read by whoever started the program.
template <class... A>
void say(std::FILE* to, fmt::format_string<A...> f, A&&... a) {
  fmt::print(to, "{}\n", fmt::format(f, std::forward<A>(a)...));
  std::fflush(to);
}

// "scheme:" as URLs begin: a letter, then letters, digits, "+", "-" or ".".
std::optional<std::size_t> scheme_end(std::string_view s) {
  // The cast matters because isalpha is undefined for negative values other than EOF. An absolute
  // path such as /home/a:b stops here, since it doesn't begin with a letter.
  if (s.empty() || !std::isalpha(static_cast<unsigned char>(s[0]))) return std::nullopt;
  for (std::size_t i = 1; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == ':') return i;
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
  }
  return std::nullopt;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "." and ".." segments resolved the way a URL parser does; the path begins with "/".
std::string without_dot_segments(std::string_view path) {
  std::vector<std::string_view> out;
  // Starts past the leading slash; an empty path would make substr throw. For /a/./b/../c the list
  // grows to a, b, loses b and ends as a, c, which gives /a/c.
  std::size_t pos = 1;
  for (;;) {
    auto next = path.find('/', pos);
    auto seg = path.substr(pos, next == std::string_view::npos ? std::string_view::npos : next - pos);
    bool last = next == std::string_view::npos;
    if (seg == "..") {
      if (!out.empty()) out.pop_back();
      // A final ".." or "." leaves an empty segment, which keeps the trailing slash: /a/b/..
      // becomes /a/.
      if (last) out.emplace_back();
    } else if (seg == ".") {
      if (last) out.emplace_back();
    } else {
      out.push_back(seg);
    }
    if (last) break;
    pos = next + 1;
  }
  std::string joined;
  for (auto seg : out) {
    joined += '/';
    joined += seg;
  }
  return joined.empty() ? "/" : joined;
}

std::shared_ptr<PendingOpen> pending_of(const AppHandle& app) { return app.states().try_get<PendingOpen>(); }

void open_folder_window(const AppHandle& app, const std::string& path, LaunchWindows* windows,
                        const LaunchClock& clock) {
  // The main window's size, as the host gives it in its own units, so that the new window
  // looks the same on any scale factor.
  double width = 1280, height = 800;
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
  // A null host becomes an error value, so both kinds of failure reach the fallback below, which
  // offers the folder as a tab.
  Result<void> built = windows ? windows->create(options) : Result<void>(fail("no window host is running"));
  if (built) {
    say(stdout, "[Services] New window at {}", path);
    return;
  }
  say(stderr, "[Services] Window build failed: {}", built.error());
  app.emit("open-new-tab", path);
}

}  // namespace

std::optional<std::string> pending_path_from(const std::vector<std::string>& args) {
  // The bound passes over a flag that comes last with no value after it, and it holds for an empty
  // list too.
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == "--new-tab" || args[i] == "--new-window") return args[i + 1];
  }
  return std::nullopt;
}

std::string pending_mode_from(const std::vector<std::string>& args) {
  return std::ranges::find(args, std::string("--new-window")) != args.end() ? "window" : "tab";
}

bool is_deep_link(std::string_view arg) { return ascii_lower(arg).starts_with(kScheme); }

bool is_pairing_link(std::string_view link) {
  auto l = ascii_lower(link);
  // The second test takes the form without slashes, such as tarnix:pair?x=1; the first one matches
  // at any position.
  return l.find("tarnix://pair") != std::string::npos || l.starts_with("tarnix:pair");
}

std::vector<std::string> deep_links_in(const std::vector<std::string>& args) {
  std::vector<std::string> links;
  for (const auto& a : args) {
    if (is_deep_link(a)) links.push_back(a);
  }
  return links;
}

// With //localhost/a%20b?x after the colon, the query is cut, localhost is accepted as the host
// and the remaining /a%20b decodes to "/a b".
std::optional<std::string> local_path_of_url(std::string_view url) {
  auto colon = scheme_end(url);
  if (!colon) return std::nullopt;
  std::string_view rest = url.substr(*colon + 1);
  // Cut before the host is looked for, so a slash in a query or fragment is never taken for the
  // start of the path.
  rest = rest.substr(0, rest.find_first_of("?#"));
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    auto slash = rest.find('/');
    std::string_view host = rest.substr(0, slash);
    if (!host.empty() && ascii_lower(host) != "localhost") return std::nullopt;
    if (slash == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(slash);
  }
  if (!rest.starts_with('/')) return std::nullopt;

  // Runs before decoding, so a slash written as %2F separates no segments.
  std::string path = without_dot_segments(rest);
  std::string decoded;
  decoded.reserve(path.size());
  for (std::size_t i = 0; i < path.size(); ++i) {
    int hi = 0, lo = 0;
    // An escape is decoded only when both hex digits are there: %41 gives 4 * 16 + 1 = 65, the
    // letter A, while %zz, or %4 at the end, stays as written.
    if (path[i] == '%' && i + 2 < path.size() && (hi = hex_value(path[i + 1])) >= 0 &&
        (lo = hex_value(path[i + 2])) >= 0) {
      decoded.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else {
      decoded.push_back(path[i]);
    }
  }
  // No file system path holds a NUL byte.
  if (decoded.find('\0') != std::string::npos) return std::nullopt;
  return decoded;
}

std::vector<std::string> opened_urls_in(const std::vector<std::string>& args) {
  std::vector<std::string> urls;
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (scheme_end(args[i])) urls.push_back(args[i]);
  }
  return urls;
}

std::string folder_window_label(std::int64_t epoch_ms) { return fmt::format("velkor-{}", epoch_ms); }

std::string open_cwd_script(std::string_view path) {
  // Dumping as JSON quotes the path and escapes quotes and backslashes, so the path can't end the
  // script's string early. The replace handler puts U+FFFD in place of invalid UTF-8, where the
  // default one would throw.
  auto literal = Json(std::string(path)).dump(-1, ' ', false, Json::error_handler_t::replace);
  return fmt::format("globalThis.__VLKR_OPEN_CWD = {};", literal);
}

LaunchClock LaunchClock::system() {
  return LaunchClock{[] {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count();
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
  if (windows && windows->exists(kMainWindow)) (void)windows->focus(kMainWindow);
  app.emit("tarnix://deep-link", Json(links));
  for (const auto& link : links) {
    // A pairing link is sent twice: within the list above and by itself here.
    if (is_pairing_link(link)) app.emit("tarnix://pair", link);
  }
}

void handle_opened_folders(const AppHandle& app, const std::vector<std::string>& urls, LaunchWindows* windows,
                           const fs::path& marker, const LaunchClock& clock) {
  if (urls.empty()) return;
  std::error_code ec;
  // symlink_status doesn't follow links, so even a dangling link counts as the marker. The answer
  // is read once, before the removal, and holds for each folder of this call.
  bool new_windows = fs::exists(fs::symlink_status(marker, ec));
  if (new_windows) fs::remove(marker, ec);

  for (const auto& url : urls) {
    auto local = local_path_of_url(url);
    if (!local || !fs::is_directory(*local, ec)) continue;
    std::string path = platform::utf8_lossy(*local);
    if (new_windows) {
      open_folder_window(app, path, windows, clock);
    } else if (windows && windows->exists(kMainWindow)) {
      say(stdout, "[Services] Opened folder (tab): {}", path);
      app.emit("open-new-tab", path);
    } else if (auto pending = pending_of(app)) {
      pending->set("tab", path);
    }
  }
}

void handle_later_launch(const AppHandle& app, const std::vector<std::string>& args, LaunchWindows* windows) {
  handle_forwarded_launch(app, args, windows);
  handle_opened_folders(app, opened_urls_in(args), windows, single_instance::open_window_marker());
}

}  // namespace velkor
