/*
 * Creates a throwaway system account with keys and runs a real sshd for it on loopback, restarted
 * with another configuration for each variant a test asks for. SetUp builds the one shared server
 * and records why it could not; tests reach it through Sshd::get. Every external program goes
 * through `spawn`, which run_program wraps with input, captured output and a time limit. Login and
 * command counts are read from the server's log. Teardown goes from connections to daemon to
 * account to folder, because each step relies on what the next one removes.
 */
#include "support/sshd_fixture.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "support/poll_until.h"
#include "support/proc.h"
#include "support/temp_dir.h"

extern char** environ;

namespace velkor::test {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// SetUp fills these and Sshd::get hands the server out only while `g_ready` holds. A create that
// fails halfway still leaves its object here, so that TearDown removes what was made.
std::unique_ptr<Sshd> g_sshd;
std::unique_ptr<TempDir> g_dir;
std::string g_reason = "the sshd fixture was not set up";
bool g_ready = false;

// The pointers lead into the strings of `v`, which must outlive the result and stay unchanged. The
// closing null is what execve needs to find the end.
std::vector<char*> c_strings(std::vector<std::string>& v) {
  std::vector<char*> out;
  for (auto& s : v) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// Keyed by name, so an entry of `extra` replaces the inherited one: PATH=/a in the process and
// PATH=/b in `extra` give a single PATH=/b.
std::vector<std::string> environment_with(const std::vector<std::string>& extra) {
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    auto eq = kv.find('=');
    if (eq != std::string::npos) vars[kv.substr(0, eq)] = kv;
  }
  for (const auto& kv : extra) vars[kv.substr(0, kv.find('='))] = kv;
  std::vector<std::string> out;
  for (auto& [k, v] : vars) out.push_back(v);
  return out;
}

}  // namespace

// The child's stdout/stderr go to `out_fd` (-1: /dev/null); stdin from `in_fd` (-1: /dev/null).
pid_t spawn(std::vector<std::string> argv, const std::vector<std::string>& env, int in_fd, int out_fd) {
  // Everything that allocates is built before the fork: in a child of a process with threads,
  // another thread may have held the allocator's lock. The child then makes plain system calls
  // only. It leads a process group of its own, which run_program can kill as a whole, and
  // `argv[0]` must be a path, since execve does not search PATH.
  auto envv = environment_with(env);
  auto cargv = c_strings(argv);
  auto cenv = c_strings(envv);
  pid_t pid = ::fork();
  // The parent leaves here, and so does a failed fork, with -1.
  if (pid != 0) return pid;
  // dup2 clears close-on-exec on its copies, so 0, 1 and 2 survive the exec while the pipe ends
  // opened with O_CLOEXEC do not.
  int null = ::open("/dev/null", O_RDWR);
  ::dup2(in_fd >= 0 ? in_fd : null, 0);
  ::dup2(out_fd >= 0 ? out_fd : null, 1);
  ::dup2(out_fd >= 0 ? out_fd : null, 2);
  ::setpgid(0, 0);
  ::execve(cargv[0], cargv.data(), cenv.data());
  ::_exit(127);
}

namespace {

// Whether the child is done with. True means it was reaped here or that waitpid knows no such
// child, in which case `status` stays as it was. A limit of 0 checks once without sleeping.
bool wait_for_exit(pid_t pid, std::chrono::milliseconds limit, int* status) {
  auto end = Clock::now() + limit;
  for (;;) {
    int st = 0;
    pid_t r = ::waitpid(pid, &st, WNOHANG);
    if (r == pid) {
      if (status) *status = st;
      return true;
    }
    if (r < 0) return true;
    if (Clock::now() >= end) return false;
    std::this_thread::sleep_for(10ms);
  }
}

}  // namespace

// The kernel picks the port for a bind to 0. The socket is closed again so that the caller can
// bind the number, which nothing reserves in the meantime.
std::uint16_t free_port() {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(s);
  return ntohs(a.sin_port);
}

namespace {

// A completed connection only shows that something listens, so the greeting is read too. The poll
// bounds the wait at 2 seconds, and the last byte of the zeroed buffer is left as the terminator.
bool banner_seen(std::uint16_t port) {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = false;
  if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    pollfd p{s, POLLIN, 0};
    char buf[64] = {};
    if (::poll(&p, 1, 2000) > 0 && ::recv(s, buf, sizeof buf - 1, 0) > 0)
      ok = std::string(buf).starts_with("SSH-2.0-OpenSSH");
  }
  ::close(s);
  return ok;
}

// Every process below `root`, children before their parents.
std::vector<pid_t> descendants(pid_t root) {
  // One pass over /proc groups the pids by parent, so the tree is walked without reading it again.
  // The result is a snapshot: a process started afterwards is not in it.
  std::multimap<pid_t, pid_t> children;
  for (const auto& p : all_proc_stats()) children.emplace(p.ppid, p.pid);
  std::vector<pid_t> out;
  std::vector<pid_t> stack{root};
  while (!stack.empty()) {
    pid_t p = stack.back();
    stack.pop_back();
    auto [b, e] = children.equal_range(p);
    for (auto it = b; it != e; ++it) {
      out.push_back(it->second);
      stack.push_back(it->second);
    }
  }
  return out;
}

// Turns a program's status into a Result, with its output as the reason, so that set-up steps can
// return at the first failure.
Result<void> must(const ProgramRun& r, std::string_view what) {
  if (r.status == 0) return {};
  return fail(fmt::format("{} failed ({}): {}", what, r.status, r.output));
}

}  // namespace

ProgramRun run_program(const std::vector<std::string>& argv, const std::string& input,
                       const std::vector<std::string>& env, std::chrono::milliseconds limit) {
  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return {};
  // The parent's copies of the child's ends are closed right after this: with its own write end
  // still open, the read below would never see the end of the output.
  pid_t pid = spawn(argv, env, in[0], out[1]);
  ::close(in[0]);
  ::close(out[1]);
  // The input is written whole before any output is read, so it should be small enough for the
  // pipe. Closing this end then gives the child its end of input.
  [[maybe_unused]] auto w = ::write(in[1], input.data(), input.size());
  ::close(in[1]);
  ProgramRun run;
  auto end = Clock::now() + limit;
  char buf[4096];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    pollfd p{out[0], POLLIN, 0};
    // One deadline covers the reading and the wait for the exit, so each poll gets only what is
    // left of it.
    if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) break;
    auto n = ::read(out[0], buf, sizeof buf);
    // Zero means that every holder of the write end has closed it. A background process that
    // inherited it keeps the loop going until the limit.
    if (n <= 0) break;
    run.output.append(buf, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  int st = 0;
  // The time left is held at 0 or more, which still allows one check. Past the limit the negative
  // pid kills the child's whole group, and the run comes back with the output so far and its
  // status never set.
  if (!wait_for_exit(pid,
                     std::chrono::milliseconds(std::max<long long>(
                         0, std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count())),
                     &st)) {
    ::kill(-pid, SIGKILL);
    ::waitpid(pid, &st, 0);
    return run;
  }
  // Death by a signal has no exit code and is reported as -1.
  run.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return run;
}

// Returns once the child is reaped: it has 3 seconds to act on SIGTERM, then SIGKILL ends it. The
// signals go to this process alone and not to its group.
void stop_child(pid_t pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  if (wait_for_exit(pid, 3s, nullptr)) return;
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

Sshd* Sshd::get() { return g_ready ? g_sshd.get() : nullptr; }
const std::string& Sshd::unavailable_reason() { return g_reason; }

// A line such as "Accepted password for u from ..." adds one, while the "Accepted key" lines are
// left out. Each start opens a new log, so the count begins again at 0.
int Sshd::logins() const {
  std::ifstream in(log);
  std::string line;
  int n = 0;
  while (std::getline(in, line)) {
    auto at = line.find("Accepted ");
    n += at != std::string::npos && line.find(" for ", at) != std::string::npos &&
         line.find("Accepted key ") == std::string::npos;
  }
  return n;
}

// Sessions that run a command have this text; a plain shell or a subsystem is logged with another
// word. The lines appear because the configuration asks for LogLevel VERBOSE.
int Sshd::commands() const {
  std::ifstream in(log);
  std::string line;
  int n = 0;
  while (std::getline(in, line)) n += line.find("Starting session: command ") != std::string::npos;
  return n;
}

namespace {

// sshd writes its lines a moment after the event: the count once two reads 40 ms apart agree.
int settled(const std::function<int()>& count) {
  // No count is -1, so at least two reads are made. A count that keeps changing is given up after
  // 50 rounds, about 2 seconds, and the last value is returned.
  int last = -1;
  for (int i = 0; i < 50; ++i) {
    int now = count();
    if (now == last) return now;
    last = now;
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
  }
  return last;
}

}  // namespace

int Sshd::settled_logins() const {
  return settled([this] { return logins(); });
}
int Sshd::settled_commands() const {
  return settled([this] { return commands(); });
}

Sshd::~Sshd() { destroy(); }

Result<void> Sshd::create() {
  dir = g_dir->path();
  // The pid keeps parallel test processes apart, and the remainder keeps the name at 12 characters
  // or fewer: pid 4123456 gives vlkssh123456.
  user = fmt::format("vlkssh{}", ::getpid() % 1000000);
  password = "Pw-" + std::to_string(::getpid()) + "-velkor";
  key_passphrase = "passphrase for the test key";
  // An account left by a crashed run of the same pid goes first.
  run_program({"/usr/sbin/userdel", "-r", "-f", user});
  if (auto r = must(run_program({"/usr/sbin/useradd", "-m", "-s", "/bin/bash", user}), "useradd"); !r) return r;
  // Set as soon as the account exists, so that `destroy` removes it even when a later step fails.
  account_made_ = true;
  if (auto r = must(run_program({"/usr/sbin/chpasswd"}, user + ":" + password + "\n"), "chpasswd"); !r) return r;
  home = fs::path("/home") / user;

  auto keygen = [&](const fs::path& file, const std::string& pass) {
    return must(run_program({"/usr/bin/ssh-keygen", "-q", "-t", "ed25519", "-N", pass, "-C", "velkor-test", "-f",
                             file.string()}),
                "ssh-keygen");
  };
  host_key_a_pub = dir / "host_a.pub";
  host_key_b_pub = dir / "host_b.pub";
  key_plain = dir / "id_plain";
  key_encrypted = dir / "id_encrypted";
  // Two host keys of the same type let a restart show a changed key on the same address. The
  // client keys differ in that one needs its passphrase.
  for (auto& [f, p] : std::vector<std::pair<fs::path, std::string>>{
           {dir / "host_a", ""}, {dir / "host_b", ""}, {key_plain, ""}, {key_encrypted, key_passphrase}}) {
    if (auto r = keygen(f, p); !r) return r;
  }
  // Made apart from the others because `keygen` is fixed to ed25519.
  if (auto r = must(run_program({"/usr/bin/ssh-keygen", "-q", "-t", "ecdsa", "-N", "", "-C", "velkor-test", "-f",
                                 (dir / "host_ecdsa").string()}),
                    "ssh-keygen");
      !r) {
    return r;
  }

  auto read = [](const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  };
  // sshd reads the account's files as the account: they live in its home, owned by it.
  fs::create_directories(home / ".ssh");
  // Both public keys are listed, so either private key logs in.
  write_file(home / ".ssh/authorized_keys", read(key_plain.string() + ".pub") + read(key_encrypted.string() + ".pub"));
  // A PATH with the usual tools but no tmux (and no rg), for the NoTmux variant.
  fs::create_directories(home / "notmux-bin");
  for (const char* tool :
       {"bash", "sh", "cat", "stty",  "printf", "env",  "id",   "sleep", "head",      "ls",   "kill",
        "dd",   "tr", "seq", "clear", "tput",   "echo", "true", "false", "sha256sum", "grep", "timeout"}) {
    for (const char* d : {"/usr/bin/", "/bin/"}) {
      std::error_code ec;
      if (fs::exists(std::string(d) + tool)) {
        // The error code keeps a link that cannot be made from throwing. The first folder that has
        // the tool wins.
        fs::create_symlink(std::string(d) + tool, home / "notmux-bin" / tool, ec);
        break;
      }
    }
  }
  // The same tools and those a stop on the host uses, for the NoSetsid variant.
  fs::create_directories(home / "nosetsid-bin");
  for (const char* tool : {"bash", "sh",   "dash",  "cat", "printf", "env",  "id",   "sleep", "head", "tail",
                           "ls",   "kill", "pkill", "rm",  "mkdir",  "echo", "true", "false", "grep", "timeout"}) {
    for (const char* d : {"/usr/bin/", "/bin/"}) {
      std::error_code ec;
      if (fs::exists(std::string(d) + tool)) {
        fs::create_symlink(std::string(d) + tool, home / "nosetsid-bin" / tool, ec);
        break;
      }
    }
  }
  // The folders and files above were made by root, so this has to follow the last of them.
  if (auto r = must(run_program({"/bin/chown", "-R", user + ":" + user, home.string()}), "chown"); !r) return r;
  fs::create_directories("/run/sshd");
  // Chosen once and kept across restarts, so a client sees the variants as one host and port whose
  // behaviour changes.
  port = free_port();
  return start(Variant::Normal);
}

// Ends the previous run, writes a fresh configuration and returns once the new server greets. The
// login shell is set on each start, so a Dash run does not carry over into the next variant.
Result<void> Sshd::start(Variant v) {
  stop();
  variant = v;
  // Pam swaps the two ways to give a password: keyboard-interactive on and plain password off, the
  // reverse of the other variants.
  bool pam = v == Variant::Pam;
  std::string config = fmt::format(
      "ListenAddress 127.0.0.1:{port}\n"
      "HostKey {dir}/{key}\n"
      "PidFile {dir}/sshd.pid\n"
      "AuthorizedKeysFile .ssh/authorized_keys\n"
      "StrictModes no\n"
      "UsePAM {pam}\n"
      "PasswordAuthentication {pw}\n"
      "KbdInteractiveAuthentication {kbd}\n"
      "PubkeyAuthentication yes\n"
      "PermitRootLogin no\n"
      "AllowUsers {user}\n"
      "Subsystem sftp internal-sftp\n"
      "AllowTcpForwarding yes\n"
      "MaxStartups 100\n"
      "LogLevel VERBOSE\n",
      fmt::arg("port", port), fmt::arg("dir", dir.string()),
      fmt::arg("key", v == Variant::HostKeyB    ? "host_b"
                      : v == Variant::EcdsaOnly ? "host_ecdsa"
                                                : "host_a"),
      fmt::arg("pam", pam ? "yes" : "no"), fmt::arg("pw", pam ? "no" : "yes"), fmt::arg("kbd", pam ? "yes" : "no"),
      fmt::arg("user", user));
  // sshd takes the first SetEnv line only: every variable goes on one.
  std::string env_line;
  if (v == Variant::NoTmux) env_line += fmt::format(" PATH={}", (home / "notmux-bin").string());
  if (v == Variant::NoSetsid) env_line += fmt::format(" PATH={}", (home / "nosetsid-bin").string());
  for (const auto& e : session_env) env_line += " " + e;
  // NoTmux with a session_env of A=1 gives "SetEnv PATH=<home>/notmux-bin A=1".
  if (!env_line.empty()) config += "SetEnv" + env_line + "\n";
  // The login shell runs every remote command line: dash reads it by POSIX alone.
  const char* shell = v == Variant::Dash ? "/bin/dash" : "/bin/bash";
  if (auto r = must(run_program({"/usr/sbin/usermod", "-s", shell, user}), "usermod"); !r) return r;
  auto conf = dir / fmt::format("sshd_config.{}", runs_);
  write_file(conf, config);
  // The number moves on only here, so a configuration and its log share it: sshd_config.0 goes
  // with sshd.0.log.
  log = dir / fmt::format("sshd.{}.log", runs_++);
  int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  // -D keeps sshd in the foreground, so `pid_` is the daemon itself, and -e sends its log to
  // stderr, which `spawn` points at the log file.
  pid_ = spawn({"/usr/sbin/sshd", "-D", "-e", "-f", conf.string()}, {}, -1, fd);
  ::close(fd);
  auto end = Clock::now() + 10s;
  while (Clock::now() < end) {
    if (wait_for_exit(pid_, 0ms, nullptr)) {
      // The check above has reaped the process, so the pid is forgotten before `stop` could signal
      // a number that may be given to another.
      pid_ = -1;
      std::ifstream in(log);
      std::stringstream s;
      s << in.rdbuf();
      return fail("sshd exited: " + s.str());
    }
    if (banner_seen(port)) return {};
    std::this_thread::sleep_for(20ms);
  }
  // `pid_` stays set here, so the next `stop` still ends this server.
  return fail("sshd did not answer with its banner");
}

void Sshd::kill_connections() {
  if (pid_ <= 0) return;
  // Collected before the first kill, because children of a dead process get a new parent and drop
  // out of the tree. The daemon is not in the list and goes on listening.
  auto killed = descendants(pid_);
  for (pid_t p : killed) ::kill(p, SIGKILL);
  // A kill lands when the kernel gets to it, later on a loaded machine; callers go on from
  // connections that are gone, so this returns once each process has ended.
  (void)poll_until(
      [&] {
        return std::ranges::all_of(killed, [](pid_t p) {
          // A zombie holds no connection any more and only waits for its parent to collect it, so
          // it counts as ended.
          auto s = proc_stat(p);
          return !s || s->state == 'Z';
        });
      },
      kEventBound);
}

void Sshd::stop() {
  if (pid_ <= 0) return;
  // This must come before the daemon ends: its sessions would then no longer be found below
  // `pid_`.
  kill_connections();
  stop_child(pid_);
  pid_ = -1;
}

std::string Sshd::fingerprint(const fs::path& pub) const {
  auto r = run_program({"/usr/bin/ssh-keygen", "-l", "-E", "sha256", "-f", pub.string()});
  std::istringstream in(r.output);
  // ssh-keygen -l prints the key's size, then the fingerprint, then the comment, so the second
  // word is the one wanted.
  std::string bits, fp;
  in >> bits >> fp;
  return fp;
}

// For ssh runs with nobody at the keyboard: BatchMode fails instead of prompting, and /dev/null as
// the known hosts file means no key remembered from one variant stands against the next.
std::vector<std::string> Sshd::openssh_options() const {
  return {"-i", key_plain.string(),
          "-o", "IdentitiesOnly=yes",
          "-o", "StrictHostKeyChecking=no",
          "-o", "UserKnownHostsFile=/dev/null",
          "-o", "BatchMode=yes",
          "-p", std::to_string(port)};
}

ProgramRun Sshd::run_as_user(const std::vector<std::string>& argv) const {
  // The "--" ends runuser's own options, so dashes in `argv` reach the program.
  std::vector<std::string> full{"/usr/sbin/runuser", "-u", user, "--"};
  full.insert(full.end(), argv.begin(), argv.end());
  return run_program(full);
}

void Sshd::destroy() {
  stop();
  // Cleared at the end, so a second call, or one where useradd never succeeded, does nothing to
  // accounts.
  if (!account_made_) return;
  // The tmux server the tests started on the account's behalf, then whatever else still runs as
  // the account (a real adb leaves its server behind): uids are given again to the next accounts,
  // whose tests count what runs as theirs.
  run_as_user({"/usr/bin/tmux", "kill-server"});
  run_program({"/usr/bin/pkill", "-KILL", "-u", user});
  // Comes after the kills, since files and processes of the account should be gone together with
  // it; -r also removes the home.
  run_program({"/usr/sbin/userdel", "-r", "-f", user});
  account_made_ = false;
}

// Each early return leaves a reason and `g_ready` false, so Sshd::get gives null and a test can
// say why it skips.
void SshdEnvironment::SetUp() {
  if (::geteuid() != 0) {
    g_reason = "the SSH tests need root to create a throwaway account";
    return;
  }
  if (!fs::exists("/usr/sbin/sshd")) {
    g_reason = "/usr/sbin/sshd is not installed (apt-get install openssh-server)";
    return;
  }
  g_dir = std::make_unique<TempDir>();
  g_sshd = std::make_unique<Sshd>();
  if (auto r = g_sshd->create(); !r) {
    g_reason = "the sshd fixture could not start: " + r.error();
    return;
  }
  g_ready = true;
}

void SshdEnvironment::TearDown() {
  // The server goes before the folder, which holds its configuration, keys and log.
  g_ready = false;
  g_sshd.reset();
  g_dir.reset();
}

// -D keeps the agent in the foreground, so `pid_` is the process to stop. The socket file shows
// that it listens; after 5 seconds without it the constructor returns all the same.
SshAgent::SshAgent(fs::path socket) : socket_(std::move(socket)) {
  pid_ = spawn({"/usr/bin/ssh-agent", "-D", "-a", socket_.string()}, {}, -1, -1);
  auto end = Clock::now() + 5s;
  while (Clock::now() < end && !fs::exists(socket_)) std::this_thread::sleep_for(10ms);
}

SshAgent::~SshAgent() { stop_child(pid_); }

// ssh-add finds the agent through SSH_AUTH_SOCK, which replaces one inherited from the caller's
// session. Its input is empty, so a key is expected to need no typed passphrase.
ProgramRun SshAgent::add(const fs::path& key) const {
  return run_program({"/usr/bin/ssh-add", key.string()}, {}, {"SSH_AUTH_SOCK=" + socket_.string()});
}

}  // namespace velkor::test
