/*
 * Opens, watches and ends ssh processes that forward a loopback port to a service behind an SSH
 * host. An open checks the request, picks a port, starts ssh detached with its errors going to a
 * log, waits until the port accepts a connection, asks the SSH host whether the remote port
 * answers, and only then registers the tunnel. Registered tunnels are mirrored to a file, which
 * the next start reads to kill what was left running. The close flag and the pid of the open under
 * way share one mutex, so the exit path finds a process either there or among the registered
 * children.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <set>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "tunnel/ssh_tunnels.h"

#include "bin_resolver/bin_resolver.h"
#include "platform/files/files.h"
#include "platform/paths/paths.h"
#include "ssh/known_hosts.h"
#include "text/text.h"

namespace velkor::tunnel {

namespace fs = std::filesystem;
namespace process = platform::process;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::uint16_t kFirstAutoPort = 19000;
constexpr std::uint16_t kLastAutoPort = 19999;
// One try for each port from 19000 to 19999, so a full round looks at the whole range once before
// giving up.
constexpr int kAutoPortTries = 1000;
constexpr std::size_t kForwardTail = 1600;
constexpr std::size_t kProbeTail = 800;
// The tunnels file and a log are small; anything bigger is not ours.
constexpr std::size_t kMaxFileRead = 4 * 1024 * 1024;

std::string known_hosts_option(const fs::path& file) {
  // Quoted, so ssh reads one file even where the application folder's path holds a blank.
  return fmt::format("UserKnownHostsFile=\"{}\"", file.string());
}

// The items that depend on the credentials, shared by the tunnel and its probe.
void add_auth_args(std::vector<std::string>& args, const std::string& key, bool password) {
  // With a key named, IdentitiesOnly keeps ssh from also offering whatever keys an agent holds,
  // which could use up the server's allowed attempts before the right one.
  if (!key.empty()) {
    args.insert(args.end(), {"-i", key, "-o", "IdentitiesOnly=yes"});
  }
  // With neither key nor password nobody is there to answer a prompt, so BatchMode makes ssh fail
  // at once instead of waiting for input.
  if (key.empty() && !password) args.insert(args.end(), {"-o", "BatchMode=yes"});
  if (password) {
    // One prompt only: a wrong password then ends ssh with an error instead of a second question.
    args.insert(args.end(),
                {"-o", "PreferredAuthentications=password,keyboard-interactive", "-o", "NumberOfPasswordPrompts=1"});
  }
}

// The tunnel's PATH: ssh's and sshpass's folders, the application's own PATH, then the system's
// folders; no entry twice, none empty.
std::string tunnel_path(const TunnelSetup& setup) {
  std::vector<std::string> entries;
  std::set<std::string> seen;
  // The first occurrence wins, so the folders of the resolved ssh and sshpass stay ahead of the
  // same folders further down.
  auto add = [&](std::string entry) {
    if (entry.empty() || seen.contains(entry)) return;
    seen.insert(entry);
    entries.push_back(std::move(entry));
  };
  if (setup.ssh) add(setup.ssh->parent_path().string());
  if (setup.sshpass) add(setup.sshpass->parent_path().string());
  if (const char* path = std::getenv("PATH")) {
    std::string_view rest(path);
    for (;;) {
      auto colon = rest.find(':');
      // When no colon is left, substr takes the whole rest and the loop ends after it. "/a::/b"
      // yields "/a", "" and "/b"; the empty one, which a PATH search would read as the current
      // folder, is dropped by add.
      add(std::string(rest.substr(0, colon)));
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  for (const char* dir : {"/usr/bin", "/bin", "/usr/sbin", "/sbin"}) add(dir);
  std::string out;
  for (const auto& e : entries) {
    if (!out.empty()) out += ':';
    out += e;
  }
  return out;
}

// Connects to 127.0.0.1:`port` within `timeout` and closes at once.
bool accepts_connection(std::uint16_t port, std::chrono::milliseconds timeout) {
  // Non-blocking, so that connect returns at once and poll below can bound the wait by `timeout`.
  platform::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return true;
  if (errno != EINPROGRESS) return false;
  pollfd p{fd.get(), POLLOUT, 0};
  if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return false;
  int err = 0;
  socklen_t len = sizeof err;
  // A socket becomes writable when the connect has failed as well; SO_ERROR tells the two apart.
  return ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
}

// The exit check comes before each connection try, so an ssh that gave up (bad login, port already
// taken) is noticed within about one poll instead of after the full deadline. The deadline is
// tested only at the top of a round: with the default timings the wait can pass 20 s by up to one
// 250 ms try and one 200 ms pause.
bool wait_for_forward(const process::DetachedChild& child, std::uint16_t port, const TunnelTimings& t) {
  const auto deadline = Clock::now() + t.forward_deadline;
  while (Clock::now() < deadline) {
    if (child.has_exited()) return false;
    if (accepts_connection(port, t.connect_timeout)) return true;
    std::this_thread::sleep_for(t.forward_poll);
  }
  return false;
}

// Failed means the probe itself could not be run. The open stops on Closed alone, so Failed lets
// the tunnel through just as Open does.
enum class Probe { Open, Closed, Failed };

// Host names only: they go into a line run by the remote shell.
bool probe_safe_host(std::string_view host) {
  // 253 characters is the longest a DNS name can be in text form.
  if (host.empty() || host.size() > 253) return false;
  for (unsigned char c : host) {
    bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// Opened in append mode because the tunnel's ssh still writes its errors to the same file through
// its own descriptor. Short writes are continued and interrupted ones repeated; on other errors
// the text is dropped, since the log only serves to explain a failure.
void append_to_log(const fs::path& log, const std::string& text) {
  platform::UniqueFd fd(::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666));
  if (!fd) return;
  std::string_view rest(text);
  while (!rest.empty()) {
    ssize_t n = ::write(fd.get(), rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Asks the SSH host itself whether it reaches the remote port: a forward listens locally whether
// or not anything answers on the far side.
Probe probe_remote_port(const TunnelSetup& setup, const OpenRequest& r, std::uint16_t ssh_port, const std::string& key,
                        const std::string& password, const fs::path& log) {
  // A host that may not be put into the remote shell line, an IPv6 address with its colons for
  // instance, is not probed at all and counts as open.
  if (!probe_safe_host(r.remote_host)) return Probe::Open;
  const bool with_password = !password.empty();
  if (with_password && !setup.sshpass) return Probe::Failed;
  std::string program;
  std::vector<std::string> args;
  if (with_password) {
    program = setup.sshpass->string();
    args = {"-e", setup.ssh->string()};
  } else {
    program = setup.ssh->string();
  }
  // The probe is a login of its own, with the same trust file, port and credentials as the tunnel,
  // but without any forward.
  args.insert(args.end(), {"-o", "StrictHostKeyChecking=accept-new", "-o", known_hosts_option(setup.known_hosts), "-o",
                           "ConnectTimeout=15", "-p", std::to_string(ssh_port)});
  add_auth_args(args, key, with_password);
  const std::string h = r.remote_host;
  const std::string p = std::to_string(r.remote_port);
  args.push_back("--");
  args.push_back(fmt::format("{}@{}", r.username, r.remote_host));
  // The exit code carries the answer. Bash's /dev/tcp redirection ends with 1 when the connection
  // fails, `timeout` gives 124 after 4 seconds, and nc gives 1 on failure; 2 means that neither
  // bash nor nc was there to try with. Host and port stand unquoted in the line, which is why
  // probe_safe_host has to pass first.
  args.push_back(fmt::format(
      "if command -v bash >/dev/null 2>&1; then if command -v timeout >/dev/null 2>&1; then timeout 4 bash -c "
      "'exec 3<>/dev/tcp/{0}/{1}' >/dev/null 2>&1; rc=$?; else bash -c 'exec 3<>/dev/tcp/{0}/{1}' >/dev/null 2>&1; "
      "rc=$?; fi; exit $rc; elif command -v nc >/dev/null 2>&1; then nc -z -w 3 {0} {1} >/dev/null 2>&1; exit $?; fi; "
      "exit 2",
      h, p));

  process::Options options;
  // Handed over in the environment, where sshpass looks because of "-e", so the password does not
  // show in the process list.
  if (with_password) options.env["SSHPASS"] = password;
  options.timeout = setup.timings.probe_deadline;
  options.max_out = 64 * 1024;
  options.max_err = 64 * 1024;
  auto run = process::run(program, args, options);
  if (!run) return Probe::Failed;
  if (!run->err.empty()) append_to_log(log, run->err);
  // A probe that could not decide lets the tunnel through: only a clear "refused" stops it.
  if (run->timed_out || run->signal != 0) return Probe::Open;
  // 1 is a failed connection and 124 the remote `timeout` running out. Other codes, such as 2 (no
  // tool to try with) or ssh's own 255 (the probe's login failed), say nothing about the port and
  // fall through to Open.
  if (run->exit_code == 1 || run->exit_code == 124) return Probe::Closed;
  return Probe::Open;
}

// Beside the file and renamed over it, so a crash never leaves half a list. Failures are dropped:
// the next start finds the processes by their marker or not at all.
void write_tunnels_file(const fs::path& file, std::string_view text) {
  (void)platform::replace_file(
      file, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), 0600);
}

// The error code overload is used so that a missing file or a failed removal does not throw.
void remove_file(const fs::path& file) {
  std::error_code ec;
  fs::remove(file, ec);
}

// A tunnel id names a file in the log folder: one with "/" or NUL would name another.
bool names_a_log(std::string_view id) {
  return id.find('/') == std::string_view::npos && id.find('\0') == std::string_view::npos;
}

// All or nothing: one entry with a missing member, a wrong type or a pid that is negative or above
// 32 bits gives an empty list, so no process is signalled on the strength of a damaged file.
std::vector<PersistedTunnel> parse_persisted(const std::string& text) {
  std::vector<PersistedTunnel> out;
  // The last argument turns exceptions off; broken text comes back as a discarded value.
  auto json = nlohmann::json::parse(text, nullptr, false);
  if (json.is_discarded() || !json.is_array()) return {};
  for (const auto& e : json) {
    if (!e.is_object()) return {};
    auto pid = e.find("pid");
    auto id = e.find("tunnel_id");
    auto marker = e.find("marker");
    if (pid == e.end() || id == e.end() || marker == e.end()) return {};
    if (!pid->is_number_unsigned() || pid->get<std::uint64_t>() > UINT32_MAX) return {};
    if (!id->is_string() || !marker->is_string()) return {};
    out.push_back({pid->get<std::uint32_t>(), id->get<std::string>(), marker->get<std::string>()});
  }
  return out;
}

}  // namespace

void to_json(Json& j, const TunnelInfo& t) {
  j = Json{{"tunnel_id", t.tunnel_id},
           {"local_port", t.local_port},
           {"remote_host", t.remote_host},
           {"remote_port", t.remote_port},
           {"session_id", t.session_id}};
}

// "tunnel-a1-19000" becomes "TARNIX_TUNNEL_TUNNEL_A1_19000". The open puts this on the ssh command
// line and persist writes it to the file, so both must get it from here or the next start will not
// recognise the process.
std::string marker_for(std::string_view tunnel_id) {
  std::string out = "TARNIX_TUNNEL_";
  for (std::size_t i = 0; i < tunnel_id.size(); ++i) {
    auto c = static_cast<unsigned char>(tunnel_id[i]);
    // One "_" per character, not per byte: a continuation byte belongs to the one before.
    if ((c & 0xC0) == 0x80) continue;
    if (c >= 'a' && c <= 'z') out += static_cast<char>(c - 'a' + 'A');
    else if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) out += static_cast<char>(c);
    else out += '_';
  }
  return out;
}

// Walks back from the end one character at a time. For "abcde" with a limit of 3 it passes e, d
// and c, finds the count reached while "b" is still ahead, and returns "…cde". With a limit of 5
// the loop runs out first and the text comes back whole, without the mark.
std::string log_tail(const fs::path& log, std::size_t max_chars) {
  auto bytes = platform::read_regular_file(log, kMaxFileRead);
  if (!bytes) return {};
  std::string decoded = platform::utf8_lossy(*bytes);
  std::string_view trimmed = text::trim(decoded);
  // Characters, counted from the end by their lead bytes.
  std::size_t count = 0;
  std::size_t start = trimmed.size();
  while (start > 0) {
    // Steps back over continuation bytes to the lead byte, so a cut never falls inside a UTF-8
    // character.
    std::size_t at = start - 1;
    while (at > 0 && (static_cast<unsigned char>(trimmed[at]) & 0xC0) == 0x80) --at;
    if (count == max_chars) return "…" + std::string(trimmed.substr(start));
    ++count;
    start = at;
  }
  return std::string(trimmed);
}

// The test socket is closed on return, so the answer holds for that moment only. If another
// process takes the port before ssh binds it, ExitOnForwardFailure ends ssh and the open fails.
std::expected<void, int> port_is_free(std::uint16_t port) {
  platform::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return std::unexpected(errno);
  // As ssh's own listener does: a port whose last connection lingers in TIME_WAIT is free.
  int on = 1;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return std::unexpected(errno);
  if (::listen(fd.get(), 1) != 0) return std::unexpected(errno);
  return {};
}

// The tool paths are taken once, when the manager is built. An empty one is no error here;
// open_locked reports it when a tunnel needs that tool.
TunnelSetup default_setup() {
  TunnelSetup s;
  s.app_dir = platform::app_dir();
  s.known_hosts = ssh::known_hosts::path();
  s.ssh = bin_resolver::resolve("ssh");
  s.sshpass = bin_resolver::resolve("sshpass");
  return s;
}

SshTunnelManager::SshTunnelManager() : SshTunnelManager(default_setup()) {}

// Leftovers are dealt with before the first open can run, since an old tunnel may still hold a
// local port and the file is about to be rewritten.
SshTunnelManager::SshTunnelManager(TunnelSetup setup) : setup_(std::move(setup)) { reap_leftovers(); }

SshTunnelManager::~SshTunnelManager() { shut_down(); }

fs::path SshTunnelManager::log_path(const std::string& tunnel_id) const {
  return setup_.app_dir / "tunnels" / (tunnel_id + ".log");
}

// The saved list is emptied only after its processes were looked at. An unreadable or absent file
// ends the work early and is left as it is.
void SshTunnelManager::reap_leftovers() {
  // A persist cut short leaves its temporary file; nothing else writes here yet.
  platform::remove_own_temp_files(setup_.app_dir, tunnels_file());
  auto saved = platform::read_regular_file(tunnels_file(), kMaxFileRead);
  if (!saved) return;
  for (const auto& entry : parse_persisted(*saved)) {
    process::Options options;
    options.timeout = 5s;
    options.max_out = 64 * 1024;
    // "command=" asks for the full command line with no header, so the output holds only what the
    // marker is searched in, and is empty when no such process exists.
    auto ps = process::run("ps", {"-p", std::to_string(entry.pid), "-o", "command="}, options);
    if (!ps) continue;
    // Only a process still showing its marker is ours: the id may belong to another by now.
    if (platform::utf8_lossy(ps->out).find(entry.marker) == std::string::npos) continue;
    process::kill_group_tree(static_cast<int>(entry.pid));
  }
  write_tunnels_file(tunnels_file(), "[]");
}

// The list is built under both locks, taken together so that their order cannot deadlock, and
// written after they are released so that disk work holds nobody up. Callers must hold neither
// mutex, as std::mutex cannot be locked twice by one thread.
void SshTunnelManager::persist() {
  Json out = Json::array();
  {
    std::scoped_lock lock(tunnels_mu_, children_mu_);
    for (const auto& [id, info] : tunnels_) {
      auto child = children_.find(id);
      if (child == children_.end()) continue;
      out.push_back(Json{
          {"pid", static_cast<std::uint32_t>(child->second.pid())}, {"tunnel_id", id}, {"marker", marker_for(id)}});
    }
  }
  platform::make_private_dir(setup_.app_dir);
  write_tunnels_file(tunnels_file(), out.dump());
}

// A requested port of 0 counts as none. The automatic search starts where the last one stopped, so
// a port just given up is not handed out again until the others have had their turn.
Result<std::uint16_t> SshTunnelManager::allocate_port(std::optional<std::uint16_t> requested,
                                                      const std::vector<std::uint16_t>& used) {
  auto is_used = [&](std::uint16_t port) { return std::find(used.begin(), used.end(), port) != used.end(); };
  if (requested && *requested != 0) {
    auto free = port_is_free(*requested);
    // The system refuses ports below its privileged limit with EACCES. This gets its own message
    // because the user can act on it, whereas a port that is merely taken is replaced.
    if (!free && free.error() == EACCES) {
      return fail(fmt::format(
          "Local port {} needs administrator rights; leave Tunnel port empty to let the app choose one", *requested));
    }
    // A taken port is replaced by an automatic one without a word.
    if (free && !is_used(*requested)) return *requested;
  }
  std::lock_guard lock(next_port_mu_);
  for (int i = 0; i < kAutoPortTries; ++i) {
    std::uint16_t candidate = next_port_;
    // Moves on before the candidate is tested, so a port that turns out taken is not tried first
    // next time; after 19999 comes 19000 again.
    next_port_ = candidate >= kLastAutoPort ? kFirstAutoPort : static_cast<std::uint16_t>(candidate + 1);
    if (is_used(candidate)) continue;
    if (port_is_free(candidate)) return candidate;
  }
  return fail("No free local port in the 19000-19999 range");
}

Result<TunnelInfo> SshTunnelManager::open_tunnel(const OpenRequest& request) {
  std::lock_guard open(open_mu_);
  return open_locked(request);
}

Result<TunnelInfo> SshTunnelManager::open_locked(const OpenRequest& r) {
  if (text::trim(r.remote_host).empty()) return fail("Remote host is required");
  if (r.remote_port == 0) return fail("Remote port is required");
  // ssh reads a destination beginning with "-" as an option, and "-oProxyCommand=..." runs a
  // local command: refused before anything is made or run ("--" stands before it besides).
  if (r.username.starts_with('-')) return fail("Username must not begin with \"-\"");
  if (r.remote_host.starts_with('-')) return fail("Remote host must not begin with \"-\"");
  if (!names_a_log(r.session_id)) return fail("Session id must not contain \"/\" or NUL");
  {
    // An early way out only. The flag is read again when the process is started and once more when
    // it is registered, as closing can begin in between.
    std::lock_guard lock(starting_mu_);
    if (closed_) return fail("SSH tunnel failed: the application is closing");
  }

  // The copy stays good enough after the lock is gone: only an open adds tunnels, and open_mu_
  // keeps other opens out, so a close can at most free a port listed here.
  std::vector<std::uint16_t> used;
  {
    std::lock_guard lock(tunnels_mu_);
    for (const auto& [id, info] : tunnels_) used.push_back(info.local_port);
  }
  auto port = allocate_port(r.local_port, used);
  if (!port) return fail(port.error());

  // Session "s1" on port 19000 gives "tunnel-s1-19000". The port is not one of a registered
  // tunnel, so the id is not in use either.
  const std::string id = fmt::format("tunnel-{}-{}", r.session_id, *port);
  const std::string marker = marker_for(id);
  const fs::path log_dir = setup_.app_dir / "tunnels";
  std::error_code ec;
  fs::create_directories(log_dir, ec);
  if (ec) return fail(fmt::format("Cannot create tunnel log dir: {}", platform::os_error(ec.value())));
  const fs::path log = log_path(id);
  // O_TRUNC drops what an earlier tunnel of the same id logged, so a failure message quotes this
  // run only. O_APPEND lets ssh and the probe's append_to_log write to the file without
  // overwriting each other.
  platform::UniqueFd log_fd(::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0666));
  if (!log_fd) return fail(fmt::format("Cannot create tunnel log {}: {}", log.string(), platform::os_error(errno)));

  // A password of blanks alone becomes empty here and counts as no password.
  const std::string password(text::trim(r.password));
  const std::string key(r.key_path ? text::trim(*r.key_path) : std::string_view{});
  const bool with_password = !password.empty();
  const std::uint16_t ssh_port = r.ssh_port.value_or(22);

  if (!setup_.ssh) return fail(fmt::format("ssh not found. Searched: {}", bin_resolver::searched("ssh")));
  std::string program;
  std::vector<std::string> args;
  if (with_password) {
    if (!setup_.sshpass) return fail(fmt::format("sshpass not found. Searched: {}", bin_resolver::searched("sshpass")));
    program = setup_.sshpass->string();
    args = {"-e", setup_.ssh->string()};
  } else {
    program = setup_.ssh->string();
  }
  // ExitOnForwardFailure matters to wait_for_forward: without it ssh would stay alive though it
  // could not listen, and a stranger's listener on the port could be taken for the forward. The
  // alive options end ssh after about 90 seconds of silence (3 unanswered checks, 30 seconds
  // apart). SendEnv merely names the marker as a variable to pass on, which puts it on the command
  // line where ps shows it.
  args.insert(args.end(), {"-L", fmt::format("127.0.0.1:{}:{}:{}", *port, r.remote_host, r.remote_port),
                           "-N", "-T",
                           "-o", "ExitOnForwardFailure=yes",
                           "-o", "StrictHostKeyChecking=accept-new",
                           "-o", known_hosts_option(setup_.known_hosts),
                           "-o", "ConnectTimeout=15",
                           "-o", "ServerAliveInterval=30",
                           "-o", "ServerAliveCountMax=3",
                           "-o", fmt::format("SendEnv={}", marker),
                           "-p", std::to_string(ssh_port)});
  add_auth_args(args, key, with_password);
  args.push_back("--");
  args.push_back(fmt::format("{}@{}", r.username, r.remote_host));

  process::DetachedOptions options;
  // sshpass reads the password from its environment ("-e"): never on a command line.
  if (with_password) options.env["SSHPASS"] = password;
  options.env["PATH"] = tunnel_path(setup_);
  options.stderr_fd = log_fd.get();
  std::optional<process::DetachedChild> child;
  {
    // Held across the check, the start and the storing of the pid. The exit path therefore either
    // sets the flag first, and nothing is started, or comes later and finds the pid to kill.
    std::lock_guard lock(starting_mu_);
    if (closed_) return fail("SSH tunnel failed: the application is closing");
    auto started = process::start_detached(program, args, options);
    if (!started) {
      // With a password the program started is sshpass, so "no such file" points to it rather than
      // to ssh.
      if (with_password && started.error() == ENOENT) {
        return fail("sshpass is not installed (Settings → CLI Tools → SSH Pass)");
      }
      return fail(fmt::format("Failed to start SSH tunnel: {}", platform::os_error(started.error())));
    }
    child = std::move(*started);
    starting_pid_ = child->pid();
  }
  // ssh writes through its own copy of the descriptor; this one has done its work.
  log_fd.reset();
  // Ends a failed open: the process killed and reaped, its log gone.
  auto give_up = [&] {
    {
      // Cleared before the process is reaped: afterwards the system may give the pid to another
      // process, which shut_down would then kill.
      std::lock_guard lock(starting_mu_);
      starting_pid_ = 0;
    }
    child->kill_group_and_reap();
  };

  // Fails when ssh exits early as well as when time runs out. The log is read before it is
  // removed, as it usually holds ssh's own reason.
  if (!wait_for_forward(*child, *port, setup_.timings)) {
    std::string tail = log_tail(log, kForwardTail);
    give_up();
    remove_file(log);
    return fail(fmt::format("SSH tunnel failed: {}", tail.empty() ? "the forward never started listening" : tail));
  }
  // The forward accepts connections even when nothing listens at the far end, so this second check
  // is what catches a wrong remote port. The probe's own errors were appended to the log and
  // appear in the tail.
  if (probe_remote_port(setup_, r, ssh_port, key, password, log) == Probe::Closed) {
    give_up();
    std::string tail = log_tail(log, kProbeTail);
    remove_file(log);
    return fail(
        fmt::format("SSH tunnel failed: {}:{} did not accept a connection from the SSH host{}. Check the Remote port.",
                    r.remote_host, r.remote_port, tail.empty() ? "" : fmt::format(" ({})", tail)));
  }

  TunnelInfo info{id, *port, r.remote_host, r.remote_port, r.session_id};
  {
    // Held until the child is in children_, so the exit path never meets a moment where the
    // process is in neither place. The order, starting_mu_ before children_mu_, is the same as in
    // shut_down and must stay so.
    std::lock_guard lock(starting_mu_);
    starting_pid_ = 0;
    // The exit path came while this open waited: it killed the process, which is reaped here.
    if (closed_) {
      child->kill_group_and_reap();
      remove_file(log);
      return fail("SSH tunnel failed: the application is closing");
    }
    {
      std::lock_guard t(tunnels_mu_);
      tunnels_[id] = info;
    }
    std::lock_guard c(children_mu_);
    children_.insert_or_assign(id, std::move(*child));
  }
  // Called with the locks released, since persist takes two of them itself.
  persist();
  return info;
}

// The child is moved out under the lock and killed after it, so a slow reap does not block other
// calls. A tunnel still being opened is not registered yet and is not touched by this.
Result<void> SshTunnelManager::close_tunnel(const std::string& tunnel_id) {
  std::optional<process::DetachedChild> child;
  {
    std::lock_guard lock(children_mu_);
    if (auto it = children_.find(tunnel_id); it != children_.end()) {
      child = std::move(it->second);
      children_.erase(it);
    }
  }
  {
    std::lock_guard lock(tunnels_mu_);
    tunnels_.erase(tunnel_id);
  }
  if (child) child->kill_group_and_reap();
  // The id comes from the caller and may be unknown, so it is checked before it becomes part of a
  // path to delete.
  if (names_a_log(tunnel_id)) remove_file(log_path(tunnel_id));
  persist();
  return {};
}

// Gives what is registered, in the order of the ids, without looking at whether the processes
// still run.
std::vector<TunnelInfo> SshTunnelManager::list_tunnels() const {
  std::lock_guard lock(tunnels_mu_);
  std::vector<TunnelInfo> out;
  for (const auto& [id, info] : tunnels_) out.push_back(info);
  return out;
}

// Does not wait for open_mu_, which an open may hold for tens of seconds. It kills that open's
// process instead, and the open then ends by itself. A second call finds no children left and
// writes the empty list again.
void SshTunnelManager::shut_down() {
  std::map<std::string, process::DetachedChild> children;
  {
    std::lock_guard lock(starting_mu_);
    closed_ = true;
    // Killed, not reaped: the open that started it reaps it.
    if (starting_pid_ > 0) {
      ::kill(-starting_pid_, SIGKILL);
      ::kill(starting_pid_, SIGKILL);
    }
    // Swapped out under the lock and reaped below without it. Because persist skips tunnels that
    // have no child, the file then becomes "[]" even though tunnels_ keeps its entries.
    std::lock_guard c(children_mu_);
    children.swap(children_);
  }
  for (auto& [id, child] : children) child.kill_group_and_reap();
  persist();
}

}  // namespace velkor::tunnel
