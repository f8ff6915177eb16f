// The connection routine of an SSH terminal: TCP, handshake with host-key trust, exactly one
// way of logging in, the tmux probe, the pseudo-terminal and the shell line, then the session
// task. Every step runs against one deadline; the session stays in non-blocking mode, so a
// step is retried while libssh answers "again" and the socket is polled in between.
#include <libssh/libssh.h>
#include <libssh/server.h>  // ssh_send_keepalive lives here but serves clients too

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <fmt/format.h>

#include "pty/pty.h"
#include "ssh/connection.h"
#include "ssh/host_keys.h"
#include "text/base64.h"

namespace velkor::ssh::client {
namespace {

using Clock = std::chrono::steady_clock;
// Every time-out text names the full deadline, whatever a test shortened it to.
constexpr int kStatedSeconds = 15;
// Rounds of keyboard-interactive without prompts (PAM's closing round) answered before giving up.
constexpr int kMaxEmptyRounds = 4;

// The error number is passed in, so a caller can save errno before a cleanup call replaces it. On
// Linux a refused connection gives "Connection refused (os error 111)".
std::string os_error(int err) { return fmt::format("{} (os error {})", std::strerror(err), err); }
std::string failed(std::string_view step, std::string_view reason) {
  return fmt::format("{} failed: {}", step, reason);
}
std::string timed_out(std::string_view step) { return fmt::format("{} timed out after {}s", step, kStatedSeconds); }

// Clamps the time left to a range poll accepts. With a cap of 20, a deadline 3000 ms away gives
// 20, one 7 ms away gives 7, and one already past gives 0. A negative result would make poll wait
// without limit.
int remaining_ms(Clock::time_point deadline, int cap) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left < 0) return 0;
  return static_cast<int>(std::min<long long>(left, cap));
}

// Until the connection routine hands the session to a connection core, it frees it itself.
struct SessionHolder {
  // Null means there is nothing to free. connect sets it to null as soon as a ConnectionCore takes
  // the session, otherwise both would free it.
  ssh_session s = nullptr;
  ~SessionHolder() {
    if (!s) return;
    ssh_disconnect(s);
    ssh_free(s);
  }
};

// Runs a libssh operation until it stops answering `again` or the deadline passes.
template <class Op>
Result<int> run_step(ssh_session s, std::string_view step, Clock::time_point deadline, int again, Op&& op) {
  // The operation is tried before the clock is looked at, so it runs at least once even when an
  // earlier step used up the deadline. Any answer other than `again`, errors included, goes back
  // to the caller to judge. The operation must be repeatable with the same arguments, since libssh
  // resumes its pending request on the next call.
  for (;;) {
    int rc = op();
    if (rc != again) return rc;
    if (Clock::now() >= deadline) return fail(timed_out(step));
    // The wait is capped at 20 ms, so a step that is held up by something other than incoming data
    // is still retried soon.
    pollfd p{ssh_get_fd(s), POLLIN, 0};
    ::poll(&p, 1, remaining_ms(deadline, 20));
  }
}

// Tries the resolved addresses in order and returns the first descriptor that connects,
// non-blocking and owned by the caller. A refused address leads on to the next one, but running
// out of time on any address ends the whole attempt, because all of them share the deadline.
Result<int> tcp_connect(const std::string& host, std::uint16_t port, Clock::time_point deadline) {
  constexpr std::string_view step = "SSH connect";
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_family = AF_UNSPEC;
  addrinfo* list = nullptr;
  auto service = std::to_string(port);
  if (int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &list); rc != 0) {
    // For EAI_SYSTEM the real reason is in errno; the other resolver codes have their own texts.
    return fail(failed(step, rc == EAI_SYSTEM ? os_error(errno) : std::string(gai_strerror(rc))));
  }
  // Holds the reason of the latest address that failed, so after several failures the last one is
  // reported.
  std::string last = "no address";
  int fd = -1;
  for (auto* a = list; a && fd < 0; a = a->ai_next) {
    int s = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (s < 0) {
      last = os_error(errno);
      continue;
    }
    int rc = ::connect(s, a->ai_addr, a->ai_addrlen);
    // A non-blocking connect normally answers EINPROGRESS, and the socket becomes writable once
    // the attempt has ended, in success or failure.
    if (rc != 0 && errno == EINPROGRESS) {
      pollfd p{s, POLLOUT, 0};
      int n;
      do {
        n = ::poll(&p, 1, remaining_ms(deadline, 1 << 30));
      } while (n < 0 && errno == EINTR);
      if (n == 0) {
        ::close(s);
        ::freeaddrinfo(list);
        return fail(timed_out(step));
      }
      // Writable does not mean connected: SO_ERROR holds the outcome. It is copied into errno so
      // that the failure branch below reads the same variable whether connect failed at once or
      // later.
      int err = 0;
      socklen_t len = sizeof err;
      ::getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len);
      rc = err == 0 ? 0 : -1;
      errno = err;
    }
    if (rc == 0) {
      fd = s;
    } else {
      // The text is built before the close, which may change errno.
      last = os_error(errno);
      ::close(s);
    }
  }
  ::freeaddrinfo(list);
  if (fd < 0) return fail(failed(step, last));
  // Dead peers are found by TCP as well as by SSH keep-alives; failures here change nothing.
  int on = 1, idle = 15, intvl = 5, cnt = 3;
  ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &intvl, sizeof intvl);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &cnt, sizeof cnt);
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return fd;
}

// Gives the fingerprint in the form OpenSSH prints, without base64 padding: a 32-byte hash encodes
// to 44 characters, the last of them "=", leaving 43 after "SHA256:". An empty string means the
// hash could not be computed.
std::string fingerprint_of(ssh_key key) {
  unsigned char* hash = nullptr;
  size_t len = 0;
  if (ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &len) != 0) return {};
  auto b64 = text::base64_encode(std::span<const std::uint8_t>(hash, len));
  ssh_clean_pubkey_hash(&hash);
  while (!b64.empty() && b64.back() == '=') b64.pop_back();
  return "SHA256:" + b64;
}

// Builds key type, space, base64 blob, as in an OpenSSH public key line without its comment. Empty
// when the export fails.
std::string public_line_of(ssh_key key) {
  char* b64 = nullptr;
  if (ssh_pki_export_pubkey_base64(key, &b64) != SSH_OK || !b64) return {};
  std::string line = fmt::format("{} {}", ssh_key_type_to_char(ssh_key_type(key)), b64);
  ssh_string_free_char(b64);
  return line;
}

// Checks the server's key once the key exchange is done, before anything of ours is sent.
bool host_key_accepted(ssh_session s, const HostKeyGuard& guard) {
  ssh_key key = nullptr;
  // A key that cannot be read is refused without recording a mismatch, so connect falls back to
  // its general "rejected" text.
  if (ssh_get_server_publickey(s, &key) != SSH_OK) return false;
  bool ok = check_host_key(guard, fingerprint_of(key), ssh_key_type_to_char(ssh_key_type(key)), public_line_of(key));
  ssh_key_free(key);
  return ok;
}

// No is the server turning the login down; a step that broke or timed out is carried as an error
// in the Result instead. connect words the two differently.
enum class Auth { Yes, No };

// Tries the "password" method first and, when the server does not accept it, keyboard-interactive
// with the same password, since some servers offer only the latter. A transport error or time-out
// in the first method ends the login without trying the second.
Result<Auth> by_password(ssh_session s, const std::string& user, const std::string& password, Clock::time_point dl) {
  auto rc = run_step(s, "SSH password authentication", dl, SSH_AUTH_AGAIN,
                     [&] { return ssh_userauth_password(s, user.c_str(), password.c_str()); });
  if (!rc) return fail(rc.error());
  if (*rc == SSH_AUTH_SUCCESS) return Auth::Yes;
  if (*rc == SSH_AUTH_ERROR) return fail(failed("SSH password authentication", ssh_get_error(s)));

  constexpr std::string_view start = "SSH keyboard-interactive authentication";
  constexpr std::string_view reply = "SSH keyboard-interactive reply";
  rc = run_step(s, start, dl, SSH_AUTH_AGAIN, [&] { return ssh_userauth_kbdint(s, user.c_str(), nullptr); });
  if (!rc) return fail(rc.error());
  if (*rc == SSH_AUTH_ERROR) return fail(failed(start, ssh_get_error(s)));
  // The password answers the one round that asks for something. OpenSSH's PAM then sends a
  // round without prompts, which wants an empty answer, not a refusal.
  bool answered = false;
  int empty_rounds = 0;
  while (*rc == SSH_AUTH_INFO) {
    int n = ssh_userauth_kbdint_getnprompts(s);
    if (n > 0) {
      // A second round with prompts means the password was not enough, or something else is
      // wanted, such as a one-time code. Sending the password again would not help, so the login
      // counts as refused.
      if (answered) return Auth::No;
      answered = true;
      // Each prompt of the round gets the password, whatever its text says.
      for (int i = 0; i < n; ++i) ssh_userauth_kbdint_setanswer(s, static_cast<unsigned>(i), password.c_str());
    } else if (++empty_rounds > kMaxEmptyRounds) {
      return Auth::No;
    }
    // Sends the answers set above, or an empty reply if there were none, and fetches the server's
    // next verdict or round.
    rc = run_step(s, reply, dl, SSH_AUTH_AGAIN, [&] { return ssh_userauth_kbdint(s, user.c_str(), nullptr); });
    if (!rc) return fail(rc.error());
    if (*rc == SSH_AUTH_ERROR) return fail(failed(reply, ssh_get_error(s)));
  }
  return *rc == SSH_AUTH_SUCCESS ? Auth::Yes : Auth::No;
}

Result<Auth> by_key(ssh_session s, const std::string& user, const std::string& path,
                    const std::optional<std::string>& passphrase, Clock::time_point dl) {
  struct stat st;
  // Checked apart from the import so that a wrong path gets its own message instead of a general
  // load failure.
  if (::stat(path.c_str(), &st) != 0) return fail(fmt::format("Key file not found: {}", path));
  ssh_key key = nullptr;
  // An empty passphrase is treated as none, which also picks the matching error text below.
  const char* pass = passphrase && !passphrase->empty() ? passphrase->c_str() : nullptr;
  int r = ssh_pki_import_privkey_file(path.c_str(), pass, nullptr, nullptr, &key);
  if (r != SSH_OK) {
    std::string why = r == SSH_EOF ? "the file cannot be read"
                      : pass       ? "wrong passphrase, or not a private key"
                                   : "the key is encrypted (no passphrase saved), or not a private key";
    return fail(fmt::format("Failed to load key '{}': {}", path, why));
  }
  // libssh picks rsa-sha2-512/256 from the server's server-sig-algs on its own.
  auto rc = run_step(s, "SSH public key authentication", dl, SSH_AUTH_AGAIN,
                     [&] { return ssh_userauth_publickey(s, user.c_str(), key); });
  // Freed only after run_step has returned, because each retry of the operation uses the key
  // again.
  ssh_key_free(key);
  if (!rc) return fail(rc.error());
  if (*rc == SSH_AUTH_ERROR) return fail(failed("SSH public key authentication", ssh_get_error(s)));
  // Partial success, where the server accepts the key but wants a further method, also counts as
  // No: one way of logging in is tried per connection.
  return *rc == SSH_AUTH_SUCCESS ? Auth::Yes : Auth::No;
}

// Reads exactly `n` bytes from the agent before the deadline.
Result<void> agent_io(int fd, void* buf, std::size_t n, bool write, Clock::time_point dl, std::string_view step) {
  auto* p = static_cast<char*>(buf);
  // send and recv may handle just part of the buffer, so `p` and `n` move on together until
  // nothing is left.
  while (n > 0) {
    // MSG_NOSIGNAL turns a write to an agent that has gone away into an error here; without it
    // SIGPIPE could end the whole process.
    ssize_t k = write ? ::send(fd, p, n, MSG_NOSIGNAL) : ::recv(fd, p, n, 0);
    if (k > 0) {
      p += k;
      n -= static_cast<std::size_t>(k);
      continue;
    }
    if (k == 0) return fail(failed(step, "the agent closed the connection"));
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return fail(failed(step, os_error(errno)));
    if (Clock::now() >= dl) return fail(timed_out(step));
    pollfd pf{fd, static_cast<short>(write ? POLLOUT : POLLIN), 0};
    ::poll(&pf, 1, remaining_ms(dl, 1 << 30));
  }
  return {};
}

// Big-endian, as the agent protocol writes its lengths: the bytes 0, 0, 1, 2 give 258. Each byte
// is widened before the shift so that a high first byte does not shift into the sign bit of an
// int.
std::uint32_t be32(const unsigned char* p) {
  return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

// The agent's identities that are plain keys; certificates are not counted.
Result<int> agent_plain_keys(int fd, Clock::time_point dl) {
  constexpr std::string_view step = "SSH agent identities";
  constexpr unsigned char kRequestIdentities = 11, kIdentitiesAnswer = 12;
  // An agent message is a four-byte length followed by that many bytes; here the length is 1 and
  // covers just the request type.
  unsigned char req[5] = {0, 0, 0, 1, kRequestIdentities};
  if (auto r = agent_io(fd, req, sizeof req, true, dl, step); !r) return fail(r.error());
  unsigned char head[4];
  if (auto r = agent_io(fd, head, 4, false, dl, step); !r) return fail(r.error());
  std::uint32_t len = be32(head);
  // The length comes from the agent, so it is bounded to 1 MiB before memory is reserved for it.
  // Ruling out zero also makes reading the type byte below valid.
  if (len == 0 || len > (1u << 20)) return fail(failed(step, "malformed answer"));
  std::string body(len, '\0');
  if (auto r = agent_io(fd, body.data(), len, false, dl, step); !r) return fail(r.error());
  const auto* b = reinterpret_cast<const unsigned char*>(body.data());
  // One type byte and a four-byte count are the least a usable answer holds, hence five.
  if (b[0] != kIdentitiesAnswer || len < 5) return fail(failed(step, "the agent refused to list its keys"));
  std::uint32_t count = be32(b + 1);
  std::size_t at = 5;
  // Takes one length-prefixed string and moves `at` past it. With `at` at 5 and a length of 51,
  // the view covers bytes 9 to 59 and `at` becomes 60. When the prefix or the text would run past
  // the body it returns false and leaves `at` alone. The views point into `body` and must not
  // outlive it.
  auto next_string = [&](std::string_view& out) {
    if (at + 4 > len) return false;
    std::uint32_t n = be32(b + at);
    if (at + 4 + n > len) return false;
    out = std::string_view(body).substr(at + 4, n);
    at += 4 + n;
    return true;
  };
  int plain = 0;
  // Each identity takes at least the eight bytes of its two length prefixes, so an overstated
  // count soon runs out of body and ends as a malformed answer.
  for (std::uint32_t i = 0; i < count; ++i) {
    std::string_view blob, comment;
    if (!next_string(blob) || !next_string(comment)) return fail(failed(step, "malformed answer"));
    if (blob.size() < 4) continue;
    // A key blob starts with its own type name, again length-prefixed. The length is cut to what
    // the blob really holds, so a wrong one cannot read outside it.
    std::uint32_t tn = be32(reinterpret_cast<const unsigned char*>(blob.data()));
    auto type = blob.substr(4, std::min<std::size_t>(tn, blob.size() - 4));
    if (!type.ends_with("-cert-v01@openssh.com")) ++plain;
  }
  return plain;
}

Result<int> agent_connect(Clock::time_point dl) {
  constexpr std::string_view step = "SSH agent connect";
  const char* path = std::getenv("SSH_AUTH_SOCK");
  if (!path || !*path) return fail(failed(step, "SSH_AUTH_SOCK is not set"));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The terminating zero must fit too, so a path exactly as long as the field is already too long.
  // The strcpy below relies on this check.
  if (std::strlen(path) >= sizeof addr.sun_path) return fail(failed(step, "the socket path is too long"));
  std::strcpy(addr.sun_path, path);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(failed(step, os_error(errno)));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    // Saved because the close below may overwrite errno.
    int err = errno;
    if (err != EINPROGRESS && err != EAGAIN) {
      ::close(fd);
      return fail(failed(step, os_error(err)));
    }
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, remaining_ms(dl, 1 << 30)) == 0) {
      ::close(fd);
      return fail(timed_out(step));
    }
  }
  return fd;
}

// Lists the agent's keys itself before handing the connection to libssh, so that an empty agent
// gets a helpful message instead of a plain refusal. An agent holding nothing but certificates is
// reported as empty as well.
Result<Auth> by_agent(ssh_session s, const std::string& user, Clock::time_point dl) {
  auto fd = agent_connect(dl);
  if (!fd) return fail(fmt::format("SSH agent is not available: {}", fd.error()));
  auto plain = agent_plain_keys(*fd, dl);
  if (!plain) {
    ::close(*fd);
    return fail(plain.error());
  }
  if (*plain == 0) {
    ::close(*fd);
    return fail("SSH agent has no keys loaded \u2014 run ssh-add or choose Password/Key");
  }
  // libssh signs through the same agent connection; it talks to it in blocking mode.
  ::fcntl(*fd, F_SETFL, ::fcntl(*fd, F_GETFL) & ~O_NONBLOCK);
  // Until this succeeds the descriptor is closed by hand on every failure. Afterwards the session
  // works with it, so the later returns leave it open.
  if (ssh_set_agent_socket(s, *fd) != SSH_OK) {
    ::close(*fd);
    return fail(failed("SSH agent connect", ssh_get_error(s)));
  }
  auto rc =
      run_step(s, "SSH agent authentication", dl, SSH_AUTH_AGAIN, [&] { return ssh_userauth_agent(s, user.c_str()); });
  if (!rc) return fail(rc.error());
  if (*rc == SSH_AUTH_ERROR) return fail(failed("SSH agent authentication", ssh_get_error(s)));
  return *rc == SSH_AUTH_SUCCESS ? Auth::Yes : Auth::No;
}

// The output of one command run on its own channel, or nothing when it does not finish in time.
// Never fails the connection.
std::optional<std::string> run_probe(ssh_session s, const char* command, std::string_view step,
                                     std::string_view exec_step, Clock::time_point dl) {
  ssh_channel ch = ssh_channel_new(s);
  if (!ch) return std::nullopt;
  // Frees the channel on each of the returns below, so a failed probe leaves nothing behind on the
  // session that the terminal goes on to use.
  struct Free {
    ssh_channel c;
    ~Free() { ssh_channel_free(c); }
  } guard{ch};
  auto open = run_step(s, step, dl, SSH_AGAIN, [&] { return ssh_channel_open_session(ch); });
  if (!open || *open != SSH_OK) return std::nullopt;
  auto exec = run_step(s, exec_step, dl, SSH_AGAIN, [&] { return ssh_channel_request_exec(ch, command); });
  if (!exec || *exec != SSH_OK) return std::nullopt;
  std::string raw;
  char buf[256];
  for (;;) {
    // Reads until nothing is pending before looking at end-of-file, because the host may already
    // have sent EOF while output is still buffered.
    int n = ssh_channel_read_nonblocking(ch, buf, sizeof buf, 0);
    if (n > 0) {
      raw.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 || ssh_channel_is_eof(ch) || ssh_channel_is_closed(ch)) break;
    // Output cut off by the deadline is dropped: half an answer could be misread, while no answer
    // is treated as unknown.
    if (Clock::now() >= dl) return std::nullopt;
    pollfd p{ssh_get_fd(s), POLLIN, 0};
    ::poll(&p, 1, remaining_ms(dl, 20));
  }
  return pty::take_decoded(raw);
}

// "yes" / "no" from the host, or nothing when it does not say in time.
std::optional<bool> probe_tmux(ssh_session s, Clock::time_point dl) {
  // Either branch prints a word, so a missing word means the probe itself did not work.
  auto text = run_probe(s, "command -v tmux >/dev/null 2>&1 && echo yes || echo no", "SSH tmux probe",
                        "SSH tmux probe exec", dl);
  if (!text) return std::nullopt;
  // Searched for rather than compared, since a newline follows the word and the host's shell
  // startup files may print text of their own.
  if (text->find("yes") != std::string::npos) return true;
  if (text->find("no") != std::string::npos) return false;
  return std::nullopt;
}

// Whether the shell line will make a new tmux session rather than attach to a running one.
bool tmux_session_is_new(ssh_session s, const std::string& name, Clock::time_point dl) {
  // The "=" makes tmux match the whole name; without it a session whose name merely begins with
  // this one would count as found. The single quotes hold because tmux_session_name leaves no
  // quote in the name.
  auto cmd = fmt::format("tmux has-session -t '={}' 2>/dev/null && echo attach || echo new", name);
  auto text = run_probe(s, cmd.c_str(), "SSH tmux probe", "SSH tmux probe exec", dl);
  // No answer gives false, which the caller reads as a session that may already be running.
  return text && text->find("new") != std::string::npos;
}

std::string terminal_type() {
  const char* t = std::getenv("TERM");
  // The value is sent to the host as the terminal type, so an unset or undecodable one is replaced
  // by a widely known type.
  if (!t || !pty::is_valid_utf8(t)) return "xterm-256color";
  return t;
}

}  // namespace

bool check_host_key(const HostKeyGuard& guard, std::string_view fingerprint, std::string_view key_type,
                    std::string_view public_key) {
  auto d = host_keys::evaluate(guard.host(), guard.port(), key_type, fingerprint, public_key);
  // When the store cannot be consulted the key is refused rather than accepted unchecked. The
  // reason goes into the mismatch's registered field, so it appears in connect's message after
  // "registered".
  if (!d) {
    guard.record_mismatch(fmt::format("host key store unavailable: {}", d.error()), std::string(fingerprint));
    return false;
  }
  if (auto* m = std::get_if<host_keys::Mismatch>(&*d)) {
    guard.record_mismatch(m->registered, std::string(fingerprint));
    return false;
  }
  // Any decision other than a Mismatch lets the connection go on.
  return true;
}

HostKeyGuard::HostKeyGuard(std::string host, std::uint16_t port)
    : host_(std::move(host)), port_(port), slot_(std::make_shared<Slot>()) {}

// Const although it records, because the value sits in a slot behind a shared pointer. Copies of a
// guard share that slot, so a mismatch recorded through one is seen through the others.
void HostKeyGuard::record_mismatch(std::string registered, std::string presented) const {
  std::lock_guard lock(slot_->mu);
  slot_->value = HostKeyMismatch{std::move(registered), std::move(presented)};
}

std::optional<HostKeyMismatch> HostKeyGuard::mismatch() const {
  std::lock_guard lock(slot_->mu);
  return slot_->value;
}

// Both flags are shared pointers because the session task receives them too and can go on using
// them after this record is destroyed.
SshClient::SshClient()
    : closing(std::make_shared<std::atomic<bool>>(false)), alive(std::make_shared<std::atomic<bool>>(true)) {}

SshClient::~SshClient() = default;

Result<std::string> SshClient::connect(ConnectRequest req) {
  // Declared first so it is destroyed last: the channel's callbacks point into it.
  std::function<void()> task;
  SessionHolder holder;

  // Without a requested tmux session the name is derived from the id, so it is unique to this
  // call: "ann@box:22:17" becomes "vlk_ann_box_22_17".
  auto id = make_session_id(req.username, req.host, req.port);
  auto tmux_name = tmux_session_name(req.tmux_session ? *req.tmux_session : id);
  // One waker serves both mailboxes, the connection core and the session task, so the task has a
  // single thing to wait on for input and size changes.
  auto waker = std::make_shared<Waker>();
  auto input_box = std::make_shared<Mailbox<std::string>>(waker);
  auto resize_box = std::make_shared<Mailbox<Size>>(waker);
  HostKeyGuard guard(req.host, req.port);
  // One deadline covers everything from the TCP connect to the shell request: if connecting takes
  // 4 of the 15 seconds, 11 remain for the other steps.
  auto deadline = Clock::now() + req.timings.main;

  auto fd = tcp_connect(req.host, req.port, deadline);
  if (!fd) return fail(fd.error());

  holder.s = ssh_new();
  ssh_session s = holder.s;
  // No session exists yet to take over the descriptor, so it is closed here.
  if (!s) {
    ::close(*fd);
    return fail(failed("SSH connect", "cannot create an SSH session"));
  }
  int on = 1;
  bool no = false;
  // libssh reads the port through a pointer to unsigned int, so the 16-bit field is widened first
  // instead of passing its address.
  unsigned port = req.port;
  ssh_options_set(s, SSH_OPTIONS_FD, &*fd);
  ssh_options_set(s, SSH_OPTIONS_HOST, req.host.c_str());
  ssh_options_set(s, SSH_OPTIONS_PORT, &port);
  ssh_options_set(s, SSH_OPTIONS_USER, req.username.c_str());
  ssh_options_set(s, SSH_OPTIONS_NODELAY, &on);
  // The arguments alone decide the connection: no ~/.ssh/config rewrites host, user or keys.
  ssh_options_set(s, SSH_OPTIONS_PROCESS_CONFIG, &no);
  // Must precede ssh_connect: run_step depends on calls answering "again" instead of blocking past
  // the deadline.
  ssh_set_blocking(s, 0);

  constexpr std::string_view banner = "SSH banner exchange";
  auto mismatch_text = [&]() -> std::optional<std::string> {
    auto m = guard.mismatch();
    if (!m) return std::nullopt;
    return fmt::format(
        "SSH host key mismatch for {}:{}: registered {}, server presented {}. If the server was rebuilt, reset "
        "trust in Edit SSH Connection.",
        req.host, req.port, m->registered, m->presented);
  };
  auto hs = run_step(s, banner, deadline, SSH_AGAIN, [&] { return ssh_connect(s); });
  if (!hs || *hs != SSH_OK) {
    if (auto m = mismatch_text()) return fail(*m);
    return fail(hs ? failed(banner, ssh_get_error(s)) : hs.error());
  }
  // Stands between the key exchange and the login so that no password or signature goes to a host
  // whose key was refused.
  if (!host_key_accepted(s, guard)) {
    if (auto m = mismatch_text()) return fail(*m);
    return fail(failed(banner, "the server's host key was rejected"));
  }

  // A password takes precedence over a key file, and the agent is used when neither is given. A
  // refused method does not fall back to another.
  Result<Auth> auth = Auth::No;
  if (req.password) auth = by_password(s, req.username, *req.password, deadline);
  else if (req.key_path) auth = by_key(s, req.username, *req.key_path, req.key_passphrase, deadline);
  else auth = by_agent(s, req.username, deadline);
  if (!auth) return fail(auth.error());
  // The host and port the user typed: the session id's counter means nothing to them.
  if (*auth != Auth::Yes) return fail(fmt::format("Authentication failed for {}:{}", req.host, req.port));

  // The probes have their own shorter limit, shared by both, so a slow host costs a bounded part
  // of the remaining time. With the defaults, a login done at 3 s leaves the probes until 8 s and
  // at least 7 s for the terminal.
  auto probe_deadline = Clock::now() + req.timings.probe;
  auto has_tmux = probe_tmux(s, probe_deadline);
  // A session named by the caller may already run, with any program in front; one named after
  // this connection's id cannot. Unknown counts as "already runs".
  bool fresh =
      !req.tmux_session || has_tmux == false || (has_tmux == true && tmux_session_is_new(s, tmux_name, probe_deadline));

  // Early returns do not free the channel: it belongs to the session and is released with it.
  ssh_channel ch = ssh_channel_new(s);
  if (!ch) return fail(failed("SSH channel open", ssh_get_error(s)));
  auto opened = run_step(s, "SSH channel open", deadline, SSH_AGAIN, [&] { return ssh_channel_open_session(ch); });
  if (!opened) return fail(opened.error());
  if (*opened != SSH_OK) return fail(failed("SSH channel open", ssh_get_error(s)));

  auto core = std::make_shared<ConnectionCore>(s, waker);
  holder.s = nullptr;  // the core owns the session from here; dropping it closes the connection
  // Prepared here but started only after the shell request has succeeded. Until then this routine
  // is the sole user of the session, which is why its calls take no lease.
  task = prepare_session_task(
      TaskStart{req.app, id, core, ch, input_box, resize_box, waker, alive, closing, req.sessions, req.timings});

  auto term = terminal_type();
  auto pty = run_step(s, "SSH PTY request", deadline, SSH_AGAIN, [&] {
    return ssh_channel_request_pty_size(ch, term.c_str(), static_cast<int>(req.cols), static_cast<int>(req.rows));
  });
  if (!pty) return fail(pty.error());
  if (*pty != SSH_OK) return fail(failed("SSH PTY request", ssh_get_error(s)));
  // The host tests for tmux again, so the line also works when the probe gave no answer. "-A"
  // attaches to a session of that name or creates it, and "-D" detaches its other clients. "exec"
  // replaces the login shell, so leaving tmux or the shell ends the channel. The doubled braces
  // are format escapes and reach the host as single ones.
  auto line = fmt::format(
      "command -v tmux >/dev/null 2>&1 && exec tmux new-session -A -D -s '{}' \\; set-window-option -g "
      "window-size latest || exec \"${{SHELL:-/bin/sh}}\"",
      tmux_name);
  auto shell =
      run_step(s, "SSH shell request", deadline, SSH_AGAIN, [&] { return ssh_channel_request_exec(ch, line.c_str()); });
  if (!shell) return fail(shell.error());
  // Covers a refusal of the request itself; a time-out or other error from run_step has already
  // returned above.
  if (*shell != SSH_OK) {
    // A server that offers shells only (this application's own listener among them) refuses the
    // line; a refused request leaves the channel open, so the plain shell is asked for on it.
    shell = run_step(s, "SSH shell request", deadline, SSH_AGAIN, [&] { return ssh_channel_request_shell(ch); });
    if (!shell) return fail(shell.error());
    if (*shell != SSH_OK) return fail(failed("SSH shell request", ssh_get_error(s)));
  }

  // Detached, since the task owns what it needs through the shared pointers in its TaskStart and
  // may outlive this call and the record.
  std::thread(std::move(task)).detach();

  // The fields are filled only now that nothing can fail, so a failed connect leaves the record
  // untouched. The task has its own reference to the core, so moving this one away takes nothing
  // from it.
  connection = std::make_shared<SshConnection>(std::move(core));
  session_id = id;
  // Three states: tmux found, not found, or empty when the host gave no answer in time.
  tmux = has_tmux;
  fresh_shell = fresh;
  input.emplace(input_box);
  resize.emplace(resize_box);
  return id;
}

}  // namespace velkor::ssh::client

namespace velkor::ssh {

void SessionMap::insert(const std::string& id, Record record) {
  // Declared outside the locked block so that a replaced record is destroyed after the lock is
  // released. Its destructor may close a connection, which must not hold up other users of the
  // map.
  Record old;
  {
    std::lock_guard lock(mu_);
    auto& slot = map_[id];
    old = std::exchange(slot, std::move(record));
  }
}

// Removes the entry and hands its ownership to the caller, so the record's end runs outside the
// lock. Null when the id is unknown, for instance because another caller took it first.
SessionMap::Record SessionMap::take(const std::string& id) {
  std::lock_guard lock(mu_);
  auto it = map_.find(id);
  if (it == map_.end()) return nullptr;
  auto r = std::move(it->second);
  map_.erase(it);
  return r;
}

// Returns a shared reference, so a borrower's connection stays usable as an object even after the
// terminal's record has been taken from the map and destroyed.
Result<std::shared_ptr<client::SshConnection>> SessionMap::borrow(const std::string& id) {
  std::lock_guard lock(mu_);
  auto it = map_.find(id);
  // A record whose connect has not completed has no connection and is reported like an unknown id.
  if (it == map_.end() || !it->second->connection) return fail(fmt::format("SSH session '{}' is not connected", id));
  return it->second->connection;
}

std::size_t SessionMap::size() const {
  std::lock_guard lock(mu_);
  return map_.size();
}

}  // namespace velkor::ssh
