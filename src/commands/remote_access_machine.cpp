// This machine as the WireGuard and desktop commands see it: where tools are, and how the
// programs they start are bounded.
#include <sys/utsname.h>

#include <filesystem>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "commands/remote_access_parts.h"
#include "platform/files/files.h"
#include "platform/paths/paths.h"
#include "text/text.h"

namespace velkor::commands::remote_access {

namespace process = platform::process;

namespace {

std::string build_platform() {
#if defined(__APPLE__)
  return "macos";
#elif defined(__linux__)
  return "linux";
#elif defined(_WIN32)
  return "windows";
#else
  // On a platform not named above, the kernel's own name is used in lower case, so "FreeBSD" gives
  // "freebsd". Code that compares the platform with "macos" or "linux" then takes its unsupported
  // branch.
  utsname u{};
  if (::uname(&u) != 0) return "unknown";
  return text::ascii_lower(u.sysname);
#endif
}

std::mutex g_machine_mu;
// Read and replaced only as a whole under the mutex, so a reader gets the old set of values or the
// new one, never a mix.
Machine g_machine = default_machine();

std::string duration_text(std::chrono::milliseconds t) {
  auto ms = t.count();
  // Whole seconds are shortened and the rest stays in milliseconds: 30000 gives "30s", 1500 gives
  // "1500ms", and 0 gives "0s".
  return ms % 1000 == 0 ? fmt::format("{}s", ms / 1000) : fmt::format("{}ms", ms);
}

}  // namespace

Machine default_machine() {
  Machine m;
  m.platform = build_platform();
  m.search_folders = {"/opt/homebrew/bin", "/usr/local/bin", "/usr/bin", "/bin", "/usr/sbin", "/sbin"};
  m.app_wg_quick = "/Applications/WireGuard.app/Contents/MacOS/wg-quick";
  m.app_wg = "/Applications/WireGuard.app/Contents/MacOS/wg";
  m.interface_sysfs = std::filesystem::path("/sys/class/net") / kWgInterface;
  m.kickstart = "/System/Library/CoreServices/RemoteManagement/ARDAgent.app/Contents/Resources/kickstart";
  return m;
}

// Returns a copy, so the lock is free again before the caller starts a program that may run for
// minutes. A later set_machine does not alter a copy already taken.
Machine machine() {
  std::lock_guard lock(g_machine_mu);
  return g_machine;
}

void set_machine(Machine m) {
  std::lock_guard lock(g_machine_mu);
  g_machine = std::move(m);
}

Result<process::Outcome> run_bounded(const std::string& program, const std::vector<std::string>& args,
                                     std::chrono::milliseconds timeout, const std::map<std::string, std::string>& env,
                                     std::string_view name_in_error) {
  int start_error = 0;
  process::Options o;
  o.env = env;
  o.timeout = timeout;
  o.max_out = std::size_t{1} << 20;
  o.max_err = std::size_t{1} << 20;
  o.start_error = &start_error;
  auto r = process::run(program, args, o);
  if (!r) {
    // A recorded system error number gives the more exact text; while it is still 0, the runner's
    // own message is used.
    std::string why = start_error != 0 ? platform::os_error(start_error) : r.error();
    return fail(name_in_error.empty() ? why : fmt::format("{}: {}", name_in_error, why));
  }
  if (r->timed_out) {
    return fail(fmt::format("{} timed out after {}", std::filesystem::path(program).filename().string(),
                            duration_text(timeout)));
  }
  // A program that ran and exited with a failure code still comes back as a value here, so callers
  // must check success() themselves.
  return r;
}

std::string trimmed_err(const process::Outcome& r) { return std::string(text::trim(platform::utf8_lossy(r.err))); }

// Asks `which` first and then tries the search folders in their listed order. A `which` that
// cannot start, fails or times out is no error, it only leads to the folders.
std::optional<std::string> which_path(const std::string& name) {
  const Machine m = machine();
  process::Options o;
  o.timeout = m.lookup_timeout;
  o.max_out = 64 * 1024;
  o.max_err = 64 * 1024;
  auto r = process::run("which", {name}, o);
  if (r && r->success() && !r->timed_out) {
    std::string out = platform::utf8_lossy(r->out);
    auto first = text::trim(std::string_view(out).substr(0, out.find('\n')));
    if (!first.empty()) return std::string(first);
  }
  for (const auto& folder : m.search_folders) {
    std::string f = folder.string();
    while (!f.empty() && f.back() == '/') f.pop_back();
    // Trailing slashes are gone by now, so "/usr/bin/" and "/usr/bin" both give "/usr/bin/wg", and
    // "/" gives "/wg". Only existence is tested, not whether the file may be executed.
    std::string joined = f + "/" + name;
    std::error_code ec;
    if (std::filesystem::exists(joined, ec)) return joined;
  }
  return std::nullopt;
}

// Escapes for the AppleScript string literal only: `echo "a"` becomes `echo \"a\"`. Quoting for
// the shell is a separate layer that callers must apply to their arguments before the line gets
// here.
std::string admin_script(std::string_view line) {
  std::string literal;
  for (char c : line) {
    if (c == '\\' || c == '"') literal += '\\';
    literal += c;
  }
  return fmt::format("do shell script \"{}\" with administrator privileges", literal);
}

Result<process::Outcome> administrator_prompt(std::string_view line) {
  return run_bounded("osascript", {"-e", admin_script(line)}, machine().prompt_timeout, {}, "osascript");
}

}  // namespace velkor::commands::remote_access
