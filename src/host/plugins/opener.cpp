// The opener plug-in: an address the capability admitted ("mailto:", "tel:", "http://",
// "https://") goes to the desktop's default handler through xdg-open. xdg-open may stay for as
// long as the browser it started, so it runs in a session of its own and is waited for only a
// short while: a quick failure is reported, a long run is left to finish on its own.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "lib/application.h"
#include "host/page_hub.h"
#include "host/plugins/args.h"
#include "host/plugins/plugins.h"

extern char** environ;

namespace velkor::plugins {

namespace {

constexpr auto kSpawnWait = std::chrono::seconds(3);
constexpr auto kPollStep = std::chrono::milliseconds(10);
constexpr const char* kOpener = "xdg-open";

Result<void> open_url(const std::string& url) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd = 0; fd <= 2; ++fd) {
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  // The browser it may start must not inherit our sockets and files.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGCHLD);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  // The address is the one argument: no shell, nothing to interpret.
  std::string program = kOpener;
  char* argv[] = {program.data(), const_cast<char*>(url.c_str()), nullptr};
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, kOpener, &actions, &attr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc == ENOENT)
    return fail(fmt::format("{} was not found: it is needed to open addresses (package xdg-utils)", kOpener));
  if (rc != 0) return fail(fmt::format("failed to start {}: {}", kOpener, std::strerror(rc)));

  auto deadline = std::chrono::steady_clock::now() + kSpawnWait;
  for (;;) {
    int status = 0;
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
      if (WIFEXITED(status)) return fail(fmt::format("{} failed with exit code {}", kOpener, WEXITSTATUS(status)));
      return fail(fmt::format("{} ended by signal {}", kOpener, WTERMSIG(status)));
    }
    if (done < 0 && errno != EINTR) return fail(fmt::format("{}: {}", kOpener, std::strerror(errno)));
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(kPollStep);
  }
  // Still running: it is showing the address. Someone must reap it when it ends.
  std::thread([pid] {
    int status;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

}  // namespace

void register_opener(PluginTable& t) {
  t.add("plugin:opener|open_url", [](PluginCall c, PluginReply reply) {
    auto url = arg<std::string>(c.args, "url", "open_url");
    if (!url) return reply(fail(url.error()));
    c.hub.app().runtime().spawn_blocking([url = std::move(*url), reply = std::move(reply)] {
      auto r = open_url(url);
      reply(r ? Result<Json>(Json(nullptr)) : fail(r.error()));
    });
  });
}

}  // namespace velkor::plugins
