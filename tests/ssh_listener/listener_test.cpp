// The listener end to end with the real OpenSSH client: lifecycle and its answers, logins and
// refusals, remote shells, and no shell outliving its connection (/proc).
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <regex>
#include <set>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/files/files.h"
#include "platform/paths/paths.h"
#include "platform/process/process.h"
#include "ssh_listener/ssh_listener.h"
#include "support/poll_until.h"
#include "support/proc.h"
#include "support/temp_dir.h"
#include "text/text.h"

namespace velkor::ssh_listener {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::process::Outcome;

fs::path folder() { return platform::app_dir(); }

// The bash shells this process runs for remote users.
std::vector<pid_t> remote_shells() {
  std::vector<pid_t> out;
  for (const auto& p : test::all_proc_stats()) {
    if (p.ppid != ::getpid()) continue;
    std::error_code ec;
    auto exe = fs::read_symlink(fmt::format("/proc/{}/exe", p.pid), ec);
    if (!ec && exe.filename() == "bash" && p.state != 'Z') out.push_back(p.pid);
  }
  return out;
}

template <class F>
bool eventually(F f) {
  return test::poll_until(f, test::kEventBound);
}

class Listener : public ::testing::Test {
 protected:
  void SetUp() override {
    (void)stop();
    fs::create_directories(folder());
    fs::remove(folder() / kAccessFile);
    home_ = std::make_unique<test::ScopedEnv>("SHELL", "/bin/bash");
  }
  void TearDown() override { (void)stop(); }

  // The client trusts exactly the listener's host key.
  std::string known_hosts(std::uint16_t port) {
    auto key = ensure_host_key();
    EXPECT_TRUE(key);
    auto pub = platform::process::run("ssh-keygen", {"-y", "-f", key->string()});
    EXPECT_TRUE(pub && pub->success());
    auto path = (tmp_ / "known_hosts").string();
    test::write_file(path, fmt::format("[127.0.0.1]:{} {}", port, pub->out));
    return path;
  }

  std::vector<std::string> ssh_args(std::uint16_t port, const std::vector<std::string>& extra,
                                    const std::string& method = "password") {
    std::vector<std::string> a = {"-e", "ssh",
                                  "-F", "/dev/null",
                                  "-o", "UserKnownHostsFile=" + known_hosts(port),
                                  "-o", "StrictHostKeyChecking=yes",
                                  "-o", "PreferredAuthentications=" + method,
                                  "-o", "NumberOfPasswordPrompts=1",
                                  "-o", "BatchMode=no",
                                  "-p", std::to_string(port)};
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
  }

  // The client as one shell line (for tmux and for clients the test stops or kills); SSHPASS
  // comes from the environment it runs in.
  std::string client_line(std::uint16_t port, const std::vector<std::string>& extra) {
    std::string line = "sshpass";
    for (const auto& a : ssh_args(port, extra)) line += " " + text::shell_quote(a);
    return line;
  }

  Outcome ssh(std::uint16_t port, const std::string& password, const std::vector<std::string>& extra,
              std::optional<std::string> input = std::nullopt, const std::string& method = "password",
              std::chrono::milliseconds timeout = 30s) {
    platform::process::Options o;
    o.env["SSHPASS"] = password;
    o.input = std::move(input);
    o.timeout = timeout;
    auto r = platform::process::run("sshpass", ssh_args(port, extra, method), o);
    EXPECT_TRUE(r) << r.error();
    return r ? *r : Outcome{};
  }

  test::TempDir tmp_;
  std::unique_ptr<test::ScopedEnv> home_;
};

TEST_F(Listener, LifecycleAnswersAndPasswords) {
  auto first = status();
  ASSERT_TRUE(first);
  EXPECT_FALSE(first->running);
  EXPECT_EQ(first->detail, "not started");
  EXPECT_EQ(first->port, 2222);
  EXPECT_EQ(first->bind, "0.0.0.0:2222");
  struct stat st {};
  ASSERT_EQ(::stat((folder() / kAccessFile).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600);
  const std::string saved = test::read_file(folder() / kAccessFile);
  EXPECT_NE(saved.find("enc:v1:"), std::string::npos);

  // Port 0: the system's choice is what the status shows, and a login reaches it.
  auto started = start(0);
  ASSERT_TRUE(started) << started.error();
  EXPECT_TRUE(started->running);
  EXPECT_EQ(started->detail, "listening");
  EXPECT_NE(started->port, 0);
  EXPECT_EQ(started->bind, fmt::format("0.0.0.0:{}", started->port));
  EXPECT_EQ(started->password, first->password);
  EXPECT_EQ(test::read_file(folder() / kAccessFile), saved) << "a given port is not saved";
  const auto port = started->port;

  auto again = start(2300);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->port, port);
  EXPECT_EQ(again->detail, "listening");

  auto login = ssh(port, first->password, {"-T", "anyone@127.0.0.1"}, "echo in-shell\nexit 3\n");
  EXPECT_EQ(login.exit_code, 3) << login.err;
  EXPECT_NE(login.out.find("in-shell"), std::string::npos);

  auto rotated = rotate_password();
  ASSERT_TRUE(rotated);
  EXPECT_TRUE(rotated->running);
  EXPECT_EQ(rotated->sessions, 0u);
  EXPECT_EQ(rotated->detail, "password rotated — restart listener to apply");
  EXPECT_NE(rotated->password, first->password);
  EXPECT_EQ(ssh(port, first->password, {"-T", "u@127.0.0.1"}, "exit 4\n").exit_code, 4) << "old one still works";
  EXPECT_EQ(ssh(port, rotated->password, {"-T", "u@127.0.0.1"}, "exit 4\n").exit_code, 255);

  auto stopped = stop();
  ASSERT_TRUE(stopped);
  EXPECT_FALSE(stopped->running);
  EXPECT_EQ(stopped->detail, "stopped");
  EXPECT_EQ(stopped->password, first->password);
  auto rotated2 = rotate_password();
  ASSERT_TRUE(rotated2);
  EXPECT_EQ(rotated2->detail, "password rotated");
  auto after = status();
  ASSERT_TRUE(after);
  EXPECT_EQ(after->detail, "stopped");
  EXPECT_EQ(after->password, first->password) << "a stopped listener reports what it ran with";

  auto restarted = start(0);
  ASSERT_TRUE(restarted);
  EXPECT_EQ(restarted->password, rotated2->password);
  EXPECT_EQ(ssh(restarted->port, rotated2->password, {"-T", "u@127.0.0.1"}, "exit 5\n").exit_code, 5);
}

TEST_F(Listener, ABusyPortFailsAtStartAndLeavesAStoppedListener) {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(s, 1), 0);
  socklen_t len = sizeof addr;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
  auto r = start(ntohs(addr.sin_port));
  ::close(s);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("RA SSH listen failed: Address already in use")) << r.error();
  auto st = status();
  ASSERT_TRUE(st);
  EXPECT_FALSE(st->running);
  EXPECT_EQ(st->detail, "stopped");
}

TEST_F(Listener, PipedShellSeesATerminalOfDefaultSizeAndExitsWithItsStatus) {
  auto started = start(0);
  ASSERT_TRUE(started) << started.error();
  auto r =
      ssh(started->port, started->password, {"-T", "x@127.0.0.1"}, "stty size\necho \"term=$TERM\"\npwd\nexit 3\n");
  EXPECT_EQ(r.exit_code, 3) << r.err;
  EXPECT_TRUE(r.out.starts_with("\x1b[32mTarnix Remote Shell\x1b[0m\r\n")) << r.out;
  EXPECT_NE(r.out.find("24 80"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("term=xterm-256color"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(std::string(std::getenv("HOME"))), std::string::npos) << r.out;
}

TEST_F(Listener, EndOfInputLetsTheShellFinishItsWork) {
  auto started = start(0);
  ASSERT_TRUE(started) << started.error();
  auto marker = tmp_ / "done";
  auto r = ssh(started->port, started->password, {"-T", "x@127.0.0.1"},
               fmt::format("sleep 1; touch '{}'\n", marker.string()));
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(fs::exists(marker));
}

// The terminal takes a written character in a little after the write, in the mode that holds
// by then: an end-of-file character given at a line editor's prompt can meet the line mode of a
// command just started and be lost. This shell loses the first one it gets at its raw-mode
// prompt; the end of input must reach it again.
TEST_F(Listener, AnEndOfFileLostAtThePromptIsGivenAgain) {
  auto shell = tmp_ / "lossy-shell";
  test::write_file(shell, R"(#!/usr/bin/env python3
import os, select, sys, termios
mode = termios.tcgetattr(0)
mode[3] &= ~(termios.ICANON | termios.ECHO)
termios.tcsetattr(0, termios.TCSANOW, mode)
line = b""
while not line.endswith(b"\n"):
    line += os.read(0, 1)
seen = 0
while seen < 2:
    if not select.select([0], [], [], 5)[0]:
        sys.exit(7)
    seen += os.read(0, 64).count(b"\x04")
sys.exit(0)
)");
  fs::permissions(shell, fs::perms::owner_all);
  test::ScopedEnv use("SHELL", shell.c_str());
  auto started = start(0);
  ASSERT_TRUE(started) << started.error();
  auto r = ssh(started->port, started->password, {"-T", "x@127.0.0.1"}, "true\n");
  EXPECT_EQ(r.exit_code, 0) << r.err;
}

TEST_F(Listener, Refusals) {
  auto started = start(0);
  ASSERT_TRUE(started) << started.error();
  const std::string pw = started->password;
  std::string upper = pw;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    const char* name;
    std::string password;
    std::string method;
  };
  const std::vector<Case> cases = {
      {"wrong case", upper, "password"},
      {"one character more", pw + "0", "password"},
      {"publickey only", pw, "publickey"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto t0 = std::chrono::steady_clock::now();
    auto r = ssh(started->port, c.password, {"-T", "u@127.0.0.1"}, "exit 0\n", c.method);
    auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_EQ(r.exit_code, 255) << r.err;
    EXPECT_NE(r.err.find("Permission denied"), std::string::npos) << r.err;
    if (c.method == "password") {
      EXPECT_GE(took, 250ms);
    }
  }
  // A command line is refused, and nothing runs.
  auto marker = tmp_ / "x";
  auto exec = ssh(started->port, pw, {"u@127.0.0.1", "touch " + marker.string()});
  EXPECT_NE(exec.exit_code, 0);
  EXPECT_FALSE(fs::exists(marker));
  // Forwarding and subsystems are refused.
  auto remote = ssh(started->port, pw, {"-T", "-o", "ExitOnForwardFailure=yes", "-R", "0:127.0.0.1:9", "u@127.0.0.1"},
                    "exit 0\n");
  EXPECT_NE(remote.exit_code, 0) << remote.err;
  auto sub = ssh(started->port, pw, {"-s", "u@127.0.0.1", "sftp"});
  EXPECT_NE(sub.exit_code, 0);
  // A direct-tcpip channel, what every -L connection opens.
  auto direct = ssh(started->port, pw, {"-W", "127.0.0.1:9", "u@127.0.0.1"}, "");
  EXPECT_NE(direct.exit_code, 0);
  EXPECT_NE(direct.err.find("open failed"), std::string::npos) << direct.err;
  platform::process::Options o;
  o.env["SSHPASS"] = pw;
  o.timeout = 30s;
  auto sftp =
      platform::process::run("sshpass",
                             {"-e", "sftp", "-F", "/dev/null", "-o", "UserKnownHostsFile=" + known_hosts(started->port),
                              "-o", "StrictHostKeyChecking=yes", "-o", "PreferredAuthentications=password", "-P",
                              std::to_string(started->port), "u@127.0.0.1"},
                             o);
  ASSERT_TRUE(sftp);
  EXPECT_NE(sftp->exit_code, 0);
}

TEST_F(Listener, AMissingShellIsReportedInRed) {
  test::ScopedEnv shell("SHELL", "/nonexistent");
  auto started = start(0);
  ASSERT_TRUE(started) << started.error();
  // No shell: the channel stays open until the client gives up.
  auto r = ssh(started->port, started->password, {"-T", "u@127.0.0.1"}, "exit 0\n", "password", 3s);
  EXPECT_TRUE(r.out.starts_with("\x1b[31mShell error: ")) << r.out;
  EXPECT_TRUE(r.out.ends_with("\x1b[0m\r\n")) << r.out;
  EXPECT_EQ(status()->sessions, 0u);
}

TEST_F(Listener, AnUnreadableHostKeyFailsStartNamingTheFile) {
  auto key = folder() / kHostKeyFile;
  auto kept = test::read_file(key);
  test::write_file(key, "");
  auto r = start(0);
  test::write_file(key, kept);
  ::chmod(key.c_str(), 0600);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find(key.string()), std::string::npos) << r.error();
  EXPECT_FALSE(status()->running);
}

// A tmux server of the test's own: interactive clients on real terminals of a known size. Each
// pane writes its client's exit status when the client ends and stays on screen.
class Tmux {
 public:
  explicit Tmux(fs::path socket) : socket_(std::move(socket)) {}
  ~Tmux() { (void)platform::process::run("tmux", {"-S", socket_.string(), "kill-server"}); }

  std::string operator()(std::vector<std::string> args) {
    args.insert(args.begin(), {"-S", socket_.string()});
    auto r = platform::process::run("tmux", args);
    EXPECT_TRUE(r && r->success()) << (r ? r->err : r.error());
    return r ? r->out : std::string();
  }
  // Session `name`, 120 by 40, running `line` with SSHPASS set.
  void open(const std::string& name, const std::string& line, const std::string& password) {
    (*this)({"new-session", "-d", "-s", name, "-x", "120", "-y", "40", "-e", "SSHPASS=" + password,
             line + "; echo \"client exited with $?\"", ";", "set-option", "-w", "-t", name, "remain-on-exit", "on"});
  }
  void type(const std::string& name, const std::string& keys) { (*this)({"send-keys", "-t", name, keys, "Enter"}); }
  std::string screen(const std::string& name) { return (*this)({"capture-pane", "-p", "-t", name, "-S", "-50"}); }
  bool shows(const std::string& name, const std::string& text) {
    return eventually([&] { return screen(name).find(text) != std::string::npos; });
  }
  // The client's exit status once it has ended.
  std::optional<int> exit_status(const std::string& name) {
    static const std::regex exited("client exited with ([0-9]+)");
    std::optional<int> out;
    eventually([&] {
      std::smatch m;
      auto text = screen(name);
      if (std::regex_search(text, m, exited)) out = std::stoi(m[1]);
      return out.has_value();
    });
    return out;
  }

 private:
  fs::path socket_;
};

// An interactive client in tmux: the terminal's size travels with the request and with a resize.
TEST_F(Listener, InteractiveSessionInTmux) {
  auto started = start(0);
  ASSERT_TRUE(started) << started.error();
  Tmux tmux(tmp_ / "tmux.sock");
  tmux.open("s", client_line(started->port, {"-tt", "u@127.0.0.1"}), started->password);
  EXPECT_TRUE(tmux.shows("s", "Tarnix Remote Shell")) << tmux.screen("s");
  tmux.type("s", "stty size");
  EXPECT_TRUE(tmux.shows("s", "40 120")) << tmux.screen("s");
  tmux({"resize-window", "-t", "s", "-x", "100", "-y", "30"});
  // The client sends the new size when it gets to its SIGWINCH, which keys typed at once may
  // overtake: ask again until the size has arrived.
  EXPECT_TRUE(eventually([&] {
    tmux.type("s", "clear; stty size");
    return test::poll_until([&] { return tmux.screen("s").find("30 100") != std::string::npos; }, 1s);
  })) << tmux.screen("s");
  tmux.type("s", "exit");
  EXPECT_EQ(tmux.exit_status("s"), 0) << tmux.screen("s");
  EXPECT_TRUE(eventually([] { return status()->sessions == 0; }));
}

// Two interactive clients at once: each types into a shell of its own and sees only that shell's
// output; one ending leaves the other working, and each client learns how its own shell ended.
TEST_F(Listener, TwoInteractiveClientsHaveAShellEach) {
  auto started = start(0);
  ASSERT_TRUE(started) << started.error();
  Tmux tmux(tmp_ / "tmux.sock");
  const auto line = client_line(started->port, {"-tt", "u@127.0.0.1"});
  tmux.open("a", line, started->password);
  tmux.open("b", line, started->password);
  ASSERT_TRUE(tmux.shows("a", "Tarnix Remote Shell")) << tmux.screen("a");
  ASSERT_TRUE(tmux.shows("b", "Tarnix Remote Shell")) << tmux.screen("b");
  EXPECT_TRUE(eventually([] { return status()->sessions == 2; }));

  // Both lines are typed before either answer is looked for; each answer is computed by the
  // shell, so a pane shows it only when its own shell ran the line.
  tmux.type("a", "echo A-$((40+2)) pid=$$");
  tmux.type("b", "echo B-$((50+5)) pid=$$");
  ASSERT_TRUE(tmux.shows("a", "A-42 pid=")) << tmux.screen("a");
  ASSERT_TRUE(tmux.shows("b", "B-55 pid=")) << tmux.screen("b");
  EXPECT_EQ(tmux.screen("a").find("B-"), std::string::npos) << tmux.screen("a");
  EXPECT_EQ(tmux.screen("b").find("A-"), std::string::npos) << tmux.screen("b");
  auto pid_in = [&](const std::string& name, const std::string& answer) {
    std::smatch m;
    std::string screen = tmux.screen(name);
    return std::regex_search(screen, m, std::regex(answer + " pid=([0-9]+)")) ? std::stoi(m[1]) : -1;
  };
  const pid_t shell_a = pid_in("a", "A-42"), shell_b = pid_in("b", "B-55");
  auto shells = remote_shells();
  std::ranges::sort(shells);
  std::vector<pid_t> expected = {shell_a, shell_b};
  std::ranges::sort(expected);
  EXPECT_EQ(shells, expected) << "one shell of this process per client";

  tmux.type("a", "exit 3");
  EXPECT_EQ(tmux.exit_status("a"), 3) << tmux.screen("a");
  EXPECT_TRUE(eventually([&] { return remote_shells() == std::vector<pid_t>{shell_b}; }));
  EXPECT_EQ(status()->sessions, 1u);
  tmux.type("b", "echo B-again-$((1+1))");
  EXPECT_TRUE(tmux.shows("b", "B-again-2")) << tmux.screen("b");

  // A shell killed by a signal has no exit status: the client says the connection closed and
  // exits with 255, as it does against OpenSSH's server.
  tmux.type("b", "kill -USR1 $$");
  EXPECT_EQ(tmux.exit_status("b"), 255) << tmux.screen("b");
  EXPECT_TRUE(tmux.shows("b", "Connection to 127.0.0.1 closed.")) << tmux.screen("b");
  EXPECT_TRUE(eventually([] { return status()->sessions == 0 && remote_shells().empty(); }));
}

// How a shell's end reaches the client: after every byte the shell wrote, its exit status or the
// signal that ended it, then end of output, then close. The order is read from the client's own
// trace.
TEST_F(Listener, AShellsEndReachesTheClientAfterItsOutput) {
  auto started = start(0);
  ASSERT_TRUE(started) << started.error();
  struct Case {
    const char* name;
    const char* last_line;
    int exit_code;
    const char* request;
  };
  const std::vector<Case> cases = {
      {"exit", "exit 3", 3, "exit-status"},
      {"signal", "kill -USR1 $$", 255, "exit-signal"},
  };
  const std::string burst(1'000'000, 'x');
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = ssh(started->port, started->password, {"-tt", "-vv", "u@127.0.0.1"},
                 fmt::format("head -c {} /dev/zero | tr '\\0' x; {}\n", burst.size(), c.last_line));
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    EXPECT_NE(r.out.find(burst), std::string::npos) << "the output ahead of the end arrives whole";
    const auto request = r.err.find(fmt::format("rtype {} ", c.request));
    const auto eof = r.err.find("rcvd eof");
    const auto close = r.err.find("rcvd close");
    ASSERT_NE(request, std::string::npos) << r.err;
    ASSERT_NE(eof, std::string::npos) << r.err;
    ASSERT_NE(close, std::string::npos) << r.err;
    EXPECT_LT(request, eof) << r.err;
    EXPECT_LT(eof, close) << r.err;
    EXPECT_NE(r.err.find("Connection to 127.0.0.1 closed."), std::string::npos) << r.err;
  }
  EXPECT_TRUE(eventually([] { return status()->sessions == 0 && remote_shells().empty(); }));
}

// A client that stops reading while the shell floods: the shell is held back, not buffered.
TEST_F(Listener, AStalledClientDoesNotGrowMemory) {
  auto started = start(0);
  ASSERT_TRUE(started) << started.error();
  auto line = client_line(started->port, {"-T", "u@127.0.0.1"});
  platform::process::DetachedOptions o;
  o.env["SSHPASS"] = started->password;
  auto client = platform::process::start_detached(
      "/bin/sh", {"-c", "(echo 'timeout 5 yes'; exec sleep 30) | (" + line + " >/dev/null; kill 0)"}, o);
  ASSERT_TRUE(client);
  ASSERT_TRUE(eventually([] { return status()->sessions == 1; }));
  std::this_thread::sleep_for(300ms);
  ::kill(-client->pid(), SIGSTOP);
  auto before = test::resident_bytes(::getpid()).value_or(0);
  std::this_thread::sleep_for(6s);
  auto after = test::resident_bytes(::getpid()).value_or(0);
  EXPECT_LT(after, before + (std::size_t{64} << 20)) << before << " -> " << after;
  ::kill(-client->pid(), SIGCONT);
  client->kill_group_and_reap();
  EXPECT_TRUE(eventually([] { return status()->sessions == 0 && remote_shells().empty(); }));
}

TEST_F(Listener, NoShellOutlivesItsConnection) {
  auto started = start(0);
  ASSERT_TRUE(started) << started.error();
  auto line = client_line(started->port, {"-T", "u@127.0.0.1"});
  platform::process::DetachedOptions o;
  o.env["SSHPASS"] = started->password;
  // The client's end takes its whole group with it, so the group's end is the client's.
  auto client = [&] {
    return platform::process::start_detached("/bin/sh",
                                             {"-c", "(echo 'sleep 300'; exec sleep 300) | (" + line + "; kill 0)"}, o);
  };

  // A client killed outright: its shell goes with the connection.
  auto one = client();
  ASSERT_TRUE(one);
  ASSERT_TRUE(eventually([] { return status()->sessions == 1; })) << status()->sessions;
  ASSERT_EQ(remote_shells().size(), 1u);
  one->kill_group_and_reap();
  EXPECT_TRUE(eventually([] { return status()->sessions == 0 && remote_shells().empty(); }));

  // Stop with two clients: both connections end and both shells are gone.
  auto a = client();
  auto b = client();
  ASSERT_TRUE(a && b);
  ASSERT_TRUE(eventually([] { return status()->sessions == 2; }));
  EXPECT_EQ(remote_shells().size(), 2u);
  auto stopped = stop();
  ASSERT_TRUE(stopped);
  EXPECT_EQ(stopped->sessions, 0u);
  EXPECT_TRUE(remote_shells().empty());
  EXPECT_TRUE(eventually([&] { return a->has_exited() && b->has_exited(); }));
  a->kill_group_and_reap();
  b->kill_group_and_reap();
}

// The threads started since `before` that are still there. By id: a thread of an earlier test
// that ends meanwhile must not count.
std::size_t new_threads(const std::set<pid_t>& before) {
  std::size_t n = 0;
  for (pid_t t : test::thread_ids(::getpid())) n += before.contains(t) ? 0 : 1;
  return n;
}

// At the application's exit the process's exit handlers free the crypto library's state, which a
// connection thread still ending cleans up after too: so none may be left by then.
TEST_F(Listener, ShutDownReturnsOnceEveryThreadItStartedHasEnded) {
  const auto before = test::thread_ids(::getpid());
  auto started = start(0);
  ASSERT_TRUE(started) << started.error();
  platform::process::DetachedOptions o;
  o.env["SSHPASS"] = started->password;
  auto line = client_line(started->port, {"-T", "u@127.0.0.1"});
  std::vector<platform::process::DetachedChild> clients;
  for (int i = 0; i < 3; ++i) {
    auto c = platform::process::start_detached(
        "/bin/sh", {"-c", "(echo 'sleep 300'; exec sleep 300) | (" + line + "; kill 0)"}, o);
    ASSERT_TRUE(c) << c.error();
    clients.push_back(std::move(*c));
  }
  ASSERT_TRUE(eventually([] { return status()->sessions == 3; })) << status()->sessions;
  // The accept thread and one per connection.
  EXPECT_GE(new_threads(before), 4u);

  EXPECT_TRUE(shut_down(std::chrono::steady_clock::now() + 10s));
  EXPECT_EQ(new_threads(before), 0u) << "joined, not just asked to end";
  EXPECT_FALSE(status()->running);
  EXPECT_TRUE(remote_shells().empty());
  for (auto& c : clients) c.kill_group_and_reap();
  // A later start serves again.
  auto again = start(0);
  ASSERT_TRUE(again) << again.error();
  auto r = ssh(again->port, again->password, {"-T", "u@127.0.0.1"}, "echo ba''ck\nexit 0\n");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("back"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace velkor::ssh_listener
