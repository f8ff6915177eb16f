#include "commands/clipboard_tools.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

extern char** environ;

#include "platform/files/files.h"

namespace velkor::commands::clipboard {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kMaxText = 64 << 20;
// A PNG's signature and IHDR chunk: enough to know the picture's size.
constexpr std::size_t kPngHead = 33;
constexpr std::size_t kMaxErr = 4096;

// ---- child processes ------------------------------------------------------------------------

struct Run {
  int status = -1;  // the exit status, -1 when the tool did not exit by itself
  bool timed_out = false;
  std::string out;
  std::string err;
};

using Fd = platform::UniqueFd;

bool read_some(Fd& fd, std::string& into, std::size_t cap) {
  std::array<char, 16384> buf;
  for (;;) {
    ssize_t n = ::read(fd.get(), buf.data(), buf.size());
    if (n > 0) {
      // Past the cap the bytes are still read, so the tool never blocks on a full pipe.
      if (into.size() < cap) into.append(buf.data(), std::min<std::size_t>(static_cast<std::size_t>(n), cap - into.size()));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    fd.reset();  // end of output, or a broken pipe
    return false;
  }
}

void reap(pid_t pid, int* status) {
  while (::waitpid(pid, status, 0) < 0 && errno == EINTR) {
  }
}

// TERM to the tool's group, a short pause, then KILL.
void stop_group(pid_t pid, int* status) {
  ::kill(-pid, SIGTERM);
  auto until = Clock::now() + 200ms;
  while (Clock::now() < until) {
    if (::waitpid(pid, status, WNOHANG) == pid) return;
    std::this_thread::sleep_for(5ms);
  }
  ::kill(-pid, SIGKILL);
  reap(pid, status);
}

// Runs `exe` with `args` (no shell) in a process group of its own, with `input` on its standard
// input. The run ends when the tool exits: a clipboard owner it leaves behind in the background
// (xclip -i, wl-copy) keeps our pipes open for as long as it serves the selection, so the end of
// their output cannot be waited for. Output past `max_out` ends the run early.
Result<Run> run_tool(const std::string& exe, const std::vector<std::string>& args, const std::optional<std::string>& input,
                     std::size_t max_out, std::chrono::milliseconds timeout) {
  int out_p[2], err_p[2], in_p[2];
  if (::pipe2(out_p, O_CLOEXEC) != 0) return fail(fmt::format("pipe: {}", std::strerror(errno)));
  Fd out_r(out_p[0]), out_w(out_p[1]);
  if (::pipe2(err_p, O_CLOEXEC) != 0) return fail(fmt::format("pipe: {}", std::strerror(errno)));
  Fd err_r(err_p[0]), err_w(err_p[1]);
  // A socket rather than a pipe for the input: a tool that quits without reading it must not
  // raise SIGPIPE in this process (send with MSG_NOSIGNAL).
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in_p) != 0) {
    return fail(fmt::format("socketpair: {}", std::strerror(errno)));
  }
  Fd in_w(in_p[0]), in_r(in_p[1]);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (input) posix_spawn_file_actions_adddup2(&actions, in_r.get(), 0);
  else posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_w.get(), 1);
  posix_spawn_file_actions_adddup2(&actions, err_w.get(), 2);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigfillset(&defaults);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(exe.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, exe.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return fail(fmt::format("cannot start {}: {}", exe, std::strerror(rc)));
  out_w.reset();
  err_w.reset();
  in_r.reset();
  if (!input) in_w.reset();

  for (Fd* fd : {&out_r, &err_r, &in_w}) {
    if (fd->get() >= 0) ::fcntl(fd->get(), F_SETFL, ::fcntl(fd->get(), F_GETFL) | O_NONBLOCK);
  }
  // Readable once the tool has exited; without pidfd (old kernels) the loop polls in short steps.
  Fd exited(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));

  Run run;
  std::size_t sent = 0;
  int status = 0;
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      if (out_r.get() >= 0) read_some(out_r, run.out, max_out);
      if (err_r.get() >= 0) read_some(err_r, run.err, kMaxErr);
      run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      return run;
    }
    if (run.out.size() >= max_out) {
      stop_group(pid, &status);
      return run;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left <= 0ms) {
      stop_group(pid, &status);
      run.timed_out = true;
      return run;
    }

    std::vector<pollfd> fds;
    if (out_r.get() >= 0) fds.push_back({out_r.get(), POLLIN, 0});
    if (err_r.get() >= 0) fds.push_back({err_r.get(), POLLIN, 0});
    if (in_w.get() >= 0) fds.push_back({in_w.get(), POLLOUT, 0});
    if (exited.get() >= 0) fds.push_back({exited.get(), POLLIN, 0});
    int wait_ms = static_cast<int>(exited.get() >= 0 ? left.count() : std::min<long long>(left.count(), 10));
    if (::poll(fds.data(), fds.size(), wait_ms) < 0 && errno != EINTR) {
      stop_group(pid, &status);
      return fail(fmt::format("poll: {}", std::strerror(errno)));
    }
    if (out_r.get() >= 0) read_some(out_r, run.out, max_out);
    if (err_r.get() >= 0) read_some(err_r, run.err, kMaxErr);
    if (in_w.get() >= 0) {
      while (sent < input->size()) {
        ssize_t n = ::send(in_w.get(), input->data() + sent, input->size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) sent += static_cast<std::size_t>(n);
        else if (n < 0 && errno == EINTR) continue;
        else break;
      }
      // All sent, or the tool stopped reading: either way it gets the end of its input.
      bool blocked = sent < input->size() && (errno == EAGAIN || errno == EWOULDBLOCK);
      if (!blocked) in_w.reset();
    }
  }
}

// ---- the tools ------------------------------------------------------------------------------

std::optional<std::string> on_path(std::string_view name) {
  const char* path = std::getenv("PATH");
  std::string_view dirs = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
  while (!dirs.empty()) {
    auto colon = dirs.find(':');
    std::string_view dir = dirs.substr(0, colon);
    dirs = colon == std::string_view::npos ? std::string_view{} : dirs.substr(colon + 1);
    if (dir.empty()) continue;
    std::string file = fmt::format("{}/{}", dir, name);
    struct stat st{};
    if (::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(file.c_str(), X_OK) == 0) return file;
  }
  return std::nullopt;
}

bool env_set(const char* name) {
  const char* v = std::getenv(name);
  return v && *v;
}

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
  for (std::string_view t : {"text/plain;charset=utf-8", "UTF8_STRING", "text/plain", "STRING", "TEXT"}) {
    if (offers(types, t)) return std::string(t);
  }
  return std::nullopt;
}

std::string failure(const std::string& tool, const Run& run, std::chrono::milliseconds timeout) {
  if (run.timed_out) return fmt::format("{} did not finish within {} ms", tool, timeout.count());
  std::string err = run.err;
  while (!err.empty() && (err.back() == '\n' || err.back() == '\r' || err.back() == ' ')) err.pop_back();
  if (!err.empty()) return fmt::format("{}: {}", tool, err);
  return fmt::format("{} exited with status {}", tool, run.status);
}

// One session's tool set: the arguments that list the offered types, read one type, and write
// text.
struct Tools {
  std::string read_exe;
  std::string write_exe;
  std::vector<std::string> list_args;
  std::function<std::vector<std::string>(const std::string& type)> read_args;
  std::vector<std::string> write_args;
};

Result<Tools> find_tools() {
  bool wayland = env_set("WAYLAND_DISPLAY");
  bool x11 = env_set("DISPLAY");
  if (wayland) {
    auto paste = on_path("wl-paste");
    auto copy = on_path("wl-copy");
    if (paste && copy) {
      return Tools{*paste, *copy, {"--list-types"},
                   [](const std::string& type) { return std::vector<std::string>{"--no-newline", "--type", type}; },
                   {"--type", "text/plain;charset=utf-8"}};
    }
  }
  if (x11) {
    if (auto xclip = on_path("xclip")) {
      return Tools{*xclip, *xclip, {"-selection", "clipboard", "-t", "TARGETS", "-o"},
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
  if (run->timed_out) return fail(failure(t.read_exe, *run, timeout));
  // An empty clipboard is a failed listing for both tools.
  if (run->status != 0) return std::vector<std::string>{};
  return lines(run->out);
}

// The content of one offered type. A run stopped at `max` answers its first `max` bytes when
// `head_only`, else an error.
Result<std::string> read_type(const Tools& t, const std::string& type, std::size_t max, bool head_only,
                              std::chrono::milliseconds timeout) {
  auto run = run_tool(t.read_exe, t.read_args(type), std::nullopt, max, timeout);
  if (!run) return fail(run.error());
  if (run->out.size() >= max && !run->timed_out) {
    if (head_only) return std::move(run->out);
    return fail(fmt::format("the clipboard's {} content is larger than {} bytes", type, max));
  }
  if (run->status != 0) return fail(failure(t.read_exe, *run, timeout));
  return std::move(run->out);
}

}  // namespace

std::optional<ImageInfo> png_info(std::string_view b) {
  static constexpr std::string_view kSignature("\x89PNG\r\n\x1a\n", 8);
  if (b.size() < 24 || !b.starts_with(kSignature) || b.substr(12, 4) != "IHDR") return std::nullopt;
  auto be32 = [&](std::size_t at) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
    return v;
  };
  ImageInfo info{.width = be32(16), .height = be32(20)};
  info.data_bytes = std::size_t{info.width} * info.height * 4;
  return info;
}

ClipboardAccess tool_clipboard(std::chrono::milliseconds timeout) {
  ClipboardAccess a;
  a.image = [timeout]() -> Result<std::optional<ImageInfo>> {
    auto tools = find_tools();
    if (!tools) return fail(tools.error());
    auto types = offered_types(*tools, timeout);
    if (!types) return fail(types.error());
    if (!offers(*types, "image/png")) return std::optional<ImageInfo>{};
    auto head = read_type(*tools, "image/png", kPngHead, true, timeout);
    if (!head) return fail(head.error());
    return png_info(*head);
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
    auto run = run_tool(tools->write_exe, tools->write_args, text, kMaxErr, timeout);
    if (!run) return fail(run.error());
    if (run->status != 0) return fail(failure(tools->write_exe, *run, timeout));
    return {};
  };
  return a;
}

}  // namespace velkor::commands::clipboard
