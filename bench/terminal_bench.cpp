// A local terminal end to end, as a page of velkor-testhost sees it over the WebSocket, three
// runs each:
//   a. throughput: `cat` of 200 MB in a terminal, four times over, timed at a page client that
//      parses every frame (with simdjson, about as fast as a browser's JSON.parse), against a bare
//      loop draining the same `cat` on a pty, the two taking turns on 12.5 MB pieces within each
//      run; the host's CPU time per MiB beside md5sum's over the same files;
//   b. keystroke echo: pty_input invoked to the pty-output event that carries the echo, p50/p95;
//   c. memory: the host's resident memory while 100 MB of output go unread by the page, then
//      read, checking that every byte arrived.
//
//   velkor_terminal_bench [runs [parts]]     parts: any of "abc", all by default
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>
#include <simdjson.h>

#include "bench_text.h"
#include "platform/testhost_client.h"
#include "pty/child.h"
#include "pty/pty_env.h"
#include "support/proc.h"

namespace {

using namespace velkor;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kFileSize = 200u << 20;
// The file is cut into this many pieces, and each side reads every piece kPasses times a run.
constexpr std::size_t kPieces = 16;
constexpr std::size_t kPasses = 4;
constexpr std::size_t kUnread = 100'000'000;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

void make_file(const std::filesystem::path& p) { bench::write_bench_text(p, kFileSize); }

// User and system CPU time a process has used, in seconds.
double cpu_seconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  unsigned long utime = 0, stime = 0;
  // After the name: state, then fields 4..13, then utime (14) and stime (15).
  std::sscanf(stat.c_str() + close + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime);
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The CPU time md5sum spends reading and hashing `files`: a plain program that touches every byte
// once, to weigh the host's CPU per MiB against.
double md5sum_cpu(const std::vector<std::filesystem::path>& files) {
  std::vector<std::string> words{"md5sum"};
  for (const auto& f : files) words.push_back(f.string());
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, "md5sum", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  rusage use{};
  if (wait4(pid, &status, 0, &use) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  auto secs = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return secs(use.ru_utime) + secs(use.ru_stime);
}

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "terminal bench: %s\n", what.c_str());
  std::exit(1);
}

template <class T>
T need(Result<T> r, const char* what) {
  if (!r) die(std::string(what) + ": " + r.error());
  return std::move(*r);
}

double bare_drain(const std::filesystem::path& file, std::size_t& bytes) {
  auto pair = pty::open_pty(120, 30).value();
  auto t0 = Clock::now();
  auto pid =
      pty::spawn_on_pty(pair.follower, {"/bin/cat", file.string()}, pty::current_environment(), std::nullopt).value();
  close(pair.follower);
  std::vector<char> buf(65536);
  bytes = 0;
  for (;;) {
    ssize_t n = read(pair.master, buf.data(), buf.size());
    if (n <= 0) break;
    bytes += static_cast<std::size_t>(n);
  }
  double s = seconds_since(t0);
  close(pair.master);
  pty::Child(pid).reap_within(5s);
  return s;
}

// A fresh host with a page listening to terminal output.
struct Page {
  std::filesystem::path home;
  std::unique_ptr<test::HostProcess> host;
  std::unique_ptr<test::WsClient> ws;

  explicit Page(const std::filesystem::path& dir) : home(dir / "config") {
    std::filesystem::create_directories(home);
    host = need(test::HostProcess::start(VELKOR_TESTHOST_BIN, {}, home), "start the host");
    ws = need(test::WsClient::connect(host->port(), "/ipc?token=" + host->token()), "connect");
    for (const char* event : {"pty-output", "pty-exited"}) {
      need(ws->call("plugin:event|listen", {{"event", event}, {"target", {{"kind", "Any"}}}}), "listen");
    }
  }
  ~Page() {
    ws.reset();
    (void)host->stop(SIGTERM);
  }

  // Reads output of `id` until it exits, parsing each frame as a page does; the bytes of text it
  // carried and the events.
  std::pair<std::size_t, std::size_t> read_to_exit(const std::string& id, std::string* keep = nullptr) {
    std::size_t bytes = 0, events = 0;
    // Messages that came with a reply were set aside, already parsed.
    while (ws->has_set_aside()) {
      auto m = need(ws->next_message(1s), "read");
      if (m["payload"]["session_id"] != id) continue;
      if (m["event"] == "pty-exited") return {bytes, events};
      const auto& d = m["payload"]["data"].get_ref<const std::string&>();
      bytes += d.size();
      ++events;
      if (keep) *keep += d;
    }
    simdjson::ondemand::parser parser;
    for (;;) {
      auto frame = need(ws->read(60s), "read");
      simdjson::padded_string text(frame.data);
      auto doc = parser.iterate(text);
      std::string_view t, event, session;
      if (doc["t"].get_string().get(t) || t != "event") continue;
      if (doc["event"].get_string().get(event)) die("an event without a name");
      auto payload = doc["payload"];
      if (payload["session_id"].get_string().get(session)) die("an event without a session");
      if (session != id) continue;
      if (event == "pty-exited") return {bytes, events};
      std::string_view d;
      if (payload["data"].get_string().get(d)) die("output without text");
      bytes += d.size();
      ++events;
      if (keep) keep->append(d);
    }
  }
};

// The page's host and the bare drain take turns on 12.5 MB pieces of the file (bare, page, page,
// bare, ...), so a change in the machine's load meanwhile weighs on both alike. The pty's own rate
// swings from one `cat` to the next (on the shared machine between 40 and 110 MB/s for either
// side, as the scheduler places `cat`, the kernel's flush work and the reader), so each side's
// rate is taken over many turns: with sixteen a side the ratio of one run still moved by about a
// tenth by chance, so each side reads the sixteen pieces four times over. The slowest and fastest
// turn of each side are printed beside it.
void throughput(const std::filesystem::path& dir, const std::vector<std::filesystem::path>& pieces, int run) {
  Page page(dir);
  std::size_t bare_bytes = 0, page_bytes = 0, events = 0;
  double bare_s = 0, page_s = 0, host_cpu = 0, bare_cpu = 0;
  std::vector<double> bare_rates, page_rates;
  for (std::size_t i = 0; i < 2 * kPasses * pieces.size(); ++i) {
    const auto& file = pieces[i / 2 % pieces.size()];
    bool bare_turn = (i % 4 == 0 || i % 4 == 3);
    if (bare_turn) {
      std::size_t n = 0;
      double cpu0 = cpu_seconds(getpid());
      double s = bare_drain(file, n);
      bare_s += s;
      bare_cpu += cpu_seconds(getpid()) - cpu0;
      bare_bytes += n;
      bare_rates.push_back(n / s / 1e6);
    } else {
      std::string id = "cat-" + std::to_string(i);
      double cpu0 = cpu_seconds(page.host->pid());
      auto t0 = Clock::now();
      need(page.ws->call("pty_start", {{"id", id}, {"shell", "/bin/cat"}, {"args", {file.string()}}}), "pty_start");
      auto [bytes, n] = page.read_to_exit(id);
      double s = seconds_since(t0);
      page_s += s;
      page_rates.push_back(bytes / s / 1e6);
      host_cpu += cpu_seconds(page.host->pid()) - cpu0;
      page_bytes += bytes;
      events += n;
      (void)page.ws->call("pty_kill", {{"id", id}});
    }
  }
  double ratio = (page_bytes / page_s) / (bare_bytes / bare_s);
  double md5_cpu = md5sum_cpu(pieces);
  auto [bare_lo, bare_hi] = std::minmax_element(bare_rates.begin(), bare_rates.end());
  auto [page_lo, page_hi] = std::minmax_element(page_rates.begin(), page_rates.end());
  double mib = static_cast<double>(page_bytes) / 1048576.0;
  // md5sum reads the 200 MB once; the host carried them kPasses times.
  double md5_mib = mib / kPasses;
  std::printf(
      "a. run %d: cat 200 MB x %zu  bare pty drain %5.1f MB/s (CPU %.2f s) | at the page %5.1f MB/s (%zu events, "
      "host CPU %.2f s)  ratio %.2fx%s\n"
      "   turns: %zu a side, bare %.0f to %.0f MB/s, page %.0f to %.0f MB/s\n"
      "   host CPU %.2f ms/MiB against md5sum's %.2f ms/MiB of the same 200 MB (%.1fx)\n",
      run, kPasses, bare_bytes / bare_s / 1e6, bare_cpu, page_bytes / page_s / 1e6, events, host_cpu, ratio,
      page_bytes == bare_bytes ? "" : "  BYTE COUNT DIFFERS", bare_rates.size(), *bare_lo, *bare_hi, *page_lo, *page_hi,
      1000 * host_cpu / mib, 1000 * md5_cpu / md5_mib, md5_cpu > 0 ? (host_cpu / mib) / (md5_cpu / md5_mib) : 0.0);
}

void keystrokes(const std::filesystem::path& dir, int run) {
  Page page(dir);
  need(page.ws->call("pty_start", {{"id", "keys"}, {"shell", "/bin/cat"}}), "pty_start");
  std::vector<double> us;
  for (int i = 0; i < 320; ++i) {
    std::string key(1, static_cast<char>('a' + i % 26));
    auto t = Clock::now();
    need(page.ws->call("pty_input", {{"id", "keys"}, {"data", key}}), "pty_input");
    for (;;) {
      auto m = need(page.ws->next_message(5s), "echo");
      if (m["event"] == "pty-output" &&
          m["payload"]["data"].get_ref<const std::string&>().find(key) != std::string::npos) {
        break;
      }
    }
    if (i >= 20) us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t).count());
  }
  std::sort(us.begin(), us.end());
  std::printf("b. run %d: keystroke echo through the host  p50 %6.0f us  p95 %6.0f us (%zu keys)\n", run,
              us[us.size() / 2], us[us.size() * 95 / 100], us.size());
  (void)page.ws->call("pty_kill", {{"id", "keys"}});
}

void unread(const std::filesystem::path& dir, const std::filesystem::path& file, int run) {
  Page page(dir);
  std::this_thread::sleep_for(200ms);
  std::size_t base = test::resident_bytes(page.host->pid()).value_or(0);
  auto cmd = "head -c " + std::to_string(kUnread) + " '" + file.string() + "'";
  need(page.ws->call("pty_start",
                     {{"id", "unread"}, {"shell", "/bin/bash"}, {"args", {"--noprofile", "--norc", "-c", cmd}}}),
       "pty_start");
  std::size_t peak = base;
  for (int i = 0; i < 50; ++i) {
    std::this_thread::sleep_for(100ms);
    peak = std::max(peak, test::resident_bytes(page.host->pid()).value_or(0));
  }
  std::string text;
  text.reserve(kUnread + (kUnread >> 4));
  auto t0 = Clock::now();
  auto [bytes, events] = page.read_to_exit("unread", &text);
  double read_s = seconds_since(t0);
  std::erase(text, '\r');  // the terminal shows each "\n" as "\r\n"
  std::ifstream in(file, std::ios::binary);
  std::string expected(kUnread, '\0');
  in.read(expected.data(), static_cast<std::streamsize>(expected.size()));
  std::printf(
      "c. run %d: 100 MB unread  host resident %6.1f MiB -> peak %6.1f MiB (+%.1f MiB); then read in %.2f s, "
      "%zu events, %s\n",
      run, base / 1048576.0, peak / 1048576.0, (peak - base) / 1048576.0, read_s, events,
      text == expected ? "every byte in order" : "OUTPUT DIFFERS");
}

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::atoi(argv[1]) : 3;
  std::string parts = argc > 2 ? argv[2] : "abc";
  auto dir = std::filesystem::temp_directory_path() / ("velkor-terminal-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  auto file = dir / "out.txt";
  make_file(file);
  // Pieces end at a line's end, so no character is cut in two.
  std::vector<std::filesystem::path> pieces;
  {
    std::ifstream in(file, std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::size_t from = 0;
    for (std::size_t q = 1; q <= kPieces; ++q) {
      std::size_t to = q == kPieces ? all.size() : all.rfind('\n', q * all.size() / kPieces) + 1;
      pieces.push_back(dir / ("piece-" + std::to_string(q) + ".txt"));
      std::ofstream(pieces.back(), std::ios::binary).write(all.data() + from, static_cast<std::streamsize>(to - from));
      from = to;
    }
  }
  for (int r = 1; r <= runs && parts.contains('a'); ++r) throughput(dir, pieces, r);
  for (int r = 1; r <= runs && parts.contains('b'); ++r) keystrokes(dir, r);
  for (int r = 1; r <= runs && parts.contains('c'); ++r) unread(dir, file, r);
  std::filesystem::remove_all(dir);
  return 0;
}
