/*
 * Implements the clipboard operations by running wl-paste, wl-copy or xclip as child processes.
 * Each operation finds its tools afresh; a read then lists the offered types, picks one and asks
 * for its content, while a write hands the text to the tool as input. All runs go through
 * run_tool, which bounds their output and time. No state is kept between calls, so a changed
 * environment or a newly installed tool takes effect at the next operation.
 */
#include "platform/clipboard/tools.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "platform/png/png.h"
#include "platform/process/process.h"

namespace velkor::platform::clipboard {

namespace {

constexpr std::size_t kMaxText = 64 << 20;
// A clipboard picture: its PNG and its pixels once decoded.
constexpr std::size_t kMaxPng = 64 << 20;
constexpr std::size_t kMaxPixels = 256 << 20;
// A PNG's signature and IHDR chunk: enough to know the picture's size.
constexpr std::size_t kPngHead = 33;
// Also the base of two other limits: a type listing may take 16 times this, 64 KiB, and a write's
// standard output this much.
constexpr std::size_t kMaxErr = 4096;

using Run = platform::process::Outcome;

// The run ends when the tool exits: a clipboard owner it leaves behind in the background
// (xclip -i, wl-copy) keeps our pipes open for as long as it serves the selection, so the end of
// their output cannot be waited for. Output past `max_out` ends the run early.
Result<Run> run_tool(const std::string& exe, const std::vector<std::string>& args,
                     const std::optional<std::string>& input, std::size_t max_out, std::chrono::milliseconds timeout) {
  platform::process::Options o;
  o.input = input;
  o.max_out = max_out;
  o.max_err = kMaxErr;
  o.stop_at_max_out = true;
  o.timeout = timeout;
  auto run = platform::process::run(exe, args, o);
  // Only a failed start becomes an error here. A timeout or a non-zero exit comes back inside the
  // outcome, and each caller decides what it means.
  if (!run) return fail(fmt::format("cannot start {}: {}", exe, run.error()));
  return run;
}

// ---- the tools ------------------------------------------------------------------------------

std::optional<std::string> on_path(std::string_view name) {
  const char* path = std::getenv("PATH");
  // An unset and an empty PATH are treated alike and get the usual system directories.
  std::string_view dirs = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
  while (!dirs.empty()) {
    auto colon = dirs.find(':');
    std::string_view dir = dirs.substr(0, colon);
    dirs = colon == std::string_view::npos ? std::string_view{} : dirs.substr(colon + 1);
    // An empty entry, as in "/bin::/usr/bin", is skipped and not taken as the current directory.
    if (dir.empty()) continue;
    std::string file = fmt::format("{}/{}", dir, name);
    struct stat st {};
    // Directories can carry the execute bit too, hence the regular file test. stat follows links,
    // so a linked tool counts.
    if (::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(file.c_str(), X_OK) == 0) return file;
  }
  return std::nullopt;
}

bool env_set(const char* name) {
  const char* v = std::getenv(name);
  return v && *v;
}

// Splits at newlines and drops a trailing carriage return and empty lines: "a\r\n\nb" gives "a"
// and "b".
std::vector<std::string> lines(std::string_view text) {
  std::vector<std::string> out;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!line.empty()) out.emplace_back(line);
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
  }
  return out;
}

bool offers(const std::vector<std::string>& types, std::string_view type) {
  return std::find(types.begin(), types.end(), type) != types.end();
}

// A clipboard owner may answer any type it is asked for with whatever it holds (xclip does), so
// a type is asked for only once the owner has listed it.
std::optional<std::string> text_type(const std::vector<std::string>& types) {
  // The order is the preference, whatever order the owner lists: with STRING and UTF8_STRING
  // offered, UTF8_STRING is chosen. Names must match exactly.
  for (std::string_view t : {"text/plain;charset=utf-8", "UTF8_STRING", "text/plain", "STRING", "TEXT"}) {
    if (offers(types, t)) return std::string(t);
  }
  return std::nullopt;
}

// The most telling cause comes first: the timeout, then the tool's own error text without its
// trailing line ends and spaces, then the bare exit status.
std::string failure(const std::string& tool, const Run& run, std::chrono::milliseconds timeout) {
  if (run.timed_out) return fmt::format("{} did not finish within {} ms", tool, timeout.count());
  std::string err = run.err;
  while (!err.empty() && (err.back() == '\n' || err.back() == '\r' || err.back() == ' ')) err.pop_back();
  if (!err.empty()) return fmt::format("{}: {}", tool, err);
  return fmt::format("{} exited with status {}", tool, run.exit_code);
}

// One session's tool set: the arguments that list the offered types, read one type, and write
// text.
struct Tools {
  std::string read_exe;
  std::string write_exe;
  std::vector<std::string> list_args;
  // A function and not a fixed list, because the type's place differs: last for wl-paste, before
  // "-o" for xclip.
  std::function<std::vector<std::string>(const std::string& type)> read_args;
  std::vector<std::string> write_args;
};

// Both Wayland tools must be found, or neither is used. A session that sets both variables then
// still gets xclip if it is installed.
Result<Tools> find_tools() {
  bool wayland = env_set("WAYLAND_DISPLAY");
  bool x11 = env_set("DISPLAY");
  if (wayland) {
    auto paste = on_path("wl-paste");
    auto copy = on_path("wl-copy");
    if (paste && copy) {
      return Tools{*paste,
                   *copy,
                   {"--list-types"},
                   [](const std::string& type) {
                     // Without --no-newline wl-paste may add a line end that is not part of the
                     // content.
                     return std::vector<std::string>{"--no-newline", "--type", type};
                   },
                   {"--type", "text/plain;charset=utf-8"}};
    }
  }
  if (x11) {
    if (auto xclip = on_path("xclip")) {
      return Tools{*xclip,
                   *xclip,
                   {"-selection", "clipboard", "-t", "TARGETS", "-o"},
                   [](const std::string& type) {
                     return std::vector<std::string>{"-selection", "clipboard", "-t", type, "-o"};
                   },
                   {"-selection", "clipboard", "-i"}};
    }
  }
  if (!wayland && !x11) return fail("no clipboard: neither WAYLAND_DISPLAY nor DISPLAY is set");
  return fail("no clipboard tool found: install wl-clipboard (Wayland) or xclip (X11)");
}

Result<std::vector<std::string>> offered_types(const Tools& t, std::chrono::milliseconds timeout) {
  auto run = run_tool(t.read_exe, t.list_args, std::nullopt, kMaxErr * 16, timeout);
  if (!run) return fail(run.error());
  // Must come before the exit status test, which reads a failure as an empty clipboard: a listing
  // that hung is an error, not an empty clipboard.
  if (run->timed_out) return fail(failure(t.read_exe, *run, timeout));
  // An empty clipboard is a failed listing for both tools.
  if (run->exit_code != 0) return std::vector<std::string>{};
  return lines(run->out);
}

// The content of one offered type. A run stopped at `max` answers its first `max` bytes when
// `head_only`, else an error.
Result<std::string> read_type(const Tools& t, const std::string& type, std::size_t max, bool head_only,
                              std::chrono::milliseconds timeout) {
  auto run = run_tool(t.read_exe, t.read_args(type), std::nullopt, max, timeout);
  if (!run) return fail(run.error());
  // Looked at before the exit status, since a tool stopped at the limit need not have exited with
  // 0. Reaching `max` already counts as too large, so a caller that accepts N bytes passes N + 1.
  if (run->out.size() >= max && !run->timed_out) {
    if (head_only) return std::move(run->out);
    return fail(fmt::format("the clipboard's {} content is larger than {} bytes", type, max));
  }
  if (run->exit_code != 0) return fail(failure(t.read_exe, *run, timeout));
  return std::move(run->out);
}

}  // namespace

std::optional<ImageInfo> png_info(std::string_view b) {
  static constexpr std::string_view kSignature("\x89PNG\r\n\x1a\n", 8);
  // The fields used end at byte 24: signature in 0 to 7, chunk length in 8 to 11, "IHDR" in 12 to
  // 15, width in 16 to 19, height in 20 to 23.
  if (b.size() < 24 || !b.starts_with(kSignature) || b.substr(12, 4) != "IHDR") return std::nullopt;
  auto be32 = [&](std::size_t at) {
    std::uint32_t v = 0;
    // Most significant byte first: 00 00 01 2C gives 256 + 44 = 300. The cast keeps a byte above
    // 7F from being sign-extended over the higher bits.
    for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
    return v;
  };
  ImageInfo info{.width = be32(16), .height = be32(20)};
  // The size of the decoded RGBA pixels, not of the PNG: 300 by 200 gives 240000. Widening the
  // first factor keeps the product out of 32-bit arithmetic.
  info.data_bytes = std::size_t{info.width} * info.height * 4;
  return info;
}

// The closures capture only the timeout, so they may outlive this call. The timeout holds for each
// run, and a read makes up to two: the listing and the content.
ClipboardAccess tool_clipboard(std::chrono::milliseconds timeout) {
  ClipboardAccess a;
  a.image = [timeout]() -> Result<std::optional<ImageInfo>> {
    auto tools = find_tools();
    if (!tools) return fail(tools.error());
    auto types = offered_types(*tools, timeout);
    if (!types) return fail(types.error());
    if (!offers(*types, "image/png")) return std::optional<ImageInfo>{};
    // Asks for the header alone, so a large picture is not transferred just to learn its size.
    auto head = read_type(*tools, "image/png", kPngHead, true, timeout);
    if (!head) return fail(head.error());
    // Content that does not start like a PNG answers nothing here, while `pixels` reports an error
    // when decoding fails.
    return png_info(*head);
  };
  a.pixels = [timeout]() -> Result<std::optional<Pixels>> {
    auto tools = find_tools();
    if (!tools) return fail(tools.error());
    auto types = offered_types(*tools, timeout);
    if (!types) return fail(types.error());
    if (!offers(*types, "image/png")) return std::optional<Pixels>{};
    // The extra byte lets a picture of exactly kMaxPng bytes through.
    auto bytes = read_type(*tools, "image/png", kMaxPng + 1, false, timeout);
    if (!bytes) return fail(bytes.error());
    auto image = png::decode_rgba(*bytes, kMaxPixels);
    if (!image) return fail(fmt::format("the clipboard's picture cannot be read: {}", image.error()));
    return std::optional<Pixels>(Pixels{std::move(image->rgba), image->width, image->height});
  };
  a.text = [timeout]() -> Result<std::optional<std::string>> {
    auto tools = find_tools();
    if (!tools) return fail(tools.error());
    auto types = offered_types(*tools, timeout);
    if (!types) return fail(types.error());
    auto type = text_type(*types);
    if (!type) return std::optional<std::string>{};
    auto text = read_type(*tools, *type, kMaxText + 1, false, timeout);
    if (!text) return fail(text.error());
    return std::optional<std::string>(std::move(*text));
  };
  a.set_text = [timeout](const std::string& text) -> Result<void> {
    auto tools = find_tools();
    if (!tools) return fail(tools.error());
    // The text travels as the run's input and not as an argument, where its length would be
    // limited and other processes could see it.
    auto run = run_tool(tools->write_exe, tools->write_args, text, kMaxErr, timeout);
    if (!run) return fail(run.error());
    if (run->exit_code != 0) return fail(failure(tools->write_exe, *run, timeout));
    return {};
  };
  return a;
}

}  // namespace velkor::platform::clipboard
