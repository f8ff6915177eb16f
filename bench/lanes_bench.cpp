// A keystroke's round trip through velkor-testhost, as a page sees it (pty_input sent, the
// echoed key's "pty-output" event back), first with nothing else going on, then while slow
// commands are held: a git_read_file of a pipe nobody writes to, a git_pull from a remote that
// never answers and 100 http_request calls to a server that never answers. The held figures
// are printed beside the idle ones as a ratio (target: p99 within 2x), then the time SIGTERM
// takes to end the host with all of that still held.
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/process/process.h"
#include "platform/testhost_client.h"
#include "support/silent_server.h"
#include "support/temp_dir.h"

namespace {

using namespace velkor;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kKeys = 1000;
constexpr int kWarmup = 50;
constexpr int kHeldRequests = 100;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "lanes bench: %s\n", what.c_str());
  std::exit(1);
}

void git(const std::filesystem::path& dir, const std::vector<std::string>& args) {
  std::vector<std::string> all = {"-C", dir.string()};
  all.insert(all.end(), args.begin(), args.end());
  auto run = platform::process::run("git", all);
  if (!run || !run->success()) die("git " + args.front() + " failed");
}

std::uint64_t g_id = 1'000'000;

void send_call(test::WsClient& page, const std::string& cmd, const Json& args) {
  page.send_text(Json{{"t", "invoke"}, {"id", g_id++}, {"cmd", cmd}, {"args", args}}.dump());
}

// Reads until an output event holds `what`; other messages are skipped.
void until_output(test::WsClient& page, const std::string& what) {
  for (;;) {
    auto m = page.next_message(10s);
    if (!m) die("no echo: " + m.error());
    if ((*m)["t"] == "event" && (*m)["event"] == "pty-output" &&
        (*m)["payload"]["data"].get_ref<const std::string&>().find(what) != std::string::npos) {
      return;
    }
  }
}

// Takes whatever arrives until the page has been quiet for `quiet`.
void drain(test::WsClient& page, std::chrono::milliseconds quiet) {
  while (page.next_message(quiet)) {
  }
}

// Keystroke round trips in microseconds, sorted.
std::vector<double> round_trips(test::WsClient& page) {
  std::vector<double> out;
  for (int i = 0; i < kWarmup + kKeys; ++i) {
    // A short line each time, so the terminal's line never grows long.
    if (i % 50 == 0) {
      send_call(page, "pty_input", {{"id", "bench"}, {"data", "\x15"}});
      drain(page, 20ms);
    }
    auto t0 = Clock::now();
    send_call(page, "pty_input", {{"id", "bench"}, {"data", "k"}});
    until_output(page, "k");
    if (i >= kWarmup) out.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  std::sort(out.begin(), out.end());
  return out;
}

double at(const std::vector<double>& sorted, double q) {
  return sorted[std::min(sorted.size() - 1, static_cast<std::size_t>(q * static_cast<double>(sorted.size())))];
}

}  // namespace

int main() {
  test::TempDir tmp;
  // Long enough that the held requests are still waiting when the measuring ends.
  ::setenv("VELKOR_TESTHOST_HTTP_TIMEOUT_MS", "600000", 1);
  auto host = test::HostProcess::start(VELKOR_TESTHOST_BIN, {}, tmp.path());
  if (!host) die(host.error());
  auto ws = test::WsClient::connect((*host)->port(), "/ipc?token=" + (*host)->token());
  if (!ws) die(ws.error());
  auto& page = **ws;
  if (!page.call("plugin:event|listen", {{"event", "pty-output"}, {"target", {{"kind", "Any"}}}})) die("listen");
  if (!page.call("pty_start",
                 {{"id", "bench"}, {"shell", "/bin/bash"}, {"args", {"--noprofile", "--norc", "--noediting", "-i"}}})) {
    die("pty_start");
  }
  drain(page, 300ms);

  auto idle = round_trips(page);

  const auto fifo = tmp.path() / "fifo";
  if (::mkfifo(fifo.c_str(), 0600) != 0) die("mkfifo");
  test::SilentServer remote, web;
  const auto repo = tmp.path() / "repo";
  std::filesystem::create_directories(repo);
  git(repo, {"init", "-q", "-b", "main"});
  git(repo, {"remote", "add", "origin", "git://127.0.0.1:" + std::to_string(remote.port()) + "/repo.git"});
  git(repo, {"config", "branch.main.remote", "origin"});
  git(repo, {"config", "branch.main.merge", "refs/heads/main"});
  send_call(page, "git_read_file", {{"path", fifo.string()}});
  send_call(page, "git_pull", {{"dir", repo.string()}});
  const std::string quiet = "http://127.0.0.1:" + std::to_string(web.port()) + "/";
  for (int i = 0; i < kHeldRequests; ++i) {
    send_call(page, "http_request", {{"request", {{"url", quiet}, {"method", "GET"}}}});
  }
  if (!remote.connected_within(30s) || !web.connected_within(30s)) die("the held commands never reached their peers");

  auto held = round_trips(page);

  auto t0 = Clock::now();
  auto status = (*host)->stop(SIGTERM);
  double exit_ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  if (!status) die("the host did not end on SIGTERM: " + status.error());

  std::printf("pty_input round trip through the test host (%d keys each):\n", kKeys);
  std::printf("  idle:                          p50 %6.0f us  p99 %6.0f us\n", at(idle, 0.50), at(idle, 0.99));
  std::printf("  held (pipe read, pull, %d http): p50 %6.0f us  p99 %6.0f us\n", kHeldRequests, at(held, 0.50),
              at(held, 0.99));
  std::printf("  held / idle:                   p50 %6.2fx    p99 %6.2fx (target p99 <= 2x)\n",
              at(held, 0.50) / at(idle, 0.50), at(held, 0.99) / at(idle, 0.99));
  std::printf("SIGTERM to exit with all of it held: %.0f ms\n", exit_ms);
  return 0;
}
